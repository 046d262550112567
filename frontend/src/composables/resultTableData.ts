// The rows and columns of a result table, grown one outcome at a time. Both send pages build theirs with this;
// each has its own rule for what goes into a row.
//
// A load can return 100,000 results, so the lists are plain arrays that grow in place (the table is told by a
// version number) and a column's presence is looked up in a Set: adding one outcome costs as much as that
// outcome's own fields, never more as the table grows. The counts per outcome grow with the rows for the same
// reason: a filter's badge never counts the table again.
import { markRaw } from 'vue';
import type { ResultRow } from '../bridge/api';

/** What became of a row, as the results table's first column and its filter name it. */
export type RowOutcome = 'Success' | 'Error' | 'Skipped' | 'Unknown';

export const ROW_OUTCOMES: readonly RowOutcome[] = ['Success', 'Error', 'Skipped', 'Unknown'];

/** What the table says of a row beside its columns; kept apart so the saved workbook's columns stay the page's. */
export interface RowMark {
  outcome: RowOutcome;
  /** The row's number in its workbook as a spreadsheet shows it; absent when the row came from no workbook. */
  workbookRow?: number;
  /** Why the row was skipped, in the words the page showed for it. */
  reason?: string;
}

/** A row's "row_id" counts the header row as 0; the workbook numbers that row 1. */
export function workbookRowOf(rowId: number | undefined): number | undefined {
  return typeof rowId === 'number' ? rowId + 1 : undefined;
}

/** The mark of a row by its outcome and its "row_id", with why it was skipped when it was. */
export function markOf(outcome: RowOutcome, rowId: number | undefined, reason?: string): RowMark {
  const mark: RowMark = { outcome, workbookRow: workbookRowOf(rowId) };
  if (reason !== undefined) mark.reason = reason;
  return mark;
}

/** The columns a saved result workbook adds after the page's: every row's outcome, and why a row was skipped. */
export const OUTCOME_COLUMN = 'outcome';
export const REASON_COLUMN = 'reason';

export class ResultTableData {
  readonly columns: string[] = [];
  readonly rows: ResultRow[] = [];
  /** One per row, at the row's index. */
  readonly marks: RowMark[] = [];
  readonly counts: Record<RowOutcome, number> = { Success: 0, Error: 0, Skipped: 0, Unknown: 0 };
  private readonly known = new Set<string>();

  /** Adds the column unless it is there: columns keep the order in which they first appeared. */
  addColumn(name: string): void {
    if (this.known.has(name)) return;
    this.known.add(name);
    this.columns.push(name);
  }

  /** Appends a row with what became of it; rows are only ever added this way, so marks and counts keep up. */
  pushRow(row: ResultRow, mark: RowMark): void {
    this.rows.push(row);
    this.marks.push(mark);
    this.counts[mark.outcome]++;
  }

  clear(): void {
    this.columns.length = 0;
    this.rows.length = 0;
    this.marks.length = 0;
    for (const outcome of ROW_OUTCOMES) this.counts[outcome] = 0;
    this.known.clear();
  }
}

/** A table held outside Vue's reactivity. */
export function createResultTableData(): ResultTableData {
  return markRaw(new ResultTableData());
}

/**
 * The columns and rows a result workbook is saved with: the page's, then "outcome" for every row and, when a row
 * was skipped, "reason". Each row is copied (the table's own rows keep the page's columns only).
 */
export function workbookOf(table: ResultTableData): { columns: string[]; rows: ResultRow[] } {
  const columns = [...table.columns];
  const add = (name: string) => {
    if (!columns.includes(name)) columns.push(name);
  };
  add(OUTCOME_COLUMN);
  if (table.counts.Skipped > 0) add(REASON_COLUMN);
  const rows = table.rows.map((row, index) => {
    const mark = table.marks[index];
    const saved: ResultRow = { ...row, [OUTCOME_COLUMN]: mark.outcome };
    if (mark.outcome === 'Skipped') saved[REASON_COLUMN] = mark.reason ?? '';
    return saved;
  });
  return { columns, rows };
}
