/** The target environment as the pages keep it: "false" is Test, "true" is Production. */
export type EnvironmentValue = 'false' | 'true';

export const ENVIRONMENT_CHOICES: readonly { value: EnvironmentValue; label: string; color: string }[] = [
  { value: 'false', label: 'Test', color: 'orange' },
  { value: 'true', label: 'Production', color: 'red' },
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
