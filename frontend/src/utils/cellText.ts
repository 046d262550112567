/**
 * Writes a number in plain decimal, also where JavaScript's shortest form switches to exponent notation
 * (from 1e21 up, below 1e-6): the digits stay those of the shortest form, only the point moves.
 */
function decimal(value: number): string {
  const shortest = String(value);
  const match = /^(-?)(\d+)(?:\.(\d+))?e([+-]\d+)$/.exec(shortest);
  if (!match) return shortest;
  const [, sign, whole, fraction = '', exponent] = match;
  const digits = whole + fraction;
  const point = whole.length + Number(exponent);
  if (point <= 0) return `${sign}0.${'0'.repeat(-point)}${digits}`;
  if (point >= digits.length) return sign + digits + '0'.repeat(point - digits.length);
  return `${sign}${digits.slice(0, point)}.${digits.slice(point)}`;
}

/**
 * The text a result table shows for one value: texts as they are, numbers in decimal, booleans as
 * "true"/"false", lists and objects as JSON indented by two spaces, and nothing for a missing or null value.
 */
export function cellText(value: unknown): string {
  if (value === undefined || value === null) return '';
  switch (typeof value) {
    case 'string':
      return value;
    case 'number':
      return decimal(value);
    case 'boolean':
      return value ? 'true' : 'false';
    case 'bigint':
      return value.toString();
    case 'object':
      return JSON.stringify(value, null, 2);
    default:
      return String(value);
  }
}

/** The value a row object holds under a column name; only the row's own keys count. */
export function cellValue(row: Record<string, unknown>, column: string): unknown {
  return Object.prototype.hasOwnProperty.call(row, column) ? row[column] : undefined;
}
