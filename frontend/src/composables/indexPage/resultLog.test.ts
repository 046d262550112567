import { describe, expect, it } from 'vitest';
import type { DatasourceField, SendResult } from '../../bridge/api';
import { addResultRow, createResultLog } from './resultLog';

const field = (name: string, value?: string): DatasourceField => ({
  column_number: 0,
  name,
  type: 'string',
  required: false,
  nullable: true,
  ...(value === undefined ? {} : { field_value: value }),
});

const result = (rowId: number, inputs: DatasourceField[], answer: Record<string, unknown>, sent = true): SendResult => ({
  input_row: { row_id: rowId, inputs },
  sent,
  result: answer,
});

describe('result row rule', () => {
  const cases: { what: string; results: SendResult[]; columns: string[]; rows: Record<string, unknown>[] }[] = [
    {
      what: 'a good answer: inputs, outputs in the order received, then sent, transactionNo, rows, errors',
      results: [result(4, [field('Part_No', 'A-1'), field('Qty', '3')], { outputs: { Part_Key: 9, ResultCode: 1 }, rows: [], transactionNo: 7 })],
      columns: ['row_id', 'Part_No', 'Qty', 'Part_Key', 'ResultCode', 'sent', 'transactionNo', 'rows', 'errors'],
      rows: [{ row_id: 4, Part_No: 'A-1', Qty: '3', Part_Key: 9, ResultCode: 1, sent: true, transactionNo: 7, rows: [] }],
    },
    {
      what: 'an output named like an input replaces its value and takes no second column',
      results: [result(4, [field('Part_No', 'A-1'), field('Qty', '3')], { outputs: { Qty: 5, ResultCode: 1 } })],
      columns: ['row_id', 'Part_No', 'Qty', 'ResultCode', 'sent', 'transactionNo', 'rows', 'errors'],
      rows: [{ row_id: 4, Part_No: 'A-1', Qty: 5, ResultCode: 1, sent: true }],
    },
    {
      what: 'msg_error goes after the columns already present; earlier rows have no value there',
      results: [
        result(4, [field('Part_No', 'A-1')], { outputs: { ResultCode: 1 }, transactionNo: 1 }),
        result(5, [field('Part_No', 'A-2')], { msg_error: 'timed out' }, false),
      ],
      columns: ['row_id', 'Part_No', 'ResultCode', 'sent', 'transactionNo', 'rows', 'errors', 'msg_error'],
      rows: [
        { row_id: 4, Part_No: 'A-1', ResultCode: 1, sent: true, transactionNo: 1 },
        { row_id: 5, Part_No: 'A-2', msg_error: 'timed out', sent: false },
      ],
    },
    {
      what: 'msg_error before any other column: it comes right after the inputs, outputs are not read',
      results: [result(4, [field('Part_No', 'A-1')], { msg_error: 'refused', outputs: { ResultCode: 1 } }, false)],
      columns: ['row_id', 'Part_No', 'msg_error', 'sent', 'transactionNo', 'rows', 'errors'],
      rows: [{ row_id: 4, Part_No: 'A-1', msg_error: 'refused', sent: false }],
    },
    {
      what: 'an answer carrying errors keeps errors, transactionNo and rows, not its outputs',
      results: [result(4, [field('Part_No', 'A-1')], { errors: [{ code: 3 }], outputs: { ResultCode: 0 }, rows: [], transactionNo: 0 })],
      columns: ['row_id', 'Part_No', 'sent', 'transactionNo', 'rows', 'errors'],
      rows: [{ row_id: 4, Part_No: 'A-1', errors: [{ code: 3 }], transactionNo: 0, rows: [], sent: true }],
    },
    {
      what: 'a second row with another input adds its column at the end; an empty cell stays an empty text',
      results: [
        result(4, [field('Part_No', 'A-1')], { outputs: { ResultCode: 1 } }),
        result(5, [field('Part_No'), field('Note', 'x')], { outputs: { ResultCode: 1 } }),
      ],
      columns: ['row_id', 'Part_No', 'ResultCode', 'sent', 'transactionNo', 'rows', 'errors', 'Note'],
      rows: [
        { row_id: 4, Part_No: 'A-1', ResultCode: 1, sent: true },
        { row_id: 5, Part_No: '', Note: 'x', ResultCode: 1, sent: true },
      ],
    },
    {
      what: 'a row without inputs and an answer without outputs',
      results: [result(6, [], { transactionNo: 2 })],
      columns: ['row_id', 'sent', 'transactionNo', 'rows', 'errors'],
      rows: [{ row_id: 6, sent: true, transactionNo: 2 }],
    },
  ];

  it.each(cases)('$what', ({ results, columns, rows }) => {
    const log = createResultLog();
    for (const one of results) addResultRow(log, one, 'Success');
    expect(log.columns).toEqual(columns);
    expect(log.rows).toEqual(rows);
  });
});
