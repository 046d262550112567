import { describe, expect, it } from 'vitest';
import type { DataRow } from '../bridge/api';
import { createFakeBridge, fakeDeps, flush, type FakeBridge } from '../testing/fakeBridge';
import { PENDING_CHECK, indexFindings } from './rowCheck';
import { firstRowToTry, isTemplateRow, UPLOAD_TEMPLATE_PREFIXES, withoutTemplateErrors, withoutTemplateRows } from './templateRows';
import { useIndexPage } from './useIndexPage';

function row(rowId: number, ...values: string[]): DataRow {
  return {
    row_id: rowId,
    inputs: values.map((value, i) => ({ column_number: i + 1, name: `F${i}`, type: 'string', required: false, nullable: true, field_value: value })),
  };
}

/** A workbook saved straight from the template, then two rows of data. */
const FROM_TEMPLATE = [
  row(1, 'Type: string', 'Type: int'),
  row(2, 'Required: true', 'Required: false'),
  row(3, 'Nullable: false', 'Nullable: true'),
  row(4, 'P-1', '5'),
  row(5, 'P-2', '6'),
];

/** The upload page with Plant A and Part_Add chosen and the workbook the bridge answers loaded. */
async function uploadedPage(bridge: FakeBridge) {
  const page = useIndexPage(fakeDeps(bridge));
  await page.open();
  await page.chooseCredential({ id: 7, name: 'Plant A', api_type: 'Data Source' });
  await flush();
  page.chooseDataSource({ id: 42, name: 'Part_Add' });
  await page.uploadFile();
  await flush();
  return page;
}

describe('template description rows', () => {
  it.each([
    ['every filled cell with one prefix', row(1, 'Type: string', '', 'Type: int'), true],
    ['"Nullable: " rows', row(3, 'Nullable: false'), true],
    ['a data cell among them', row(1, 'Type: string', 'P-1'), false],
    ['two different prefixes', row(1, 'Type: string', 'Required: true'), false],
    ['a prefix without its blank', row(1, 'Type:string'), false],
    ['a row with nothing filled', row(1, '', ''), false],
    ['plain data', row(4, 'P-1', '5'), false],
  ])('%s: %s', (_what, candidate, expected) => {
    expect(isTemplateRow(candidate, UPLOAD_TEMPLATE_PREFIXES)).toBe(expected);
  });

  it('are left out of the rows a send takes, and the rows themselves are kept when there are none', () => {
    expect(withoutTemplateRows(FROM_TEMPLATE, UPLOAD_TEMPLATE_PREFIXES).map((r) => r.row_id)).toEqual([4, 5]);
    const plain = FROM_TEMPLATE.slice(3);
    expect(withoutTemplateRows(plain, UPLOAD_TEMPLATE_PREFIXES)).toBe(plain);
  });

  it('"Test Send" tries the first row that is neither a description row nor in error', () => {
    expect(firstRowToTry(FROM_TEMPLATE, UPLOAD_TEMPLATE_PREFIXES, () => false)?.row_id).toBe(4);
    expect(firstRowToTry(FROM_TEMPLATE, UPLOAD_TEMPLATE_PREFIXES, (r) => r.row_id === 4)?.row_id).toBe(5);
    expect(firstRowToTry(FROM_TEMPLATE.slice(0, 3), UPLOAD_TEMPLATE_PREFIXES, () => false)).toBeUndefined();
  });

  it('their errors are not counted among the rows with errors a send will take', () => {
    const check = indexFindings([
      { row_id: 1, field: '', severity: 'error', message: 'template row' },
      { row_id: 5, field: 'F0', severity: 'error', message: 'bad' },
    ]);
    expect(withoutTemplateErrors(check, 1).errorRows).toBe(1);
    expect(withoutTemplateErrors(PENDING_CHECK, 1)).toBe(PENDING_CHECK);
  });

  it('are never sent by the upload page, with or without "Skip rows with errors", and count as skipped', async () => {
    for (const skip of [false, true]) {
      const bridge = createFakeBridge({
        GetCredentialsList: () => [{ id: 7, name: 'Plant A', api_type: 'Data Source' }],
        GetDataSourcesForCredential: () => [{ id: 42, name: 'Part_Add' }],
        GetRoutineList: () => [],
        ReadExcelFile: () => FROM_TEMPLATE,
        CheckDataRows: () => [1, 2, 3].map((id) => ({ row_id: id, field: '', severity: 'error' as const, message: 'template row' })),
        SendTransactionToTest: (input) => ({ input_row: input, sent: true, result: { outputs: { ResultCode: 1 } } }),
      });
      const page = await uploadedPage(bridge);
      page.skipErrors.value = skip;
      page.environment.value = 'false';
      await page.send();
      expect(bridge.argsOf('SendTransactionToTest').map(([input]) => input.row_id)).toEqual([4, 5]);
      expect([page.records.value, page.success.value, page.errors.value, page.skipped.value]).toEqual([5, 2, 0, 3]);

      await page.testSend();
      expect(bridge.argsOf('SendTransactionToTest').at(-1)![0].row_id).toBe(4);
    }
  });
});

describe('header findings on the upload page', () => {
  it('are asked for after a read, kept for those rows only, and emptied when another workbook is read', async () => {
    const finding = { row_id: 0, field: 'part_no', severity: 'error' as const, message: 'The column "part_no" names no input field of this data source; did you mean "Part_No"?' };
    const bridge = createFakeBridge({
      GetCredentialsList: () => [{ id: 7, name: 'Plant A', api_type: 'Data Source' }],
      GetDataSourcesForCredential: () => [{ id: 42, name: 'Part_Add' }],
      GetRoutineList: () => [],
      ReadExcelFile: () => FROM_TEMPLATE.slice(3),
      CheckDataRows: () => [],
    });
    bridge.handle('GetWorkbookHeaderFindings', () => [finding]);
    const page = await uploadedPage(bridge);
    expect(bridge.argsOf('GetWorkbookHeaderFindings')).toEqual([[42]]);
    expect(page.headerFindings.value).toEqual([finding]);

    // An answer for rows no longer loaded is dropped.
    bridge.hold('GetWorkbookHeaderFindings');
    await page.uploadFile();
    expect(page.headerFindings.value).toEqual([]);
    const late = await bridge.nextHeld('GetWorkbookHeaderFindings');
    page.chooseDataSource(null);
    await late.release([finding]);
    expect(page.headerFindings.value).toEqual([]);
  });
});
