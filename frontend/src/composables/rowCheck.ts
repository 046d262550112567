// The pre-send check of a loaded workbook as the pages hold it: the back end's findings indexed by row and
// field, so a table row looks up its marks in constant time however many rows are loaded, and the summary's
// counts are worked out once per check.
import { markRaw } from 'vue';
import type { DataRow, RowFinding } from '../bridge/api';
import { settle, type PageDeps } from './pageDeps';
import { workbookRowOf } from './resultTableData';

export type Severity = RowFinding['severity'];

/** The findings of one row: by field name, and those that concern the row as a whole (or no column shown). */
export interface RowMarks {
  readonly severity: Severity;
  readonly fields: ReadonlyMap<string, readonly RowFinding[]>;
  readonly row: readonly RowFinding[];
}

export interface RowCheck {
  /** 'pending' while the back end checks, 'failed' when it could not (the rows are then simply unchecked). */
  readonly state: 'pending' | 'done' | 'failed';
  readonly error: string;
  readonly byRow: ReadonlyMap<number, RowMarks>;
  /** Rows with at least one error. */
  readonly errorRows: number;
  /** Rows whose findings are all warnings. */
  readonly warningRows: number;
}

const EMPTY = new Map<number, RowMarks>();

export const PENDING_CHECK: RowCheck = markRaw({ state: 'pending', error: '', byRow: EMPTY, errorRows: 0, warningRows: 0 });

export function failedCheck(error: string): RowCheck {
  return markRaw({ state: 'failed', error, byRow: EMPTY, errorRows: 0, warningRows: 0 });
}

interface Building {
  severity: Severity;
  fields: Map<string, RowFinding[]>;
  row: RowFinding[];
}

/** Indexes `findings` by row, then by field (the whole row for findings without a field). */
export function indexFindings(findings: readonly RowFinding[]): RowCheck {
  const byRow = new Map<number, Building>();
  for (const finding of findings) {
    let marks = byRow.get(finding.row_id);
    if (!marks) {
      marks = { severity: finding.severity, fields: new Map(), row: [] };
      byRow.set(finding.row_id, marks);
    }
    if (finding.severity === 'error') marks.severity = 'error';
    if (finding.field === '') {
      marks.row.push(finding);
    } else {
      const list = marks.fields.get(finding.field);
      if (list) list.push(finding);
      else marks.fields.set(finding.field, [finding]);
    }
  }
  let errorRows = 0;
  for (const marks of byRow.values()) if (marks.severity === 'error') errorRows++;
  return markRaw({
    state: 'done',
    error: '',
    byRow: byRow as Map<number, RowMarks>,
    errorRows,
    warningRows: byRow.size - errorRows,
  });
}

/**
 * Rows per check call. The rows go back to the back end to be checked, and a whole large workbook in one call
 * would be hundreds of megabytes of arguments, past what a host takes in one request.
 */
export const CHECK_CHUNK_ROWS = 5000;

/**
 * Checks `rows` a chunk at a time with `call` and indexes what it finds; a failed call gives a failed check,
 * never a thrown error.
 */
export async function runCheck(
  deps: Pick<PageDeps, 'logFailure'>,
  rows: readonly DataRow[],
  call: (chunk: readonly DataRow[]) => Promise<RowFinding[] | null>,
): Promise<RowCheck> {
  const findings: RowFinding[] = [];
  for (let start = 0; start < rows.length; start += CHECK_CHUNK_ROWS) {
    // Writing a chunk's arguments takes a while: the browser gets to paint the loaded rows (and anything
    // else waiting) first, so the check never holds up the table it is for.
    await new Promise((resolve) => setTimeout(resolve, 0));
    const outcome = await settle(deps, call(rows.slice(start, start + CHECK_CHUNK_ROWS)));
    if (!outcome.ok) return failedCheck(outcome.error);
    for (const finding of outcome.value ?? []) findings.push(finding);
  }
  return indexFindings(findings);
}

export function hasErrors(check: RowCheck, row: DataRow): boolean {
  return check.byRow.get(row.row_id)?.severity === 'error';
}

/** The rows a send takes: all of them, or those without errors when the user chose to skip those. */
export function rowsToSend(rows: readonly DataRow[], check: RowCheck, skipErrors: boolean): readonly DataRow[] {
  if (!skipErrors || check.errorRows === 0) return rows;
  return rows.filter((row) => !hasErrors(check, row));
}

function rowsText(count: number): string {
  return `${count} ${count === 1 ? 'row' : 'rows'}`;
}

/** The line above the loaded rows. */
export function checkSummary(check: RowCheck, rowCount: number): string {
  if (check.state === 'pending') return `Checking ${rowsText(rowCount)}…`;
  if (check.state === 'failed') return `The rows could not be checked: ${check.error}`;
  if (check.byRow.size === 0) return `No problems found in ${rowsText(rowCount)}`;
  return `${rowsText(check.errorRows)} with errors, ${check.warningRows} with warnings`;
}

/**
 * Where a finding stands, as its tooltip heads it: "Qty in row 5 of the workbook", or "In row 5 of the
 * workbook" for the row as a whole. The workbook's own row number, which the user can find in the sheet.
 */
export function findingPlace(rowId: number, field: string): string {
  const where = `row ${workbookRowOf(rowId)} of the workbook`;
  return field === '' ? `In ${where}` : `${field} in ${where}`;
}

/**
 * "Row 5, Qty: <sentence>" for the first `limit` findings (rows as the workbook numbers them), and a last line
 * saying how many more there are.
 */
export function findingLines(check: RowCheck, limit: number): string[] {
  const lines: string[] = [];
  let total = 0;
  for (const [rowId, marks] of check.byRow) {
    const row = workbookRowOf(rowId);
    for (const finding of marks.row) {
      if (total++ < limit) lines.push(`Row ${row}: ${finding.message}`);
    }
    for (const [field, findings] of marks.fields) {
      for (const finding of findings) {
        if (total++ < limit) lines.push(`Row ${row}, ${field}: ${finding.message}`);
      }
    }
  }
  if (total > limit) lines.push(`… and ${total - limit} more`);
  return lines;
}

/** What the production confirmation adds when rows have errors; empty when none have. */
export function errorRowsWarning(check: RowCheck, skipErrors: boolean): string {
  if (check.errorRows === 0) return '';
  const rows = rowsText(check.errorRows);
  const verb = check.errorRows === 1 ? 'has' : 'have';
  return skipErrors ? ` ${rows} with errors will be skipped.` : ` ${rows} ${verb} errors that Plex will likely refuse.`;
}
