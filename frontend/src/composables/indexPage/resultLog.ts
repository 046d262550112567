// The data-source upload page's rule for the row of one sent row's result.
import type { DataRow, ResultRow, SendResult } from '../../bridge/api';
import { createResultTableData, markOf, ResultTableData, type RowOutcome } from '../resultTableData';
import { answerOf, carries } from './outcome';

export type ResultLog = ResultTableData;

export const createResultLog = createResultTableData;

function copyMember(row: ResultRow, answer: Record<string, unknown>, key: string): void {
  if (Object.prototype.hasOwnProperty.call(answer, key)) row[key] = answer[key];
}

/**
 * Adds the row object of one result and the columns it needs. Columns keep the order in which they first
 * appeared; an output named like an input replaces the input's value under the same column.
 */
export function addResultRow(log: ResultLog, result: SendResult, outcome: RowOutcome, reason?: string): void {
  const answer = answerOf(result);
  const inputs = result.input_row?.inputs ?? [];
  const failedSend = carries(answer, 'msg_error');
  const plexErrors = carries(answer, 'errors');
  const outputs = answer.outputs;
  const outputEntries =
    !failedSend && !plexErrors && outputs !== null && typeof outputs === 'object' && !Array.isArray(outputs)
      ? Object.entries(outputs as Record<string, unknown>)
      : [];

  log.addColumn('row_id');
  for (const field of inputs) log.addColumn(field.name);
  if (failedSend) log.addColumn('msg_error');
  for (const [key] of outputEntries) log.addColumn(key);
  log.addColumn('sent');
  log.addColumn('transactionNo');
  log.addColumn('rows');
  log.addColumn('errors');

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
  log.pushRow(row, markOf(outcome, result.input_row?.row_id, reason));
}

/** A row the send left out: its inputs under the same columns as a sent row's, never sent, and why. */
export function addSkippedRow(log: ResultLog, row: DataRow, reason: string): void {
  addResultRow(log, { input_row: row, sent: false, result: null }, 'Skipped', reason);
}
