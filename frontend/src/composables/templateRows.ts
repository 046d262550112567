// The description rows a saved template carries under its header ("Type: string", "Required: true" ...). A
// workbook sent straight from the template holds them as data rows, and sending one could create a record
// named "Type: string" in Plex: they are never sent, whatever the user chose about rows with errors.
import { markRaw } from 'vue';
import type { DataRow } from '../bridge/api';
import type { RowCheck } from './rowCheck';

/** The prefixes of the upload template's description rows. */
export const UPLOAD_TEMPLATE_PREFIXES = ['Type: ', 'Required: ', 'Nullable: '] as const;
/** The prefixes of the custom-field template's description rows. */
export const CUSTOM_FIELD_TEMPLATE_PREFIXES = ['Type: ', 'Required: ', 'Unique: ', 'Allowed: ', 'Max Length: '] as const;

/** True when every filled cell of `row` starts with the same one of `prefixes` (and at least one is filled). */
export function isTemplateRow(row: DataRow, prefixes: readonly string[]): boolean {
  let found: string | null = null;
  for (const input of row.inputs ?? []) {
    const value = input.field_value ?? '';
    if (value === '') continue;
    if (found !== null) {
      if (!value.startsWith(found)) return false;
      continue;
    }
    found = prefixes.find((prefix) => value.startsWith(prefix)) ?? null;
    if (found === null) return false;
  }
  return found !== null;
}

/** `rows` without the template's description rows (`rows` itself when it holds none). */
export function withoutTemplateRows(rows: readonly DataRow[], prefixes: readonly string[]): readonly DataRow[] {
  const keep = (row: DataRow) => !isTemplateRow(row, prefixes);
  return rows.every(keep) ? rows : rows.filter(keep);
}

/** The row "Test Send" tries: the first that is neither a description row nor, as far as known, in error. */
export function firstRowToTry(
  rows: readonly DataRow[],
  prefixes: readonly string[],
  inError: (row: DataRow) => boolean,
): DataRow | undefined {
  return rows.find((row) => !isTemplateRow(row, prefixes) && !inError(row));
}

/**
 * `check` with the errors of `templateRows` description rows taken out: the back end reports each such row as
 * one row in error, and what is said about rows with errors concerns the rows that will be sent.
 */
export function withoutTemplateErrors(check: RowCheck, templateRows: number): RowCheck {
  if (templateRows === 0 || check.state !== 'done') return check;
  return markRaw({ ...check, errorRows: Math.max(0, check.errorRows - templateRows) });
}
