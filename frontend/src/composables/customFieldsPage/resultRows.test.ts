import { describe, expect, it } from 'vitest';
import type { SendResult } from '../../bridge/api';
import { isErrorOutcome, resultRow, ResultTableBuilder } from './resultRows';

function outcome(sent: boolean, result: Record<string, unknown> | null, rowId = 4): SendResult {
  return {
    input_row: {
      row_id: rowId,
      inputs: [
        { column_number: 0, name: 'PartNo', type: 'INT', required: false, nullable: false, field_value: '417' },
        { column_number: 0, name: 'Colour', type: 'String', required: false, nullable: true },
      ],
    },
    sent,
    result,
  };
}

const fieldOutcomes = [{ success: false, customFieldData: { Colour: 'Mauve' }, errors: ['not allowed'] }];
const refusedWithout = {
  code: 'VALIDATION',
  message: 'Some fields were refused',
  errors: [{ code: 'E1', message: 'bad', metadata: { standardObjectName: 'part', customFields: fieldOutcomes } }],
};
const refusedWith = {
  code: 'NOT_FOUND',
  message: 'No such record',
  errors: [{ code: 'E2', message: 'gone', metadata: { explanation: 'record 417 is deleted', customFields: fieldOutcomes } }],
};

describe('outcome and result row of one event', () => {
  it.each([
    ['saved: result null, sent true', outcome(true, null), false, {}],
    [
      'refused without an explanation: the first error\'s field outcomes',
      outcome(true, refusedWithout),
      true,
      { message: 'Some fields were refused', sendcode: 'VALIDATION', customfieldsCode: fieldOutcomes },
    ],
    [
      'refused with an explanation: every error',
      outcome(true, refusedWith),
      true,
      { message: 'No such record', sendcode: 'NOT_FOUND', customfieldsCode: refusedWith.errors },
    ],
    [
      'refused with a null explanation counts as none',
      outcome(true, { ...refusedWith, errors: [{ metadata: { explanation: null, customFields: fieldOutcomes } }] }),
      true,
      { message: 'No such record', sendcode: 'NOT_FOUND', customfieldsCode: fieldOutcomes },
    ],
    [
      'a reply without errors leaves the cell empty',
      outcome(true, { code: '500', message: 'Internal' }),
      true,
      { message: 'Internal', sendcode: '500', customfieldsCode: undefined },
    ],
    [
      'a reply with an empty errors list leaves the cell empty',
      outcome(true, { message: 'Odd', errors: [] }),
      true,
      { message: 'Odd', sendcode: undefined, customfieldsCode: undefined },
    ],
    [
      'a first error without metadata leaves the cell empty',
      outcome(true, { message: 'Odd', code: 'X', errors: ['text only'] }),
      true,
      { message: 'Odd', sendcode: 'X', customfieldsCode: undefined },
    ],
    ['not sent', outcome(false, null), true, {}],
  ])('%s', (_name, event, isError, fromResult) => {
    expect(isErrorOutcome(event)).toBe(isError);
    expect(resultRow(event)).toEqual({
      PartNo: '417',
      Colour: undefined,
      ...fromResult,
      success: !isError,
      row_id: 4,
      sent: event.sent,
    });
  });

  it('treats a result that is present as an error even when the row was sent', () => {
    expect(isErrorOutcome(outcome(true, {}))).toBe(true);
    expect(resultRow(outcome(true, {})).success).toBe(false);
  });
});

describe('ResultTableBuilder', () => {
  it('adds each column once, in order of first appearance, and one row per event', () => {
    const table = new ResultTableBuilder();
    table.add(outcome(true, null, 1));
    const wider = outcome(false, null, 2);
    wider.input_row.inputs!.push({ column_number: 0, name: 'Shelf', type: 'String', required: false, nullable: false, field_value: 'B-7' });
    table.add(wider);
    table.add(outcome(true, null, 3));
    expect(table.columns).toEqual(['row_id', 'PartNo', 'Colour', 'sent', 'success', 'sendcode', 'message', 'customfieldsCode', 'Shelf']);
    expect(table.rows.map((row) => [row.row_id, row.Shelf, row.success])).toEqual([
      [1, undefined, true],
      [2, 'B-7', false],
      [3, undefined, true],
    ]);
    // The header row is row 1 of the workbook, so "row_id" 2 is the workbook's row 3.
    expect(table.marks).toEqual([
      { outcome: 'Success', workbookRow: 2 },
      { outcome: 'Error', workbookRow: 3 },
      { outcome: 'Success', workbookRow: 4 },
    ]);
    expect(table.counts).toEqual({ Success: 2, Error: 1, Skipped: 0, Unknown: 0 });

    table.clear();
    table.add(outcome(true, null, 9), 'Unknown');
    expect(table.columns[1]).toBe('PartNo');
    expect(table.columns).toHaveLength(8);
    expect(table.rows).toHaveLength(1);
    expect(table.counts).toEqual({ Success: 0, Error: 0, Skipped: 0, Unknown: 1 });
  });

  it('copes with a row that has no inputs', () => {
    const table = new ResultTableBuilder();
    table.add({ input_row: { row_id: 1, inputs: null }, sent: true, result: null });
    expect(table.columns).toEqual(['row_id', 'sent', 'success', 'sendcode', 'message', 'customfieldsCode']);
    expect(table.rows).toEqual([{ success: true, row_id: 1, sent: true }]);
  });
});
