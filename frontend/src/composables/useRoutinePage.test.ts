import { describe, expect, it } from 'vitest';
import type { Routine, RoutineSequence } from '../bridge/api';
import { createFakeBridge, fakeDeps, type FakeBridge } from '../testing/fakeBridge';
import { routineRules, stepRules, typedNumber, useRoutinePage } from './useRoutinePage';

const DAILY: Routine = { id: 3, name: 'Daily', description: 'parts then orders', routines_remote_id: 0 };
const WEEKLY: Routine = { id: 4, name: 'Weekly', description: '', routines_remote_id: 0 };
const step = (id: number, order: number, title: string): RoutineSequence => ({
  id,
  routine_id: 3,
  order,
  data_source: 1000 + id,
  title,
  description: '',
});

function setup() {
  const bridge = createFakeBridge({
    GetRoutineByName: () => [structuredClone(DAILY), structuredClone(WEEKLY)],
    GetAllRoutineSequences: () => [step(11, 1, 'Parts'), step(12, 2, 'Orders')],
  });
  const deps = fakeDeps(bridge);
  return { bridge, deps, page: useRoutinePage(deps) };
}

type Page = ReturnType<typeof useRoutinePage>;

/** Searches and opens the edit dialog on "Daily". */
async function editingDaily(page: Page) {
  await page.search();
  await page.openEditRoutine(page.rows.value[0]);
}

const methods = (bridge: FakeBridge) => bridge.calls.map((c) => c.method);

function failing(bridge: FakeBridge, method: Parameters<FakeBridge['handle']>[0]) {
  bridge.handle(method, () => {
    throw `${method}: database is locked`;
  });
}

describe('search', () => {
  it.each([
    ['', null],
    [null, null],
    ['%art%', '%art%'],
  ])('sends the name %j as %j and lists what comes back', async (name, sent) => {
    const { bridge, page } = setup();
    page.searchName.value = name;
    await page.search();
    expect(bridge.argsOf('GetRoutineByName')).toEqual([[sent]]);
    expect(page.rows.value.map((r) => r.name)).toEqual(['Daily', 'Weekly']);
    expect(page.resultsShown.value).toBe(true);
  });

  it('a failed search leaves the results hidden and empty', async () => {
    const { bridge, deps, page } = setup();
    await page.search();
    failing(bridge, 'GetRoutineByName');
    await page.search();
    expect(page.resultsShown.value).toBe(false);
    expect(page.rows.value).toEqual([]);
    expect(deps.failures).toEqual(['GetRoutineByName: database is locked']);
  });
});

describe('routines', () => {
  it('adds the form as it stands, empties it, closes and searches', async () => {
    const { bridge, page } = setup();
    bridge.handle('AddRoutine', () => 5);
    page.openAddRoutine();
    Object.assign(page.newRoutine, { name: 'Monthly', description: 'close' });
    await page.addRoutine();
    expect(bridge.argsOf('AddRoutine')).toEqual([[{ id: null, name: 'Monthly', description: 'close', routines_remote_id: null }]]);
    expect({ ...page.newRoutine }).toEqual({ id: null, name: '', description: '', routines_remote_id: null });
    expect(page.addRoutineOpen.value).toBe(false);
    expect(methods(bridge)).toEqual(['AddRoutine', 'GetRoutineByName']);
  });

  it('"Cancel" in the add dialog empties the form without a call', () => {
    const { bridge, page } = setup();
    page.openAddRoutine();
    page.newRoutine.name = 'half';
    page.cancelAddRoutine();
    expect(page.newRoutine.name).toBe('');
    expect(page.addRoutineOpen.value).toBe(false);
    expect(bridge.calls).toEqual([]);
  });

  it('opens the edit dialog on the row after loading its steps', async () => {
    const { bridge, page } = setup();
    await editingDaily(page);
    expect(page.selectedRoutine.value).toBe(page.rows.value[0]);
    expect(bridge.argsOf('GetAllRoutineSequences')).toEqual([[3]]);
    expect(page.steps.value.map((s) => s.title)).toEqual(['Parts', 'Orders']);
    expect(page.editRoutineOpen.value).toBe(true);
  });

  it('does not open the edit dialog when its steps cannot be read', async () => {
    const { bridge, page } = setup();
    await page.search();
    failing(bridge, 'GetAllRoutineSequences');
    await page.openEditRoutine(page.rows.value[0]);
    expect(page.editRoutineOpen.value).toBe(false);
    expect(page.steps.value).toEqual([]);
  });

  it('"Update Routine" sends the edited row, reloads the steps, closes, and does not search', async () => {
    const { bridge, page } = setup();
    bridge.handle('UpdateRoutine', () => undefined);
    await editingDaily(page);
    page.selectedRoutine.value!.description = 'changed';
    expect(page.rows.value[0].description).toBe('changed');
    await page.updateRoutine();
    expect(bridge.argsOf('UpdateRoutine')).toEqual([[{ ...DAILY, description: 'changed' }]]);
    expect(methods(bridge)).toEqual(['GetRoutineByName', 'GetAllRoutineSequences', 'UpdateRoutine', 'GetAllRoutineSequences']);
    expect(page.editRoutineOpen.value).toBe(false);
    expect(page.rows.value[0].description).toBe('changed');
  });

  it('"Cancel" in the edit dialog drops the selection; the typed value stays in the table', async () => {
    const { bridge, page } = setup();
    await editingDaily(page);
    page.selectedRoutine.value!.name = 'Typed';
    page.cancelEditRoutine();
    expect(page.editRoutineOpen.value).toBe(false);
    expect(page.selectedRoutine.value).toBeNull();
    expect(page.rows.value[0].name).toBe('Typed');
    expect(methods(bridge)).toEqual(['GetRoutineByName', 'GetAllRoutineSequences']);
  });

  it('exports the selected routine by its key and changes nothing on the page, also when it fails', async () => {
    const { bridge, deps, page } = setup();
    bridge.handle('ExportRoutineSequence', () => undefined);
    await editingDaily(page);
    await page.exportRoutine();
    failing(bridge, 'ExportRoutineSequence');
    await page.exportRoutine();
    expect(bridge.argsOf('ExportRoutineSequence')).toEqual([[3], [3]]);
    expect(page.editRoutineOpen.value).toBe(true);
    expect(page.steps.value).toHaveLength(2);
    expect(deps.failures).toEqual(['ExportRoutineSequence: database is locked']);
  });

  it('deletes the routine by its key, searches, then closes', async () => {
    const { bridge, page } = setup();
    bridge.handle('DeleteRoutine', () => undefined);
    await page.search();
    page.openDeleteRoutine(page.rows.value[1]);
    await page.deleteRoutine();
    expect(bridge.argsOf('DeleteRoutine')).toEqual([[4]]);
    expect(methods(bridge)).toEqual(['GetRoutineByName', 'DeleteRoutine', 'GetRoutineByName']);
    expect(page.deleteRoutineOpen.value).toBe(false);
  });

  it.each([
    ['AddRoutine', 'addRoutineOpen', async (page: Page) => {
      page.openAddRoutine();
      page.newRoutine.name = 'Typed';
      await page.addRoutine();
      expect(page.newRoutine.name).toBe('Typed');
    }],
    ['UpdateRoutine', 'editRoutineOpen', async (page: Page) => {
      await page.openEditRoutine(page.rows.value[0]);
      page.selectedRoutine.value!.name = 'Typed';
      await page.updateRoutine();
      expect(page.rows.value[0].name).toBe('Typed');
    }],
    ['DeleteRoutine', 'deleteRoutineOpen', async (page: Page) => {
      page.openDeleteRoutine(page.rows.value[0]);
      await page.deleteRoutine();
    }],
  ] as const)('a failed %s keeps its dialog open with what was typed and neither searches nor loads steps', async (method, dialog, act) => {
    const { bridge, page } = setup();
    failing(bridge, method);
    await page.search();
    const before = methods(bridge).length;
    await act(page);
    expect(page[dialog].value).toBe(true);
    const after = methods(bridge).slice(before).filter((m) => m !== method);
    // Opening the edit dialog reads the steps once; nothing runs after the failed call.
    expect(after).toEqual(method === 'UpdateRoutine' ? ['GetAllRoutineSequences'] : []);
    expect(page.resultsShown.value).toBe(true);
  });
});

describe('steps', () => {
  it('adds a step to the selected routine, empties the form, closes and reloads the steps', async () => {
    const { bridge, page } = setup();
    bridge.handle('AddSequence', () => 1);
    await editingDaily(page);
    page.openAddStep();
    expect({ ...page.newStep }).toEqual({ id: null, routine_id: null, order: 0, data_source: null, title: '', description: '' });
    Object.assign(page.newStep, { title: 'Shipments', description: 'last', order: 3, data_source: 4410 });
    await page.addStep();
    expect(bridge.argsOf('AddSequence')).toEqual([
      [{ id: null, routine_id: 3, order: 3, data_source: 4410, title: 'Shipments', description: 'last' }],
    ]);
    expect({ ...page.newStep }).toEqual({ id: null, routine_id: null, order: 0, data_source: null, title: '', description: '' });
    expect(page.addStepOpen.value).toBe(false);
    expect(page.editRoutineOpen.value).toBe(true);
    expect(methods(bridge).slice(-2)).toEqual(['AddSequence', 'GetAllRoutineSequences']);
  });

  it('edits the step row in place, sends it, drops the selection, closes and reloads', async () => {
    const { bridge, page } = setup();
    bridge.handle('EditSequence', () => 1);
    await editingDaily(page);
    page.openEditStep(page.steps.value[1]);
    page.selectedStep.value!.order = 7;
    expect(page.steps.value[1].order).toBe(7);
    await page.updateStep();
    expect(bridge.argsOf('EditSequence')).toEqual([[{ ...step(12, 7, 'Orders') }]]);
    expect(page.selectedStep.value).toBeNull();
    expect(page.editStepOpen.value).toBe(false);
    expect(methods(bridge).slice(-2)).toEqual(['EditSequence', 'GetAllRoutineSequences']);
    expect(page.steps.value[1].order).toBe(2); // as stored again
  });

  it('deletes a step by its key, reloads and closes', async () => {
    const { bridge, page } = setup();
    bridge.handle('DeleteRoutineSequence', () => undefined);
    await editingDaily(page);
    page.openDeleteStep(page.steps.value[0]);
    await page.deleteStep();
    expect(bridge.argsOf('DeleteRoutineSequence')).toEqual([[11]]);
    expect(methods(bridge).slice(-2)).toEqual(['DeleteRoutineSequence', 'GetAllRoutineSequences']);
    expect(page.deleteStepOpen.value).toBe(false);
  });

  it.each([
    ['AddSequence', 'addStepOpen', (page: Page) => {
      page.openAddStep();
      Object.assign(page.newStep, { title: 'Typed', order: 1, data_source: 2 });
      return page.addStep();
    }],
    ['EditSequence', 'editStepOpen', (page: Page) => {
      page.openEditStep(page.steps.value[0]);
      page.selectedStep.value!.title = 'Typed';
      return page.updateStep();
    }],
    ['DeleteRoutineSequence', 'deleteStepOpen', (page: Page) => {
      page.openDeleteStep(page.steps.value[0]);
      return page.deleteStep();
    }],
  ] as const)('a failed %s keeps its dialog open and does not reload the steps', async (method, dialog, act) => {
    const { bridge, page } = setup();
    failing(bridge, method);
    await editingDaily(page);
    const shown = page.steps.value;
    await act(page);
    expect(page[dialog].value).toBe(true);
    expect(page.steps.value).toBe(shown);
    expect(bridge.argsOf('GetAllRoutineSequences')).toHaveLength(1);
    if (method === 'AddSequence') expect(page.newStep.title).toBe('Typed');
    if (method === 'EditSequence') expect(page.steps.value[0].title).toBe('Typed');
  });

  it('"Cancel" in a step dialog only closes it: the add form and typed edits stay', async () => {
    const { bridge, page } = setup();
    await editingDaily(page);
    page.openAddStep();
    page.newStep.title = 'Half';
    page.cancelAddStep();
    page.openEditStep(page.steps.value[0]);
    page.selectedStep.value!.title = 'Typed';
    page.cancelEditStep();
    page.openDeleteStep(page.steps.value[1]);
    page.cancelDeleteStep();
    expect([page.addStepOpen.value, page.editStepOpen.value, page.deleteStepOpen.value]).toEqual([false, false, false]);
    expect(page.newStep.title).toBe('Half');
    expect(page.steps.value[0].title).toBe('Typed');
    expect(page.editRoutineOpen.value).toBe(true);
    expect(methods(bridge)).toEqual(['GetRoutineByName', 'GetAllRoutineSequences']);
  });
});

describe('import', () => {
  it('searches with the current name after an import', async () => {
    const { bridge, page } = setup();
    bridge.handle('ImportRoutineSequence', () => undefined);
    page.searchName.value = 'Da%';
    await page.importRoutine();
    expect(bridge.argsOf('ImportRoutineSequence')).toEqual([[null]]);
    expect(bridge.argsOf('GetRoutineByName')).toEqual([['Da%']]);
    expect(page.resultsShown.value).toBe(true);
  });

  it('after a failed or cancelled import lists nothing anew', async () => {
    const { bridge, deps, page } = setup();
    bridge.handle('ImportRoutineSequence', () => {
      throw 'GenerateExport: Open file: open : no such file or directory';
    });
    await page.search();
    const shown = page.rows.value;
    await page.importRoutine();
    expect(bridge.argsOf('GetRoutineByName')).toHaveLength(1);
    expect(page.rows.value).toBe(shown);
    expect(deps.failures).toEqual(['GenerateExport: Open file: open : no such file or directory']);
  });
});

describe('form rules', () => {
  it.each([
    ['title', '', 'Enter a Sequence Title'],
    ['title', 'Parts', true],
    ['order', 0, 'Enter a Sequence Order'],
    ['order', -2, 'Enter a Sequence Order'],
    ['order', null, 'Enter a Sequence Order'],
    ['order', '3', 'Enter a Sequence Order'],
    ['order', 1, true],
    ['order', 2.5, true],
    ['dataSource', null, 'Enter a Sequence Data Source'],
    ['dataSource', 0, 'Enter a Sequence Data Source'],
    ['dataSource', Number.NaN, 'Enter a Sequence Data Source'],
    ['dataSource', 4410, true],
  ] as const)('step %s rule on %j gives %j', (rule, value, expected) => {
    expect(stepRules[rule](value)).toBe(expected);
  });

  it('routine name must not be empty', () => {
    expect(routineRules.name('')).toBe('Enter a routine name');
    expect(routineRules.name('Daily')).toBe(true);
  });

  it.each([
    ['12', 12],
    [' 7 ', 7],
    ['-3', -3],
    ['', null],
    ['abc', null],
    [null, null],
    [5, 5],
  ] as const)('a number field turns %j into %j', (typed, held) => {
    expect(typedNumber(typed)).toBe(held);
  });

  it('the default add step form fails both number rules', () => {
    const { page } = setup();
    expect(stepRules.order(page.newStep.order)).toBe('Enter a Sequence Order');
    expect(stepRules.dataSource(page.newStep.data_source)).toBe('Enter a Sequence Data Source');
  });
});

describe('edit dialog after an update', () => {
  it('stays open when the steps cannot be read again after "Update Routine"', async () => {
    const { bridge, deps, page } = setup();
    bridge.handle('UpdateRoutine', () => undefined);
    await editingDaily(page);
    failing(bridge, 'GetAllRoutineSequences');
    await page.updateRoutine();
    expect(bridge.argsOf('UpdateRoutine')).toHaveLength(1);
    expect(page.editRoutineOpen.value).toBe(true);
    expect(page.selectedRoutine.value?.name).toBe('Daily');
    expect(deps.failures).toEqual(['GetAllRoutineSequences: database is locked']);
  });
});
