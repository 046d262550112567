import { effectScope } from 'vue';
import { describe, expect, it, onTestFinished } from 'vitest';
import type { Credential, DataRow, Routine, RowFinding, StandardObject } from '../bridge/api';
import { createFakeBridge, fakeDeps, flush } from '../testing/fakeBridge';
import { useCustomFieldsPage } from './useCustomFieldsPage';
import { ROUTINES, useIndexPage } from './useIndexPage';

const ROWS: DataRow[] = [
  { row_id: 1, inputs: [{ column_number: 1, name: 'Part_No', type: 'string', required: true, nullable: false, field_value: 'P-1' }] },
];

function headerError(field: string, message: string): RowFinding {
  return { row_id: 0, field, severity: 'error', message };
}

describe('header findings of a routine run', () => {
  const PCN: Credential = { id: 7, name: 'Plant A', api_type: 'Data Source' };
  const MORNING: Routine = {
    id: 3,
    name: 'Morning load',
    description: '',
    routines_remote_id: null,
    routine_list: [
      { id: 1, routine_id: 3, order: 1, data_source: 42, title: 'Parts', description: '', enabled: true },
      { id: 2, routine_id: 3, order: 2, data_source: 43, title: 'Prices', description: '', enabled: true },
    ],
  };
  const BY_SOURCE: Record<number, RowFinding[]> = {
    42: [headerError('part_no', 'The column "part_no" names no input field of this data source; did you mean "Part_No"?')],
    43: [headerError('Price', 'Price is required and the workbook has no column for it')],
  };

  async function routinePage() {
    const bridge = createFakeBridge({
      GetCredentialsList: () => [PCN],
      GetDataSourcesForCredential: () => [{ id: 42, name: 'Part_Add' }],
      GetRoutineList: () => [MORNING],
      ReadExcelFileRoutine: () => [...ROWS],  // each read its own rows, as the host answers
      CheckDataRows: () => [],
    });
    bridge.handle('GetWorkbookHeaderFindings', (id) => BY_SOURCE[id] ?? []);
    const page = useIndexPage(fakeDeps(bridge));
    await page.open();
    await page.chooseCredential(PCN);
    await flush();
    await page.changeSetupType(ROUTINES);
    page.chooseRoutine(page.routines.value[0]);
    return { bridge, page, steps: page.routine.value!.steps };
  }

  it('each step holds the findings of its own workbook, asked for by its data source', async () => {
    const { bridge, page, steps } = await routinePage();
    expect(steps.map((step) => step.headerFindings)).toEqual([[], []]);
    for (const step of steps) await page.openStepFile(step);
    await flush();
    expect(bridge.argsOf('GetWorkbookHeaderFindings')).toEqual([[42], [43]]);
    expect(steps.map((step) => step.headerFindings)).toEqual([BY_SOURCE[42], BY_SOURCE[43]]);
  });

  it('a step read again starts with none, and an answer for rows it no longer holds is dropped', async () => {
    const { bridge, page, steps } = await routinePage();
    const [first] = steps;
    await page.openStepFile(first);
    await flush();
    expect(first.headerFindings).toEqual(BY_SOURCE[42]);

    bridge.hold('GetWorkbookHeaderFindings');
    await page.openStepFile(first);
    expect(first.headerFindings).toEqual([]);
    const late = await bridge.nextHeld('GetWorkbookHeaderFindings');
    bridge.unhold('GetWorkbookHeaderFindings');
    await page.openStepFile(first);
    await late.release(BY_SOURCE[43]);
    await flush();
    expect(first.headerFindings).toEqual(BY_SOURCE[42]);
  });
});

describe('header findings of the custom fields page', () => {
  const CONNECT: Credential = { id: 9, name: 'Connect PROD', api_type: 'API' };
  const GADGET: StandardObject = { standardObjectName: 'gadget', standardObjectLabel: 'Gadget' };
  const WIDGET: StandardObject = { standardObjectName: 'widget', standardObjectLabel: 'Widget' };
  const MISSING = [headerError('Weight', 'Weight is required and the workbook has no column for it')];

  async function customPage() {
    const bridge = createFakeBridge({
      GetCredentialsList: () => [CONNECT],
      GetStandardObjects: () => [GADGET, WIDGET],
      GetFieldDefinitions: () => [{ standardObjectName: 'gadget', fieldTypeName: 'Decimal', fieldName: 'Weight', description: '', constraints: null }],
      ReadCustomExcelFile: () => [...ROWS],
      CheckCustomFieldRows: () => [],
    });
    bridge.handle('GetCustomWorkbookHeaderFindings', (name) => (name === 'gadget' ? MISSING : []));
    const scope = effectScope();
    const page = scope.run(() => useCustomFieldsPage(fakeDeps(bridge)))!;
    onTestFinished(() => scope.stop());
    await page.open();
    page.selectCredential(CONNECT);
    page.selectObject(GADGET);
    await flush();
    return { bridge, page };
  }

  it('are asked for by the object after a read, and cleared when another object is chosen', async () => {
    const { bridge, page } = await customPage();
    await page.uploadFile();
    await flush();
    expect(bridge.argsOf('GetCustomWorkbookHeaderFindings')).toEqual([['gadget']]);
    expect(page.headerFindings.value).toEqual(MISSING);

    page.selectObject(WIDGET);
    expect(page.headerFindings.value).toEqual([]);
  });

  it('an answer that comes after its rows were replaced is dropped', async () => {
    const { bridge, page } = await customPage();
    bridge.hold('GetCustomWorkbookHeaderFindings');
    await page.uploadFile();
    const late = await bridge.nextHeld('GetCustomWorkbookHeaderFindings');
    page.selectObject(WIDGET);
    await late.release(MISSING);
    await flush();
    expect(page.headerFindings.value).toEqual([]);
  });
});
