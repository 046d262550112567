// The rows a send leaves out, each with why: the template's description rows always, and the rows with errors
// when the user chose to skip those. The results list them as skipped and the load journal keeps them, so a
// row that was not sent never just disappears.
import type { DataRow, SkippedRow } from '../bridge/api';
import type { RowCheck } from './rowCheck';
import { isTemplateRow } from './templateRows';

/** Why a template description row ("Type: string" ...) was not sent. */
export const TEMPLATE_ROW_REASON = 'template row';

export interface LeftOutRow {
  row: DataRow;
  reason: string;
}

/** The sentences of a row's error findings: "<sentence about the whole row>; Qty: <sentence>". */
export function errorReason(check: RowCheck, rowId: number): string {
  const marks = check.byRow.get(rowId);
  if (!marks) return '';
  const parts: string[] = [];
  for (const finding of marks.row) if (finding.severity === 'error') parts.push(finding.message);
  for (const [field, findings] of marks.fields) {
    for (const finding of findings) if (finding.severity === 'error') parts.push(`${field}: ${finding.message}`);
  }
  return parts.join('; ');
}

/**
 * The rows of `loaded` that `sent` (the rows the send takes, in their order, each one of `loaded`) leaves out,
 * in workbook order. Judged against what is sent, so the list and the send can never disagree.
 */
export function leftOutRows(
  loaded: readonly DataRow[],
  sent: readonly DataRow[],
  check: RowCheck,
  templatePrefixes: readonly string[],
): LeftOutRow[] {
  if (sent.length === loaded.length) return [];
  const going = new Set(sent);
  const left: LeftOutRow[] = [];
  for (const row of loaded) {
    if (going.has(row)) continue;
    const reason = isTemplateRow(row, templatePrefixes) ? TEMPLATE_ROW_REASON : errorReason(check, row.row_id);
    left.push({ row, reason });
  }
  return left;
}

/** `rows` as the load journal keeps them, under the routine step at `step` (0 outside routines). */
export function journalSkipped(rows: readonly LeftOutRow[], step: number): SkippedRow[] {
  return rows.map(({ row, reason }) => ({ step, row, reason }));
}
