// The rows and columns of a result table, grown one sent row at a time.
//
// A load can return 100,000 results, so the lists are plain arrays that grow in place (the table is told by
// a version number) and a column's presence is looked up in a Set: adding one result costs as much as that
// result's own fields, never more as the table grows.
import { markRaw } from 'vue';
import type { ResultRow, SendResult } from '../../bridge/api';
import { answerOf, carries } from './outcome';

export interface ResultLog {
  readonly columns: string[];
  readonly rows: ResultRow[];
  readonly known: Set<string>;
}

export function createResultLog(): ResultLog {
  return markRaw({ columns: [], rows: [], known: new Set<string>() });
}

export function clearResultLog(log: ResultLog): void {
  log.columns.length = 0;
  log.rows.length = 0;
  log.known.clear();
}

function addColumn(log: ResultLog, name: string): void {
  if (log.known.has(name)) return;
  log.known.add(name);
  log.columns.push(name);
}

function copyMember(row: ResultRow, answer: Record<string, unknown>, key: string): void {
  if (Object.prototype.hasOwnProperty.call(answer, key)) row[key] = answer[key];
}

/**
 * Adds the row object of one result and the columns it needs. Columns keep the order in which they first
 * appeared; an output named like an input replaces the input's value under the same column.
 */
export function addResultRow(log: ResultLog, result: SendResult): void {
  const answer = answerOf(result);
  const inputs = result.input_row?.inputs ?? [];
  const failedSend = carries(answer, 'msg_error');
  const plexErrors = carries(answer, 'errors');
  const outputs = answer.outputs;
  const outputEntries =
    !failedSend && !plexErrors && outputs !== null && typeof outputs === 'object' && !Array.isArray(outputs)
      ? Object.entries(outputs as Record<string, unknown>)
      : [];

  addColumn(log, 'row_id');
  for (const field of inputs) addColumn(log, field.name);
  if (failedSend) addColumn(log, 'msg_error');
  for (const [key] of outputEntries) addColumn(log, key);
  addColumn(log, 'sent');
  addColumn(log, 'transactionNo');
  addColumn(log, 'rows');
  addColumn(log, 'errors');

  const row: ResultRow = {};
  // An empty cell is left out of the row's JSON by the back end; it is still an empty text in the table.
  for (const field of inputs) row[field.name] = field.field_value ?? '';
  if (!failedSend && !plexErrors) {
    for (const [key, value] of outputEntries) row[key] = value;
    copyMember(row, answer, 'transactionNo');
    copyMember(row, answer, 'rows');
    copyMember(row, answer, 'errors');
  }
  if (plexErrors) {
    copyMember(row, answer, 'errors');
    copyMember(row, answer, 'transactionNo');
    copyMember(row, answer, 'rows');
  }
  if (failedSend) row.msg_error = answer.msg_error;
  row.row_id = result.input_row?.row_id;
  row.sent = result.sent;
  log.rows.push(row);
}
