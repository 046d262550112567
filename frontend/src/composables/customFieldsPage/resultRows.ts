// How one "CustomFieldResult" becomes counts and a row of the results table. Each event costs the same whatever
// came before it: known columns sit in a Set, rows are appended to a plain array the page never copies.
import type { DataRow, ResultRow, SendResult } from '../../bridge/api';
import { markOf, ResultTableData, type RowOutcome } from '../resultTableData';

/** Columns every result row has, after its input fields. */
const OUTCOME_COLUMNS = ['sent', 'success', 'sendcode', 'message', 'customfieldsCode'] as const;

const present = (value: unknown) => value !== undefined && value !== null;

/** A row counts as an error when it was not sent or when Plex answered anything but a plain 200. */
export function isErrorOutcome(outcome: SendResult): boolean {
  return !outcome.sent || present(outcome.result);
}

function asRecord(value: unknown): Record<string, unknown> | undefined {
  return value !== null && typeof value === 'object' && !Array.isArray(value)
    ? (value as Record<string, unknown>)
    : undefined;
}

/**
 * What the "customfieldsCode" cell shows for a refused save: the per-field outcomes of the first error when Plex
 * gave no explanation, otherwise every error, explanation included. A reply without errors shows nothing.
 */
export function customFieldsCode(result: Record<string, unknown>): unknown {
  const errors = result.errors;
  if (!Array.isArray(errors) || errors.length === 0) return undefined;
  const metadata = asRecord(asRecord(errors[0])?.metadata);
  if (!present(metadata?.explanation)) return metadata?.customFields;
  return errors;
}

/** The row object of one outcome: its input fields' values, Plex's answer when there was one, and the outcome. */
export function resultRow(outcome: SendResult): ResultRow {
  const row: ResultRow = {};
  for (const field of outcome.input_row?.inputs ?? []) row[field.name] = field.field_value;
  const result = outcome.result;
  if (present(result)) {
    row.message = result!.message;
    row.sendcode = result!.code;
    row.customfieldsCode = customFieldsCode(result!);
  }
  row.success = outcome.sent && !present(result);
  row.row_id = outcome.input_row?.row_id;
  row.sent = outcome.sent;
  return row;
}

/** The growing results table: columns in order of first appearance, rows in order of arrival. */
export class ResultTableBuilder extends ResultTableData {
  /** `as`: what became of the row when the page's rule is not the judge (a run's row read from the journal). */
  add(outcome: SendResult, as?: RowOutcome, reason?: string): void {
    this.addColumn('row_id');
    for (const field of outcome.input_row?.inputs ?? []) this.addColumn(field.name);
    for (const column of OUTCOME_COLUMNS) this.addColumn(column);
    const judged = as ?? (isErrorOutcome(outcome) ? 'Error' : 'Success');
    this.pushRow(resultRow(outcome), markOf(judged, outcome.input_row?.row_id, reason));
  }

  /** A row the send left out: never sent (so "success" false), and why. */
  addSkipped(row: DataRow, reason: string): void {
    this.add({ input_row: row, sent: false, result: null }, 'Skipped', reason);
  }
}
