/** The target environment as the pages keep it: "false" is Test, "true" is Production. */
export type EnvironmentValue = 'false' | 'true';

// Dark shades of orange and red: as text on white and as a background under white text they keep a contrast
// of 4.5:1 or more (Quasar's plain orange and red give 2.2:1 and 3.7:1).
export const TEST_COLOR = 'deep-orange-10';
export const PRODUCTION_COLOR = 'red-9';

export const ENVIRONMENT_CHOICES: readonly { value: EnvironmentValue; label: string; color: string }[] = [
  { value: 'false', label: 'Test', color: TEST_COLOR },
  { value: 'true', label: 'Production', color: PRODUCTION_COLOR },
];

/** The colour in which a page shows the chosen environment. */
export function environmentColor(value: EnvironmentValue | null): string | undefined {
  return ENVIRONMENT_CHOICES.find((choice) => choice.value === value)?.color;
}

export function environmentLabel(value: EnvironmentValue | null): string {
  return ENVIRONMENT_CHOICES.find((choice) => choice.value === value)?.label ?? '';
}

export function isProduction(value: EnvironmentValue | null): boolean {
  return value === 'true';
}
