import { describe, expect, it } from 'vitest';
import type { DataRow, RowFinding } from '../bridge/api';
import {
  checkSummary,
  errorRowsWarning,
  failedCheck,
  findingLines,
  findingPlace,
  indexFindings,
  PENDING_CHECK,
  rowsToSend,
  runCheck,
} from './rowCheck';

const finding = (row_id: number, field: string, severity: RowFinding['severity'], message = 'bad'): RowFinding => ({
  row_id,
  field,
  severity,
  message,
});

const rows = (...ids: number[]): DataRow[] => ids.map((row_id) => ({ row_id, inputs: [] }));

describe('row check', () => {
  it('counts a row once, as an error row when any of its findings is an error', () => {
    const check = indexFindings([
      finding(1, '', 'error'),
      finding(2, 'Qty', 'warning'),
      finding(2, 'Due', 'error'),
      finding(3, 'Qty', 'warning'),
      finding(3, 'Qty', 'warning', 'again'),
    ]);
    expect([check.errorRows, check.warningRows]).toEqual([2, 1]);
    expect(check.byRow.get(2)!.fields.get('Due')![0].severity).toBe('error');
    expect(check.byRow.get(3)!.fields.get('Qty')!.map((f) => f.message)).toEqual(['bad', 'again']);
    expect(check.byRow.get(1)!.row).toHaveLength(1);
  });

  it.each([
    [PENDING_CHECK, 'Checking 5 rows…'],
    [failedCheck('CheckDataRows: boom'), 'The rows could not be checked: CheckDataRows: boom'],
    [indexFindings([]), 'No problems found in 5 rows'],
    [indexFindings([finding(1, 'A', 'error')]), '1 row with errors, 0 with warnings'],
    [indexFindings([finding(1, 'A', 'error'), finding(2, 'A', 'error'), finding(3, 'B', 'warning')]),
      '2 rows with errors, 1 with warnings'],
  ])('summarises %#', (check, text) => {
    expect(checkSummary(check, 5)).toBe(text);
  });

  it('sends every row unless told to skip, and then leaves out only the rows with errors', () => {
    const loaded = rows(1, 2, 3, 4);
    const check = indexFindings([finding(2, 'A', 'error'), finding(3, 'A', 'warning')]);
    expect(rowsToSend(loaded, check, false)).toBe(loaded);
    expect(rowsToSend(loaded, check, true).map((row) => row.row_id)).toEqual([1, 3, 4]);
    expect(rowsToSend(loaded, PENDING_CHECK, true)).toBe(loaded);
  });

  it('the production question names the rows with errors only when there are some', () => {
    const none = indexFindings([finding(1, 'A', 'warning')]);
    const one = indexFindings([finding(1, 'A', 'error')]);
    const three = indexFindings([1, 2, 3].map((id) => finding(id, 'A', 'error')));
    expect(errorRowsWarning(none, false)).toBe('');
    expect(errorRowsWarning(one, false)).toBe(' 1 row has errors that Plex will likely refuse.');
    expect(errorRowsWarning(three, false)).toBe(' 3 rows have errors that Plex will likely refuse.');
    expect(errorRowsWarning(three, true)).toBe(' 3 rows with errors will be skipped.');
  });

  it('lists the first findings by the workbook\'s row and field, then how many more', () => {
    // row_id 4 is the sheet's row 5: the number the user finds the row by.
    const check = indexFindings([finding(1, '', 'error', 'template row'), finding(4, 'Qty', 'error', 'not a number'),
      finding(5, 'Qty', 'warning', 'sent as 0')]);
    expect(findingLines(check, 2)).toEqual(['Row 2: template row', 'Row 5, Qty: not a number', '… and 1 more']);
  });

  it.each([
    [4, 'Qty', 'Qty in row 5 of the workbook'],
    [4, '', 'In row 5 of the workbook'],
    [0, 'part_no', 'part_no in row 1 of the workbook'],
  ])('places the finding of row_id %i, field "%s", by the workbook\'s row', (rowId, field, place) => {
    expect(findingPlace(rowId, field)).toBe(place);
  });
});

describe('checking a large workbook', () => {
  it('asks in chunks of 5000 rows and gathers the findings of every chunk', async () => {
    const loaded = Array.from({ length: 12_001 }, (_, i): DataRow => ({ row_id: i + 1, inputs: [] }));
    const chunks: number[][] = [];
    const check = await runCheck({ logFailure: () => {} }, loaded, async (chunk) => {
      chunks.push([chunk[0].row_id, chunk.length]);
      return [finding(chunk[0].row_id, 'A', 'error')];
    });
    expect(chunks).toEqual([[1, 5000], [5001, 5000], [10_001, 2001]]);
    expect([...check.byRow.keys()]).toEqual([1, 5001, 10_001]);
  });

  it('a failed chunk fails the whole check, with the call\'s text', async () => {
    const failures: string[] = [];
    const loaded = Array.from({ length: 6000 }, (_, i): DataRow => ({ row_id: i + 1, inputs: [] }));
    let calls = 0;
    const check = await runCheck({ logFailure: (text) => failures.push(text) }, loaded, async () => {
      if (++calls === 2) throw new Error('CheckDataRows: too large');
      return [];
    });
    expect([check.state, check.error, failures]).toEqual(['failed', 'CheckDataRows: too large', ['CheckDataRows: too large']]);
  });
});
