// What the pages say when a call the user started fails, and what they keep open or locked meanwhile.
import { describe, expect, it, onTestFinished } from 'vitest';
import { effectScope } from 'vue';
import type { Credential, DataRow, Routine, RoutineSequence, SendResult, StandardObject } from '../bridge/api';
import { createFakeBridge, fakeDeps, flush, type FakeBridge } from '../testing/fakeBridge';
import { useCredentialsPage } from './useCredentialsPage';
import { useCustomFieldsPage } from './useCustomFieldsPage';
import { ROUTINES, useIndexPage } from './useIndexPage';
import { useRoutinePage } from './useRoutinePage';

const red = (message: string, caption: string) => ({ color: 'red', icon: 'warning', message, caption });

function failing(bridge: FakeBridge, method: Parameters<FakeBridge['handle']>[0], text: string) {
  bridge.handle(method, () => {
    throw text;
  });
}

/** The upload page with `credential` and Part_Add chosen, `rows` loaded, and every row answered by `answer`. */
async function uploadPageWith(
  credential: Credential,
  rows: DataRow[],
  answer: (input: DataRow) => SendResult,
  routines: Routine[] = [],
) {
  const bridge = createFakeBridge({
    GetCredentialsList: () => [credential],
    GetDataSourcesForCredential: () => [{ id: 42, name: 'Part_Add' }],
    GetRoutineList: () => routines,
    ReadExcelFile: () => rows,
    ReadExcelFileRoutine: () => rows,
    CheckDataRows: () => [],
    SendTransactionToTest: answer,
    SendTransactionToProduction: answer,
  });
  const deps = fakeDeps(bridge);
  const page = useIndexPage(deps);
  await page.open();
  await page.chooseCredential(credential);
  await flush();
  page.chooseDataSource({ id: 42, name: 'Part_Add' });
  await page.uploadFile();
  return { bridge, deps, page };
}

describe('the routines page', () => {
  const DAILY: Routine = { id: 3, name: 'Daily', description: '', routines_remote_id: 0 };
  const step = (id: number, title: string): RoutineSequence => ({ id, routine_id: 3, order: id, data_source: 9, title, description: '' });

  async function editing() {
    const bridge = createFakeBridge({
      GetRoutineByName: () => [structuredClone(DAILY)],
      GetAllRoutineSequences: () => [step(1, 'Parts'), step(2, 'Orders')],
      DeleteRoutine: () => undefined,
      DeleteRoutineSequence: () => undefined,
      ImportRoutineSequence: () => undefined,
    });
    const deps = fakeDeps(bridge);
    const page = useRoutinePage(deps);
    await page.search();
    await page.openEditRoutine(page.rows.value[0]);
    return { bridge, deps, page };
  }

  it.each([
    ['the search', 'GetRoutineByName', (page: ReturnType<typeof useRoutinePage>) => page.search(), 'The routines could not be searched'],
    ['an export', 'ExportRoutineSequence', (page: ReturnType<typeof useRoutinePage>) => page.exportRoutine(), 'The routine could not be exported'],
    ['an import', 'ImportRoutineSequence', (page: ReturnType<typeof useRoutinePage>) => page.importRoutine(), 'The routine file could not be imported'],
    ['a step added', 'AddSequence', (page: ReturnType<typeof useRoutinePage>) => page.addStep(), 'The sequence could not be added'],
  ] as const)('%s that fails says so with its cause', async (_what, method, act, message) => {
    const { bridge, deps, page } = await editing();
    failing(bridge, method, `${method}: database is locked`);
    await act(page);
    expect(deps.notes).toEqual([red(message, `${method}: database is locked`)]);
  });

  it('a cancelled import or export dialog says nothing and lists nothing anew', async () => {
    const { bridge, deps, page } = await editing();
    failing(bridge, 'ImportRoutineSequence', 'GenerateExport: Open file: no file selected');
    failing(bridge, 'ExportRoutineSequence', 'GenerateExportFile: saving file dialog: no file selected');
    await page.importRoutine();
    await page.exportRoutine();
    expect(deps.notes).toEqual([]);
    expect(bridge.argsOf('GetRoutineByName')).toHaveLength(1);
  });

  it.each([
    ['a routine', 'GetRoutineByName', (page: ReturnType<typeof useRoutinePage>) => {
      page.openDeleteRoutine(page.rows.value[0]);
      return page.deleteRoutine();
    }, (page: ReturnType<typeof useRoutinePage>) => page.deleteRoutineOpen.value, 'The routines could not be searched'],
    ['a step', 'GetAllRoutineSequences', (page: ReturnType<typeof useRoutinePage>) => {
      page.openDeleteStep(page.steps.value[1]);
      return page.deleteStep();
    }, (page: ReturnType<typeof useRoutinePage>) => page.deleteStepOpen.value, 'The routine\'s sequences could not be loaded'],
  ] as const)('deleting %s keeps its dialog open when the list cannot be read again', async (_what, reload, act, open, message) => {
    const { bridge, deps, page } = await editing();
    failing(bridge, reload, `${reload}: database is locked`);
    await act(page);
    expect(open(page)).toBe(true);
    expect(deps.notes).toEqual([red(message, `${reload}: database is locked`)]);
  });
});

describe('the credentials page', () => {
  const ACME: Credential = { id: 1, name: 'Acme', colo_name: 'east', user_name: 'ws', password: 'pw', api_type: 'Data Source' };

  async function searched() {
    const bridge = createFakeBridge({
      GetCredentials: () => [structuredClone(ACME)],
      UpdateCredentials: () => undefined,
      DeleteCredential: () => undefined,
    });
    const deps = fakeDeps(bridge);
    const page = useCredentialsPage(deps);
    await page.search();
    return { bridge, deps, page };
  }

  it.each([
    ['an edit', (page: ReturnType<typeof useCredentialsPage>) => {
      page.openEdit(page.rows.value[0]);
      return page.update();
    }, (page: ReturnType<typeof useCredentialsPage>) => page.editOpen.value],
    ['a delete', (page: ReturnType<typeof useCredentialsPage>) => {
      page.openDelete(page.rows.value[0]);
      return page.remove();
    }, (page: ReturnType<typeof useCredentialsPage>) => page.deleteOpen.value],
  ] as const)('after %s that worked, a search that fails keeps the dialog open and says why', async (_what, act, open) => {
    const { bridge, deps, page } = await searched();
    failing(bridge, 'GetCredentials', 'GetCredentials: querying credentials: database is locked');
    await act(page);
    expect(open(page)).toBe(true);
    expect(deps.notes).toEqual([red('The credentials could not be searched', 'GetCredentials: querying credentials: database is locked')]);
  });

  it('a change that fails says why and keeps the dialog open', async () => {
    const { bridge, deps, page } = await searched();
    failing(bridge, 'UpdateCredentials', 'UpdateCredentials: UpdateCredential: updating credential: disk I/O error');
    page.openEdit(page.rows.value[0]);
    await page.update();
    expect(page.editOpen.value).toBe(true);
    expect(deps.notes).toEqual([
      red('The credential could not be updated', 'UpdateCredentials: UpdateCredential: updating credential: disk I/O error'),
    ]);
    expect(bridge.argsOf('GetCredentials')).toHaveLength(1);
  });
});

describe('the custom fields page', () => {
  const connect: Credential = { id: 7, name: 'Connect PROD', api_type: 'API' };
  const other: Credential = { id: 8, name: 'Connect TEST', api_type: 'API' };
  const gadget: StandardObject = { standardObjectName: 'gadget', standardObjectLabel: 'Gadget' };

  function openPage() {
    const bridge = createFakeBridge({ GetCredentialsList: () => [connect, other], GetStandardObjects: () => null });
    const deps = fakeDeps(bridge);
    const scope = effectScope();
    const page = scope.run(() => useCustomFieldsPage(deps))!;
    onTestFinished(() => scope.stop());
    return { bridge, deps, page };
  }

  it('a refused key lists no objects and shows the cause the back end reports for the chosen credential only', async () => {
    const { bridge, deps, page } = openPage();
    await page.open();
    page.selectCredential(connect);
    await flush();
    expect(page.objects.value).toEqual([]);
    const cause = 'GetStandardObjects: FetchStandardObjects: unexpected status code: 401';
    bridge.emit('StandardObjectsError', { credential_id: 8, error: cause });
    expect(deps.notes).toEqual([]);
    bridge.emit('StandardObjectsError', { credential_id: 7, error: cause });
    expect(deps.notes).toEqual([red('No standard objects could be loaded for Connect PROD', cause)]);
  });

  it('a credential list that cannot be read says why', async () => {
    const { bridge, deps, page } = openPage();
    failing(bridge, 'GetCredentialsList', 'GetCredentialsList: database is locked');
    await page.open();
    expect(deps.notes).toEqual([red('The API credentials could not be loaded', 'GetCredentialsList: database is locked')]);
    expect(page.credentials.value).toEqual([]);
    void gadget;
  });
});

describe('the upload page during a send', () => {
  const PCN: Credential = { id: 7, name: 'Plant A', api_type: 'Data Source' };
  const ROWS: DataRow[] = [1, 2, 3].map((id) => ({ row_id: id, inputs: [{ column_number: 0, name: 'Part_No', type: 'string', required: true, nullable: false, field_value: `P-${id}` }] }));
  const ok = (input: DataRow): SendResult => ({ input_row: input, sent: true, result: { outputs: { ResultCode: 1 } } });

  const loaded = (routines: Routine[] = []) => uploadPageWith(PCN, ROWS, ok, routines);

  /** The routine mode with "Morning load" chosen and each of its two steps' workbook read. */
  async function routineLoaded() {
    const routine: Routine = {
      id: 3,
      name: 'Morning load',
      description: '',
      routines_remote_id: null,
      routine_list: [1, 2].map((order) => ({ id: order, routine_id: 3, order, data_source: 42, title: `Step ${order}`, description: '', enabled: true })),
    };
    const opened = await loaded([routine]);
    await opened.page.changeSetupType(ROUTINES);
    opened.page.chooseRoutine(opened.page.routines.value[0]);
    for (const stepRun of opened.page.routine.value!.steps) await opened.page.openStepFile(stepRun);
    return opened;
  }

  it('keeps the environment it started with, and tells the drawer how far it has got', async () => {
    const { bridge, page } = await loaded();
    expect(page.activity.value).toBeNull();
    page.environment.value = 'false';
    bridge.hold('SendTransactionToTest');
    const sending = page.send();
    await (await bridge.nextHeld('SendTransactionToTest')).release();
    page.environment.value = 'true';
    expect(page.environment.value).toBe('false');
    await flush();
    expect(page.activity.value).toEqual({ done: 1, total: 3 });
    bridge.unhold('SendTransactionToTest');
    await (await bridge.nextHeld('SendTransactionToTest')).release();
    await sending;
    expect(bridge.argsOf('SendTransactionToProduction')).toEqual([]);
    expect(page.activity.value).toBeNull();
    page.environment.value = 'true';
    expect(page.environment.value).toBe('true');
  });

  it('a row whose call fails outright ends the send and says why', async () => {
    const { bridge, deps, page } = await loaded();
    failing(bridge, 'SendTransactionToTest', 'connection to the back end lost');
    page.environment.value = 'false';
    await page.send();
    expect(bridge.argsOf('SendTransactionToTest')).toHaveLength(1);
    expect(deps.notes).toEqual([red('The send stopped: a row could not be sent', 'connection to the back end lost')]);
  });

  it('the production question of a routine counts the rows of every step and names the routine', async () => {
    const { deps, page } = await routineLoaded();
    page.environment.value = 'true';
    deps.answers.push(false);
    await page.send();
    expect(deps.questions.map((q) => q.message)).toEqual(['Send 6 rows of Morning load to PRODUCTION with Plant A?']);
    expect(deps.bridge.argsOf('SendTransactionToProduction')).toEqual([]);
  });

  it('a routine sent to its end says so with every step\'s rows counted', async () => {
    const { deps, page } = await routineLoaded();
    page.environment.value = 'false';
    await page.send();
    expect(deps.notes.at(-1)?.message).toBe('Sent 6 rows of Morning load to Test: 6 succeeded, 0 failed');
  });
});

describe('field definitions that cannot be read', () => {
  const connect: Credential = { id: 7, name: 'Connect PROD', api_type: 'API' };
  const gadget: StandardObject = { standardObjectName: 'gadget', standardObjectLabel: 'Gadget' };
  const cause = (refused: boolean, error: string) => ({ credential_id: 7, standard_object_name: 'gadget', error, refused });

  function openPage(emitDuringWait = false) {
    const bridge = createFakeBridge({ GetCredentialsList: () => [connect], GetStandardObjects: () => [gadget] });
    const deps = fakeDeps(bridge);
    const pending: (() => void)[] = [];
    // The cause may come before the null answer or during the wait after it.
    deps.wait = (ms) => {
      deps.waits.push(ms);
      if (emitDuringWait) pending.splice(0).forEach((emit) => emit());
      return Promise.resolve();
    };
    const scope = effectScope();
    const page = scope.run(() => useCustomFieldsPage(deps))!;
    onTestFinished(() => scope.stop());
    return { bridge, deps, page, pending };
  }

  it.each([
    ['before the answer', false],
    ['during the wait', true],
  ])('a refused key ends the load after one attempt, its cause arriving %s', async (_when, duringWait) => {
    const { bridge, deps, page, pending } = openPage(duringWait);
    const refusal = cause(true, 'GetFieldDefinitions: FetchFieldDefinitions: received non-200 response code: 401');
    bridge.handle('GetFieldDefinitions', () => {
      if (duringWait) pending.push(() => bridge.emit('FieldDefinitionsError', refusal));
      else bridge.emit('FieldDefinitionsError', refusal);
      return null;
    });
    await page.open();
    page.selectCredential(connect);
    page.selectObject(gadget);
    await flush();
    expect(bridge.argsOf('GetFieldDefinitions')).toHaveLength(1);
    expect(page.definitionsError.value).toBe(refusal.error);
    expect(deps.notes).toEqual([red('Failed loading field definitions after 1 attempt.', refusal.error)]);
  });

  it('any other cause is tried three times and shown in the banner; a cause for another object is not taken', async () => {
    const { bridge, page } = openPage();
    const failed = cause(false, 'GetFieldDefinitions: FetchFieldDefinitions: making request: received 500 status after 4 attempts');
    bridge.handle('GetFieldDefinitions', () => {
      bridge.emit('FieldDefinitionsError', failed);
      bridge.emit('FieldDefinitionsError', { ...failed, standard_object_name: 'widget', refused: true });
      return null;
    });
    await page.open();
    page.selectCredential(connect);
    page.selectObject(gadget);
    await flush();
    expect(bridge.argsOf('GetFieldDefinitions')).toHaveLength(3);
    expect(page.definitionsError.value).toBe(failed.error);
  });
});

describe('a custom-field send whose key Connect refuses', () => {
  it('sends no further chunk and says so once', async () => {
    const connect: Credential = { id: 7, name: 'Connect PROD', api_type: 'API' };
    const gadget: StandardObject = { standardObjectName: 'gadget', standardObjectLabel: 'Gadget' };
    const rows: DataRow[] = Array.from({ length: 12_000 }, (_, i) => ({
      row_id: i + 1,
      inputs: [{ column_number: 1, name: 'GadgetNo', type: 'INT', required: true, nullable: false, field_value: String(i + 1) }],
    }));
    const bridge = createFakeBridge({
      GetCredentialsList: () => [connect],
      GetStandardObjects: () => [gadget],
      GetFieldDefinitions: () => [{ standardObjectName: 'gadget', fieldTypeName: 'String', fieldName: 'Colour', description: '', constraints: null }],
      ReadCustomExcelFile: () => rows,
      CheckCustomFieldRows: () => [],
      SendCustomFieldChunkToTest: () => {
        bridge.emit('CustomFieldSendRefused', { error: 'SendCustomFieldChunkToTest: Plex Connect refused the API key (status 401)' });
      },
    });
    const deps = fakeDeps(bridge);
    const scope = effectScope();
    const page = scope.run(() => useCustomFieldsPage(deps))!;
    onTestFinished(() => scope.stop());
    await page.open();
    page.selectCredential(connect);
    page.selectObject(gadget);
    await flush();
    await page.uploadFile();
    page.environment.value = 'false';
    await page.sendData();
    expect(bridge.argsOf('SendCustomFieldChunkToTest')).toHaveLength(1);
    expect(page.sending.value).toBe(false);
    expect(deps.notes).toEqual([
      red('Plex Connect refused the API key: the send stopped', 'SendCustomFieldChunkToTest: Plex Connect refused the API key (status 401)'),
    ]);
    expect(bridge.argsOf('CloseRun').at(-1)).toEqual([1, true]);
  });
});

describe('the end of a send on the upload page', () => {
  const PCN: Credential = { id: 7, name: 'Plant A', api_type: 'Data Source' };
  const rowOf = (id: number): DataRow => ({ row_id: id, inputs: [{ column_number: 0, name: 'Part_No', type: 'string', required: true, nullable: false, field_value: `P-${id}` }] });
  const answer = (input: DataRow): SendResult => ({ input_row: input, sent: true, result: { outputs: { ResultCode: input.row_id === 2 ? 0 : 1 } } });

  const loaded = () => uploadPageWith(PCN, [1, 2, 3].map(rowOf), answer);

  it.each([
    ['false', 'Sent 3 rows to Test: 2 succeeded, 1 failed'],
    ['true', 'Sent 3 rows to Production: 2 succeeded, 1 failed'],
  ] as const)('says how it ended (%s) and opens its results from anywhere', async (environment, message) => {
    const { deps, page } = await loaded();
    page.environment.value = environment;
    await page.send();
    expect(deps.notes.at(-1)).toEqual({ color: 'positive', icon: 'check_circle', message });
    page.tab.value = 'InputData';
    const [open] = deps.actions;
    expect([open.label, open.route]).toEqual(['Open results', '/']);
    open.run();
    expect(page.tab.value).toBe('Result');
  });

  it('says nothing of the kind when the send was stopped', async () => {
    const { bridge, deps, page } = await loaded();
    page.environment.value = 'false';
    bridge.hold('SendTransactionToTest');
    const sending = page.send();
    const first = await bridge.nextHeld('SendTransactionToTest');
    page.cancel();
    await first.release();
    await sending;
    expect(deps.notes.map((note) => note.message)).toEqual(['Push Stopped']);
    expect(deps.actions).toEqual([]);
  });
});

describe('saving a workbook', () => {
  const cancelled = (): string => {
    throw 'GenerateResultExcelFile: no file selected';
  };
  const cases: [string, () => string, { color: string; icon: string; message: string }[]][] = [
    ['says where it went', () => '/home/planner/Quelvorin Result.xlsx', [{ color: 'positive', icon: 'check_circle', message: 'Saved to /home/planner/Quelvorin Result.xlsx' }]],
    ['says nothing when nothing was written', () => '', []],
    ['says nothing when the dialog was cancelled', cancelled, []],
  ];
  it.each(cases)('%s', async (_what, handler, notes) => {
    const bridge = createFakeBridge({ GenerateResultExcelFile: handler });
    const deps = fakeDeps(bridge);
    const page = useIndexPage(deps);
    await page.download();
    expect(deps.notes).toEqual(notes);
  });
});
