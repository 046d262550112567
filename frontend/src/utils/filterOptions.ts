/** How a picker reads an option's label or value: a key of the record, or a function of it. */
export type OptionField<T> = string | ((option: T) => unknown);

export function readOptionField<T>(option: T, field: OptionField<T>): unknown {
  if (typeof field === 'function') return field(option);
  if (option !== null && typeof option === 'object') return (option as Record<string, unknown>)[field];
  return option;
}

export function optionLabelText<T>(option: T, field: OptionField<T>): string {
  const label = readOptionField(option, field);
  return label === undefined || label === null ? '' : String(label);
}

/** The options whose label, lower-cased, contains the typed text, lower-cased; all of them when nothing is typed. */
export function filterOptions<T>(options: readonly T[], label: OptionField<T>, typed: string): T[] {
  if (typed === '') return [...options];
  const needle = typed.toLowerCase();
  return options.filter((option) => optionLabelText(option, label).toLowerCase().includes(needle));
}
