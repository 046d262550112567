import { describe, expect, it, vi } from 'vitest';
import { effectScope } from 'vue';
import type { Credential, DataRow, DataSource, Routine, RowFinding, SendResult } from '../bridge/api';
import { createFakeBridge, fakeDeps, flush, type FakeDeps } from '../testing/fakeBridge';
import { ROUTINES, SINGLE, useIndexPage } from './useIndexPage';

const PCN: Credential = { id: 7, name: 'PCN Seven', api_type: 'Data Source' };
const OTHER_PCN: Credential = { id: 8, name: 'PCN Eight', api_type: 'Data Source' };
const PART_ADD: DataSource = { id: 42, name: 'Part_Add' };
const PART_DELETE: DataSource = { id: 43, name: 'Part_Delete' };

function row(rowId: number, partNo: string): DataRow {
  return {
    row_id: rowId,
    inputs: [{ column_number: 0, name: 'Part_No', type: 'string', required: true, nullable: false, field_value: partNo }],
  };
}

const ROWS = [row(4, 'A-1'), row(5, 'A-2'), row(6, 'A-3')];

/** Plex's answer to a row: its ResultCode and, optionally, a message. */
function answer(input: DataRow, code: unknown, message?: string): SendResult {
  return { input_row: input, sent: true, result: { outputs: { ResultCode: code, ...(message ? { Message: message } : {}) } } };
}

/** Answers each row with the code listed for its Part_No. */
function byPart(codes: Record<string, unknown>) {
  return (input: DataRow) => answer(input, codes[input.inputs![0].field_value!]);
}

function routineOf(steps: { data_source: number; title: string; enabled?: boolean }[]): Routine {
  return {
    id: 3,
    name: 'Morning load',
    description: '',
    routines_remote_id: null,
    routine_list: steps.map((step, index) => ({
      id: 100 + index,
      routine_id: 3,
      order: index + 1,
      data_source: step.data_source,
      title: step.title,
      description: `step ${index + 1}`,
      enabled: step.enabled ?? true,
      expanded: false,
    })),
  };
}

/** A page with PCN and Part_Add chosen and ROWS loaded, every call answered unless a test changes it. */
async function loadedPage(rows: DataRow[] = ROWS, routines: Routine[] = [], overrides: Partial<FakeDeps> = {}) {
  const bridge = createFakeBridge({
    GetCredentialsList: () => [PCN, OTHER_PCN],
    GetDataSourcesForCredential: () => [PART_ADD, PART_DELETE],
    GetRoutineList: () => routines,
    ReadExcelFile: () => rows,
    ReadExcelFileRoutine: () => rows,
    CheckDataRows: () => [],
    SendTransactionToTest: (input) => answer(input, 1),
    SendTransactionToProduction: (input) => answer(input, 1),
  });
  const deps = fakeDeps(bridge, overrides);
  const page = useIndexPage(deps);
  await page.open();
  await page.chooseCredential(PCN);
  await flush();
  page.chooseDataSource(PART_ADD);
  await page.uploadFile();
  return { page, deps, bridge };
}

const sentPartNos = (deps: FakeDeps, method: 'SendTransactionToTest' | 'SendTransactionToProduction') =>
  deps.bridge.argsOf(method).map(([input]) => input.inputs![0].field_value);

describe('choosing what to load', () => {
  it('lists the "Data Source" credentials when it opens; a credential loads its data sources without waiting for them', async () => {
    const bridge = createFakeBridge({
      GetCredentialsList: () => [PCN],
      GetDataSourcesForCredential: () => [PART_ADD],
      GetRoutineList: () => [routineOf([{ data_source: 42, title: 'Add' }])],
    });
    bridge.hold('GetDataSourcesForCredential');
    const deps = fakeDeps(bridge);
    const page = useIndexPage(deps);
    await page.open();
    expect(bridge.argsOf('GetCredentialsList')).toEqual([['Data Source']]);
    expect(page.credentials.value).toEqual([PCN]);

    // The choice completes once the routines are in, while the data sources are still on their way.
    await page.chooseCredential(PCN);
    expect(page.routines.value.map((r) => r.name)).toEqual(['Morning load']);
    expect(page.dataSources.value).toEqual([]);
    const held = await bridge.nextHeld('GetDataSourcesForCredential');
    expect(held.args).toEqual([7]);
    await held.release();
    expect(page.dataSources.value).toEqual([PART_ADD]);

    // Choosing the same credential again changes nothing and calls nothing.
    const before = bridge.calls.length;
    await page.chooseCredential({ ...PCN });
    expect(bridge.calls.length).toBe(before);
  });

  it('drops a data-source list that arrives after another credential was chosen', async () => {
    const bridge = createFakeBridge({
      GetCredentialsList: () => [PCN, OTHER_PCN],
      GetDataSourcesForCredential: (id) => (id === 7 ? [PART_ADD] : [PART_DELETE]),
      GetRoutineList: () => [],
    });
    bridge.hold('GetDataSourcesForCredential');
    const page = useIndexPage(fakeDeps(bridge));
    await page.chooseCredential(PCN);
    await page.chooseCredential(OTHER_PCN);
    const first = await bridge.nextHeld('GetDataSourcesForCredential');
    const second = await bridge.nextHeld('GetDataSourcesForCredential');
    await second.release();
    await first.release();
    expect(page.dataSources.value).toEqual([PART_DELETE]);
  });

  it('keeps a data-source list that arrives after the setup type changed: only another credential drops it', async () => {
    const bridge = createFakeBridge({
      GetCredentialsList: () => [PCN],
      GetDataSourcesForCredential: () => [PART_ADD],
      GetRoutineList: () => [],
    });
    bridge.hold('GetDataSourcesForCredential');
    const page = useIndexPage(fakeDeps(bridge));
    await page.chooseCredential(PCN);
    await page.changeSetupType(ROUTINES);
    await page.changeSetupType(SINGLE);
    await (await bridge.nextHeld('GetDataSourcesForCredential')).release();
    expect(page.dataSources.value).toEqual([PART_ADD]);
  });

  it('a new data source empties the template, the rows and the results and hides the tabs; counts stay', async () => {
    const { page, deps } = await loadedPage();
    deps.bridge.handle('GetDataSourceMetaData', () => ({ ...PART_ADD, inputs: ROWS[0].inputs }));
    await page.loadTemplate();
    page.environment.value = 'false';
    await page.send();
    expect(page.content.value).toBe('tabs');
    expect(page.success.value).toBe(3);

    page.chooseDataSource(PART_DELETE);
    expect(page.template.value).toBeNull();
    expect(page.inputRows.value).toEqual([]);
    expect(page.results.rows).toEqual([]);
    expect(page.results.columns).toEqual([]);
    expect(page.content.value).toBe('card');
    expect(page.success.value).toBe(3);
  });

  it('"Template" fetches the description and shows its tab; the floating "Template" saves it', async () => {
    const { page, deps } = await loadedPage();
    const described: DataSource = { ...PART_ADD, inputs: ROWS[0].inputs };
    deps.bridge.handle('GetDataSourceMetaData', () => described);
    deps.bridge.handle('CreateTemplateExcelFile', () => undefined);
    await page.loadTemplate();
    expect(deps.bridge.argsOf('GetDataSourceMetaData')).toEqual([[7, 42]]);
    expect(page.tab.value).toBe('Template');
    expect(page.showTemplateFab.value).toBe(true);
    await page.saveTemplate();
    expect(deps.bridge.argsOf('CreateTemplateExcelFile')).toEqual([[described]]);
  });

  it.each([
    [
      'a workbook that cannot be read shows the "Upload Template" notification with its cause',
      'ReadExcelFile: getting rows: no sheet named "Upload Template"',
      [
        {
          color: 'red',
          icon: 'warning',
          message: 'Please ensure the excel file has a tab called "Upload Template"',
          caption: 'ReadExcelFile: getting rows: no sheet named "Upload Template"',
        },
      ],
    ],
    ['a cancelled open dialog shows nothing', 'ReadExcelFile: no file selected', []],
  ])('%s and changes nothing', async (_what, error, notes) => {
    const { page, deps } = await loadedPage();
    deps.bridge.handle('ReadExcelFile', () => {
      throw new Error(error);
    });
    await page.uploadFile();
    expect(deps.notes).toEqual(notes);
    expect(page.inputRows.value).toHaveLength(3);
    expect(page.tab.value).toBe('InputData');
  });

  it('offers "Send" only once an environment is chosen, "Test Send" as soon as rows are loaded', async () => {
    const { page } = await loadedPage();
    expect(page.records.value).toBe(3);
    expect(page.showTestSend.value).toBe(true);
    expect(page.showSend.value).toBe(false);
    page.environment.value = 'true';
    expect(page.showSend.value).toBe(true);
  });
});

describe('sending a workbook', () => {
  it('"Test Send" sends only the first row, to Test, even with Production chosen; the counts stay', async () => {
    const { page, deps } = await loadedPage();
    page.environment.value = 'true';
    await page.testSend();
    expect(sentPartNos(deps, 'SendTransactionToTest')).toEqual(['A-1']);
    expect(deps.bridge.argsOf('SendTransactionToTest')[0].slice(1)).toEqual([PCN, PART_ADD]);
    expect(deps.bridge.argsOf('SendTransactionToProduction')).toEqual([]);
    expect(deps.questions).toEqual([]);
    expect([page.records.value, page.success.value, page.errors.value]).toEqual([3, 0, 0]);
    expect(page.results.rows.map((r) => r.row_id)).toEqual([4]);
    expect(page.tab.value).toBe('Result');
  });

  it('three rows to Test, the second with ResultCode 0: Records 3, Success 2, Errors 1, results in sending order', async () => {
    const { page, deps } = await loadedPage();
    deps.bridge.handle('SendTransactionToTest', byPart({ 'A-1': 1, 'A-2': 0, 'A-3': '1' }));
    page.environment.value = 'false';
    await page.send();
    expect([page.records.value, page.success.value, page.errors.value]).toEqual([3, 2, 1]);
    expect(page.results.rows.map((r) => [r.row_id, r.ResultCode])).toEqual([[4, 1], [5, 0], [6, '1']]);
    expect(page.sending.value).toBe(false);
    expect(page.progress.value).toEqual({ done: 1, success: 2 / 3, errors: 1 / 3 });
    expect(page.showDownloadFab.value).toBe(true);
  });

  it.each([
    ['Test', 'false', 'SendTransactionToTest', [3, 0]],
    ['Production', 'true', 'SendTransactionToProduction', [0, 3]],
  ] as const)('"success" in a ResultCode 0 answer counts under %s as %j (success, errors)', async (_env, value, method, counts) => {
    const { page, deps } = await loadedPage();
    // Both methods take the same arguments; the union of the two confuses the handler's type only.
    deps.bridge.handle(method as 'SendTransactionToTest', (input) => answer(input, 0, 'Completed with success'));
    page.environment.value = value;
    await page.send();
    expect(sentPartNos(deps, method)).toEqual(['A-1', 'A-2', 'A-3']);
    expect([page.success.value, page.errors.value]).toEqual(counts);
  });

  it('asks before sending to Production; "OK" sends every row there', async () => {
    const { page, deps } = await loadedPage();
    page.environment.value = 'true';
    await page.send();
    expect(deps.questions).toEqual([
      {
        title: 'Confirm Production Push',
        message: 'Send 3 rows of Part_Add to PRODUCTION with PCN Seven?',
        okColor: 'negative',
        cancelColor: 'grey-7',
      },
    ]);
    expect(sentPartNos(deps, 'SendTransactionToProduction')).toEqual(['A-1', 'A-2', 'A-3']);
    expect(deps.bridge.argsOf('SendTransactionToTest')).toEqual([]);
  });

  it('cancelling the Production question sends nothing and keeps the results and counts of the send before', async () => {
    const { page, deps } = await loadedPage();
    deps.bridge.handle('SendTransactionToTest', byPart({ 'A-1': 1, 'A-2': 0, 'A-3': 1 }));
    page.environment.value = 'false';
    await page.send();
    page.environment.value = 'true';
    deps.answers.push(false);
    await page.send();
    expect(deps.bridge.argsOf('SendTransactionToProduction')).toEqual([]);
    expect(page.results.rows.map((r) => r.row_id)).toEqual([4, 5, 6]);
    expect([page.success.value, page.errors.value]).toEqual([2, 1]);
    expect(page.hasResults.value).toBe(true);
    expect(page.tab.value).toBe('Result');
    expect(page.sending.value).toBe(false);
  });

  it('"Cancel" lets the row in flight finish and count, sends no further row, and says "Push Stopped" once', async () => {
    const { page, deps } = await loadedPage();
    deps.bridge.hold('SendTransactionToTest');
    page.environment.value = 'false';
    const sending = page.send();
    await (await deps.bridge.nextHeld('SendTransactionToTest')).release();
    const second = await deps.bridge.nextHeld('SendTransactionToTest');
    expect(page.sending.value).toBe(true);
    expect(page.showSend.value).toBe(false);
    page.cancel();
    page.cancel();
    await second.release(answer(ROWS[1], 0));
    await sending;
    expect(sentPartNos(deps, 'SendTransactionToTest')).toEqual(['A-1', 'A-2']);
    expect([page.success.value, page.errors.value]).toEqual([1, 1]);
    expect(page.results.rows).toHaveLength(2);
    expect(deps.notes).toEqual([{ color: 'blue', icon: 'info', message: 'Push Stopped' }]);
    expect(page.sending.value).toBe(false);

    // The stop was used up: the next send goes through every row.
    deps.bridge.unhold('SendTransactionToTest');
    await page.send();
    expect([page.success.value, page.errors.value]).toEqual([3, 0]);
  });

  it('leaving the page ends its send before the next row and closes its run stopped', async () => {
    const scope = effectScope();
    const { page, deps } = await scope.run(() => loadedPage())!;
    deps.bridge.hold('SendTransactionToProduction');
    page.environment.value = 'true';
    const sending = page.send();
    const first = await deps.bridge.nextHeld('SendTransactionToProduction');
    scope.stop();
    await first.release();
    await sending;
    expect(sentPartNos(deps, 'SendTransactionToProduction')).toEqual(['A-1']);
    expect(deps.bridge.argsOf('CloseRun')).toEqual([[1, true]]);
    expect(page.sending.value).toBe(false);
  });

  it('a row call that fails outright ends the send and the sending state', async () => {
    const { page, deps } = await loadedPage();
    deps.bridge.handle('SendTransactionToTest', (input) => {
      if (input.row_id === 5) throw new Error('connection to the back end lost');
      return answer(input, 1);
    });
    page.environment.value = 'false';
    await page.send();
    expect(sentPartNos(deps, 'SendTransactionToTest')).toEqual(['A-1', 'A-2']);
    expect(page.sending.value).toBe(false);
    expect([page.success.value, page.errors.value]).toEqual([1, 0]);
    expect(deps.failures).toEqual(['connection to the back end lost']);
  });

  it('a row the journal cannot put on record stops the send, says why in red and closes the run stopped', async () => {
    const { page, deps } = await loadedPage();
    const refusal = 'The load journal cannot be written (BeginRow: appending to x: No space left on device): nothing more was sent.';
    deps.bridge.handle('SendTransactionToTest', (input) => {
      if (input.row_id === 5) throw new Error(refusal);
      return answer(input, 1);
    });
    page.environment.value = 'false';
    await page.send();
    expect(sentPartNos(deps, 'SendTransactionToTest')).toEqual(['A-1', 'A-2']);
    expect(page.sending.value).toBe(false);
    expect(deps.notes).toEqual([{ color: 'red', icon: 'warning', message: refusal }]);
    expect(deps.bridge.argsOf('CloseRun')).toEqual([[1, true]]);

    // "Test Send" says so too.
    deps.notes.length = 0;
    deps.bridge.handle('SendTransactionToTest', () => {
      throw new Error(refusal);
    });
    await page.testSend();
    expect(deps.notes).toEqual([{ color: 'red', icon: 'warning', message: refusal }]);
  });

  it('a null result is neither counted nor shown; the rows after it are still sent', async () => {
    const { page, deps } = await loadedPage();
    deps.bridge.handle('SendTransactionToTest', (input) => (input.row_id === 5 ? null : answer(input, 1)));
    page.environment.value = 'false';
    await page.send();
    expect([page.success.value, page.errors.value]).toEqual([2, 0]);
    expect(page.results.rows.map((r) => r.row_id)).toEqual([4, 6]);
  });

  it.each([
    ['another data source', (page: ReturnType<typeof useIndexPage>) => page.chooseDataSource(PART_DELETE)],
    ['another credential', (page: ReturnType<typeof useIndexPage>) => void page.chooseCredential(OTHER_PCN)],
    ['the Routines setup type', (page: ReturnType<typeof useIndexPage>) => void page.changeSetupType(ROUTINES)],
  ])('choosing %s during a send is refused: the send goes on with what it started with', async (_what, change) => {
    const { page, deps } = await loadedPage();
    deps.bridge.hold('SendTransactionToTest');
    page.environment.value = 'false';
    const sending = page.send();
    await (await deps.bridge.nextHeld('SendTransactionToTest')).release();
    change(page);
    deps.bridge.unhold('SendTransactionToTest');
    await (await deps.bridge.nextHeld('SendTransactionToTest')).release();
    await sending;
    await flush();
    expect(sentPartNos(deps, 'SendTransactionToTest')).toEqual(['A-1', 'A-2', 'A-3']);
    expect([page.credential.value, page.dataSource.value, page.setupType.value]).toEqual([PCN, PART_ADD, SINGLE]);
    expect(page.results.rows.map((r) => r.row_id)).toEqual([4, 5, 6]);
    expect(page.sending.value).toBe(false);
    expect(deps.notes.map((note) => note.message)).toEqual(['Sent 3 rows to Test: 3 succeeded, 0 failed']);
  });

  it('sends to the environment chosen when the send started, even if the choice changes during it', async () => {
    const { page, deps } = await loadedPage();
    deps.bridge.hold('SendTransactionToTest');
    page.environment.value = 'false';
    const sending = page.send();
    const first = await deps.bridge.nextHeld('SendTransactionToTest');
    page.environment.value = 'true';
    deps.bridge.unhold('SendTransactionToTest');
    await first.release();
    await sending;
    expect(sentPartNos(deps, 'SendTransactionToTest')).toEqual(['A-1', 'A-2', 'A-3']);
    expect(deps.bridge.argsOf('SendTransactionToProduction')).toEqual([]);
  });

  it('"Download" saves the result columns and rows as they are shown', async () => {
    const { page, deps } = await loadedPage();
    deps.bridge.handle('GenerateResultExcelFile', () => undefined);
    page.environment.value = 'false';
    await page.send();
    await page.download();
    const [[columns, rows]] = deps.bridge.argsOf('GenerateResultExcelFile');
    // The page's columns, then what became of each row.
    expect(columns).toEqual(['row_id', 'Part_No', 'ResultCode', 'sent', 'transactionNo', 'rows', 'errors', 'outcome']);
    expect(rows.map((r) => [r.Part_No, r.outcome])).toEqual([['A-1', 'Success'], ['A-2', 'Success'], ['A-3', 'Success']]);
  });
});

describe('routine mode', () => {
  const ROUTINE = routineOf([
    { data_source: 42, title: 'Add parts' },
    { data_source: 43, title: 'Delete parts' },
    { data_source: 44, title: 'Not listed', enabled: false },
  ]);

  /** Routines mode with ROUTINE chosen and every step's workbook read. */
  async function routinePage() {
    const ctx = await loadedPage(ROWS, [ROUTINE]);
    const { page } = ctx;
    await page.changeSetupType(ROUTINES);
    expect(page.inputRows.value).toEqual([]);
    expect(ctx.deps.bridge.argsOf('GetRoutineList')).toEqual([[7], [7]]);
    page.chooseRoutine(page.routines.value[0]);
    for (const step of page.routine.value!.steps) await page.openStepFile(step);
    return { ...ctx, steps: page.routine.value!.steps };
  }

  it('each step reads its own workbook; sending goes through the steps in order with their own data source', async () => {
    const { page, deps, steps } = await routinePage();
    expect(deps.bridge.argsOf('ReadExcelFileRoutine')).toEqual([[PCN, 42], [PCN, 43], [PCN, 44]]);
    expect(steps.map((s) => [s.loaded, s.records])).toEqual([[true, 3], [true, 3], [true, 3]]);
    expect(page.content.value).toBe('routine');
    expect(page.showSummary.value).toBe(false);
    expect(page.showUploadFab.value).toBe(false);

    deps.bridge.handle('SendTransactionToTest', byPart({ 'A-1': 1, 'A-2': 0, 'A-3': 1 }));
    page.environment.value = 'false';
    await page.send();
    const targets = deps.bridge.argsOf('SendTransactionToTest').map(([, , source]) => source);
    expect(targets).toEqual([
      ...Array(3).fill({ id: 42, name: 'Add parts' }),
      ...Array(3).fill({ id: 43, name: 'Delete parts' }),
      ...Array(3).fill({ id: 44, name: 'Not listed' }),
    ]);
    expect(steps.map((s) => [s.success, s.errors])).toEqual([[2, 1], [2, 1], [2, 1]]);
  });

  it('sending twice appends the results of each step while the counts restart', async () => {
    const { page, steps } = await routinePage();
    page.environment.value = 'false';
    await page.send();
    await page.send();
    expect(steps[0].results.rows.map((r) => r.row_id)).toEqual([4, 5, 6, 4, 5, 6]);
    expect(steps.map((s) => [s.records, s.success, s.errors])).toEqual([[3, 3, 0], [3, 3, 0], [3, 3, 0]]);
  });

  it('Production asks first, sends there and counts by the lenient rule', async () => {
    const { page, deps, steps } = await routinePage();
    deps.bridge.handle('SendTransactionToProduction', (input) => answer(input, 0, 'success'));
    page.environment.value = 'true';
    deps.answers.push(false);
    await page.send();
    expect(deps.bridge.argsOf('SendTransactionToProduction')).toEqual([]);
    await page.send();
    expect(deps.questions).toHaveLength(2);
    expect(deps.bridge.argsOf('SendTransactionToProduction')).toHaveLength(9);
    expect(steps.map((s) => [s.success, s.errors])).toEqual([[3, 0], [3, 0], [3, 0]]);
  });

  it('"Cancel" during the second step leaves the later steps unsent and at 0', async () => {
    const { page, deps, steps } = await routinePage();
    page.environment.value = 'false';
    deps.bridge.hold('SendTransactionToTest');
    const sending = page.send();
    for (let i = 0; i < 4; i++) await (await deps.bridge.nextHeld('SendTransactionToTest')).release();
    const inFlight = await deps.bridge.nextHeld('SendTransactionToTest');
    page.cancel();
    await inFlight.release();
    await sending;
    expect(steps.map((s) => [s.success, s.errors])).toEqual([[3, 0], [2, 0], [0, 0]]);
    expect(steps.map((s) => s.results.rows.length)).toEqual([3, 2, 0]);
    expect(deps.notes.map((n) => n.message)).toEqual(['Push Stopped']);
    expect(page.sending.value).toBe(false);
  });

  it('a step without a workbook is skipped; a step keeps its rows and results when its routine is chosen again', async () => {
    const ctx = await loadedPage(ROWS, [ROUTINE]);
    const { page, deps } = ctx;
    await page.changeSetupType(ROUTINES);
    page.chooseRoutine(page.routines.value[0]);
    const [first, second] = page.routine.value!.steps;
    await page.openStepFile(second);
    page.toggleStep(second);
    page.environment.value = 'false';
    await page.send();
    expect(deps.bridge.argsOf('SendTransactionToTest').map(([, , s]) => s.id)).toEqual([43, 43, 43]);
    expect(first.loaded).toBe(false);

    page.chooseRoutine(null);
    expect(page.content.value).toBe('card');
    page.chooseRoutine(page.routines.value[0]);
    const again = page.routine.value!.steps[1];
    expect([again.records, again.success, again.expanded, again.results.rows.length]).toEqual([3, 3, true, 3]);

    // A page reset brings the routines back fresh.
    await page.changeSetupType(SINGLE);
    await page.changeSetupType(ROUTINES);
    expect(page.routine.value).toBeNull();
    expect(page.routines.value[0].steps[1].records).toBe(0);
  });

  it('"Template" of a step saves the description of its data source; "Download Results" saves its table', async () => {
    const { page, deps, steps } = await routinePage();
    const described: DataSource = { ...PART_DELETE, inputs: ROWS[0].inputs };
    deps.bridge.handle('GetDataSourceMetaData', () => described);
    deps.bridge.handle('CreateTemplateExcelFile', () => undefined);
    deps.bridge.handle('GenerateResultExcelFile', () => undefined);
    await page.stepTemplate(steps[1]);
    await flush();
    expect(deps.bridge.argsOf('GetDataSourceMetaData')).toEqual([[7, 43]]);
    expect(deps.bridge.argsOf('CreateTemplateExcelFile')).toEqual([[described]]);

    page.environment.value = 'false';
    await page.send();
    await page.downloadStep(steps[1]);
    const [[columns, rows]] = deps.bridge.argsOf('GenerateResultExcelFile');
    expect(columns[0]).toBe('row_id');
    expect(rows).toHaveLength(3);
  });

  it('the routine cannot be cleared during its send, and the send goes on', async () => {
    const { page, deps } = await routinePage();
    const picked = page.routine.value;
    const all = picked!.steps.reduce((sum, step) => sum + step.inputRows.length, 0);
    deps.bridge.hold('SendTransactionToTest');
    page.environment.value = 'false';
    const sending = page.send();
    const first = await deps.bridge.nextHeld('SendTransactionToTest');
    page.chooseRoutine(null);
    expect(page.routine.value).toBe(picked);
    deps.bridge.unhold('SendTransactionToTest');
    await first.release();
    await sending;
    expect(deps.bridge.argsOf('SendTransactionToTest')).toHaveLength(all);
    expect(page.sending.value).toBe(false);
  });
});

describe('pre-send check, skipping rows with errors, and the pace of a send', () => {
  const FIVE = [row(4, 'A-1'), row(5, 'A-2'), row(6, 'A-3'), row(7, 'A-4'), row(8, 'A-5')];
  const FINDINGS: RowFinding[] = [
    { row_id: 5, field: 'Part_No', severity: 'error', message: 'This field is required and the cell is empty.' },
    { row_id: 7, field: '', severity: 'error', message: 'This is the template\'s "Type: …" row, not data.' },
    { row_id: 8, field: 'Part_No', severity: 'warning', message: 'Something odd.' },
  ];

  async function checkedPage(overrides: Partial<FakeDeps> = {}) {
    const ctx = await loadedPage(FIVE, [], overrides);
    ctx.deps.bridge.handle('CheckDataRows', () => FINDINGS);
    await ctx.page.uploadFile();
    await vi.waitFor(() => expect(ctx.page.check.value.state).toBe('done'));
    return ctx;
  }

  it('checks every workbook it reads and holds the findings by row and field', async () => {
    const { page, deps } = await checkedPage();
    expect(deps.bridge.argsOf('CheckDataRows').at(-1)).toEqual([FIVE]);
    const check = page.check.value;
    expect([check.state, check.errorRows, check.warningRows]).toEqual(['done', 2, 1]);
    expect(check.byRow.get(5)!.fields.get('Part_No')![0].message).toMatch(/required/);
    expect(check.byRow.get(7)!.row).toHaveLength(1);
    // A new data source empties the rows, and their findings with them.
    page.chooseDataSource(PART_DELETE);
    expect(page.check.value.byRow.size).toBe(0);
  });

  it('a check that answers after the rows were replaced is dropped; a failed one leaves the rows unchecked', async () => {
    const { page, deps } = await checkedPage();
    deps.bridge.hold('CheckDataRows');
    await page.uploadFile();
    const late = await deps.bridge.nextHeld('CheckDataRows');
    page.chooseDataSource(PART_DELETE);
    await late.release();
    expect(page.check.value.state).toBe('pending');

    page.chooseDataSource(PART_ADD);
    deps.bridge.unhold('CheckDataRows');
    deps.bridge.handle('CheckDataRows', () => {
      throw new Error('CheckDataRows: broken');
    });
    await page.uploadFile();
    await vi.waitFor(() => expect(page.check.value.state).toBe('failed'));
    expect(page.check.value.error).toBe('CheckDataRows: broken');
    expect(page.inputRows.value).toHaveLength(5);
  });

  it('a plain "Send" still sends every row; with "Skip rows with errors" only the others go, and the counts add up', async () => {
    const { page, deps } = await checkedPage();
    page.environment.value = 'false';
    await page.send();
    expect(sentPartNos(deps, 'SendTransactionToTest')).toEqual(['A-1', 'A-2', 'A-3', 'A-4', 'A-5']);
    expect(page.skipped.value).toBe(0);

    deps.bridge.handle('SendTransactionToTest', byPart({ 'A-1': 1, 'A-3': 0, 'A-5': 1 }));
    page.skipErrors.value = true;
    await page.send();
    expect(sentPartNos(deps, 'SendTransactionToTest').slice(5)).toEqual(['A-1', 'A-3', 'A-5']);
    expect([page.records.value, page.success.value, page.errors.value, page.skipped.value]).toEqual([5, 2, 1, 2]);
    expect(page.success.value + page.errors.value + page.skipped.value).toBe(page.records.value);
    // The rows left out stay in the results, first, as skipped with the check's words, and count as such.
    expect(page.results.rows.map((r) => r.row_id)).toEqual([5, 7, 4, 6, 8]);
    expect(page.results.marks.map((m) => m.outcome)).toEqual(['Skipped', 'Skipped', 'Success', 'Error', 'Success']);
    expect(page.results.marks.slice(0, 2).map((m) => [m.workbookRow, m.reason])).toEqual([
      [6, 'Part_No: This field is required and the cell is empty.'],
      [8, 'This is the template\'s "Type: …" row, not data.'],
    ]);
    expect(page.results.counts).toEqual({ Success: 2, Error: 1, Skipped: 2, Unknown: 0 });
    expect(page.results.counts.Skipped).toBe(page.skipped.value);
    expect(page.results.rows[0]).toEqual({ Part_No: 'A-2', row_id: 5, sent: false });
    // The journal keeps them too, after the rows the run plans to send.
    const [[runId, kept]] = deps.bridge.argsOf('RecordSkippedRows');
    expect(runId).toBe(deps.bridge.argsOf('KeepRunRows').at(-1)![0]);
    expect(kept.map((k) => [k.step, k.row.row_id, k.reason])).toEqual([
      [0, 5, 'Part_No: This field is required and the cell is empty.'],
      [0, 7, 'This is the template\'s "Type: …" row, not data.'],
    ]);
    const order = deps.bridge.calls.map((c) => c.method);
    expect(order.lastIndexOf('KeepRunRows')).toBeLessThan(order.lastIndexOf('RecordSkippedRows'));
    expect(order.lastIndexOf('RecordSkippedRows')).toBeLessThan(order.lastIndexOf('SendTransactionToTest') - 2);
  });

  it('template rows are always left out, listed as skipped "template row", and saved with an outcome column', async () => {
    const template = { ...row(1, 'Type: string') };
    const { page, deps } = await loadedPage([template, row(4, 'A-1')], []);
    deps.bridge.handle('GenerateResultExcelFile', () => undefined);
    page.environment.value = 'false';
    await page.send();
    expect(sentPartNos(deps, 'SendTransactionToTest')).toEqual(['A-1']);
    expect(page.results.marks.map((m) => [m.outcome, m.workbookRow, m.reason])).toEqual([
      ['Skipped', 2, 'template row'],
      ['Success', 5, undefined],
    ]);
    expect(page.skipped.value).toBe(1);
    page.tab.value = 'Result';
    await page.download();
    const [[columns, rows]] = deps.bridge.argsOf('GenerateResultExcelFile');
    expect(columns).toEqual(['row_id', 'Part_No', 'sent', 'transactionNo', 'rows', 'errors', 'ResultCode', 'outcome', 'reason']);
    expect(rows.map((r) => [r.row_id, r.outcome, r.reason])).toEqual([
      [1, 'Skipped', 'template row'],
      [4, 'Success', undefined],
    ]);
    // The table's own rows keep the page's columns only.
    expect(page.results.rows[1]).not.toHaveProperty('outcome');
  });

  it('the production question names the rows with errors, and says they will be skipped when they will', async () => {
    const { page, deps } = await checkedPage();
    page.environment.value = 'true';
    await page.send();
    page.skipErrors.value = true;
    await page.send();
    expect(deps.questions.map((q) => q.message)).toEqual([
      'Send 5 rows of Part_Add to PRODUCTION with PCN Seven? 2 rows have errors that Plex will likely refuse.',
      'Send 3 rows of Part_Add to PRODUCTION with PCN Seven? 2 rows with errors will be skipped.',
    ]);
    expect(deps.questions[0].title).toBe('Confirm Production Push');
  });

  it('shows rows per minute and the time left while sending, and the time taken at the end', async () => {
    let now = 0;
    const { page, deps } = await checkedPage({ now: () => now });
    deps.bridge.hold('SendTransactionToTest');
    page.environment.value = 'false';
    const sending = page.send();
    for (let i = 0; i < 2; i++) {
      const next = await deps.bridge.nextHeld('SendTransactionToTest');
      now += 3_000; // one row every 3 s: 20 a minute
      await next.release();
    }
    expect(page.pace.running).toBe(true);
    expect(page.pace.rowsPerMinute).toBeCloseTo(20);
    expect(page.pace.msLeft).toBeCloseTo(9_000); // 3 rows left
    const third = await deps.bridge.nextHeld('SendTransactionToTest');
    deps.bridge.unhold('SendTransactionToTest');
    now += 1_000; // the last rows answer at once
    await third.release();
    await sending;
    expect(page.pace.running).toBe(false);
    expect(page.pace.tookMs).toBe(7_000);
  });

  it('routine steps are checked when read, skip their rows with errors, and keep their own pace', async () => {
    const routine = routineOf([{ data_source: 42, title: 'Add parts' }, { data_source: 43, title: 'More parts' }]);
    const { page, deps } = await loadedPage(FIVE, [routine]);
    deps.bridge.handle('CheckDataRows', () => FINDINGS);
    await page.changeSetupType(ROUTINES);
    page.chooseRoutine(page.routines.value[0]);
    const steps = page.routine.value!.steps;
    for (const step of steps) await page.openStepFile(step);
    await vi.waitFor(() => expect(steps.map((step) => step.check.errorRows)).toEqual([2, 2]));
    page.environment.value = 'true';
    page.skipErrors.value = true;
    await page.send();
    expect(deps.questions.at(-1)!.message).toBe('Send 6 rows of Morning load to PRODUCTION with PCN Seven? 4 rows with errors will be skipped.');
    expect(sentPartNos(deps, 'SendTransactionToProduction')).toEqual(['A-1', 'A-3', 'A-5', 'A-1', 'A-3', 'A-5']);
    expect(steps.map((step) => [step.success, step.errors, step.skipped])).toEqual([[3, 0, 2], [3, 0, 2]]);
    // Each step lists its rows left out before the ones it sent, and the journal keeps them under their steps.
    expect(steps.map((step) => step.results.marks.map((m) => m.outcome))).toEqual([
      ['Skipped', 'Skipped', 'Success', 'Success', 'Success'],
      ['Skipped', 'Skipped', 'Success', 'Success', 'Success'],
    ]);
    expect(steps.map((step) => step.results.counts.Skipped)).toEqual(steps.map((step) => step.skipped));
    const [[, kept]] = deps.bridge.argsOf('RecordSkippedRows');
    expect(kept.map((k) => [k.step, k.row.row_id])).toEqual([[1, 5], [1, 7], [2, 5], [2, 7]]);
    expect(steps.every((step) => step.pace !== null && !step.pace.running && step.pace.tookMs !== null)).toBe(true);
  });
});

describe('load journal', () => {
  const methods = (deps: FakeDeps) => deps.bridge.calls.map((c) => c.method).filter((m) => !m.startsWith('Get') && !m.startsWith('Read'));

  it('a send is one run: opened with what is sent before the first row, closed after the last; "Cancel" closes it stopped', async () => {
    const { page, deps } = await loadedPage();
    page.environment.value = 'true';
    await page.send();
    expect(deps.bridge.argsOf('OpenRun')).toEqual([
      [{ kind: 'data source', credential_key: 7, production: true, data_source_id: 42, data_source_name: 'Part_Add', row_count: 3 }],
    ]);
    expect(methods(deps)).toEqual(['OpenRun', 'KeepRunRows', ...Array(3).fill('SendTransactionToProduction'), 'CloseRun']);
    expect(deps.bridge.argsOf('CloseRun')).toEqual([[1, false]]);

    deps.bridge.hold('SendTransactionToProduction');
    const sending = page.send();
    await (await deps.bridge.nextHeld('SendTransactionToProduction')).release();
    page.cancel();
    await (await deps.bridge.nextHeld('SendTransactionToProduction')).release();
    await sending;
    expect(deps.bridge.argsOf('CloseRun')).toEqual([[1, false], [2, true]]);
  });

  it('"Test Send" is a run of its own kind, to Test', async () => {
    const { page, deps } = await loadedPage();
    page.environment.value = 'true';
    await page.testSend();
    expect(deps.bridge.argsOf('OpenRun')[0][0]).toMatchObject({ kind: 'test send', production: false, row_count: 1 });
    expect(deps.bridge.argsOf('CloseRun')).toEqual([[1, false]]);
  });

  it('a run that cannot be opened is only logged: every row is still sent', async () => {
    const { page, deps } = await loadedPage();
    deps.bridge.handle('OpenRun', () => {
      throw new Error('OpenRun: database is locked');
    });
    page.environment.value = 'false';
    await page.send();
    expect(sentPartNos(deps, 'SendTransactionToTest')).toEqual(['A-1', 'A-2', 'A-3']);
    expect(deps.bridge.argsOf('CloseRun')).toEqual([]);
    expect(deps.failures).toEqual(['OpenRun: database is locked']);
  });

  it('a routine run lists its steps and names the step before its rows', async () => {
    const routine = routineOf([
      { data_source: 42, title: 'Add parts' },
      { data_source: 43, title: 'Delete parts' },
    ]);
    const { page, deps } = await loadedPage(ROWS, [routine]);
    await page.changeSetupType(ROUTINES);
    page.chooseRoutine(page.routines.value[0]);
    await page.openStepFile(page.routine.value!.steps[1]);
    page.environment.value = 'false';
    await page.send();
    expect(deps.bridge.argsOf('OpenRun')[0][0]).toEqual({
      kind: 'routine',
      credential_key: 7,
      production: false,
      routine_id: 3,
      routine_name: 'Morning load',
      steps: [
        { order: 1, title: 'Add parts', data_source: 42, row_count: 0 },
        { order: 2, title: 'Delete parts', data_source: 43, row_count: 3 },
      ],
      row_count: 3,
    });
    expect(methods(deps)).toEqual(['OpenRun', 'KeepRunRows', 'SetRunStep', ...Array(3).fill('SendTransactionToTest'), 'CloseRun']);
    expect(deps.bridge.argsOf('SetRunStep')).toEqual([[1, 2]]);
    // The rows are kept with their step and data source, so that the run can be resumed without the page.
    expect(deps.bridge.argsOf('KeepRunRows')).toEqual([
      [1, ROWS.map((planned) => ({ position: 0, step: 2, data_source_id: 43, data_source_name: 'Delete parts', row: planned }))],
    ]);
  });

  it('a run keeps the rows it is to send before the first leaves, without those skipped for errors', async () => {
    const { page, deps } = await loadedPage();
    page.environment.value = 'false';
    await page.send();
    expect(methods(deps).slice(0, 3)).toEqual(['OpenRun', 'KeepRunRows', 'SendTransactionToTest']);
    expect(deps.bridge.argsOf('KeepRunRows')).toEqual([
      [1, ROWS.map((planned) => ({ position: 0, step: 0, data_source_id: 42, data_source_name: 'Part_Add', row: planned }))],
    ]);
  });

  it('rows that cannot be kept are only logged: every row is still sent', async () => {
    const { page, deps } = await loadedPage();
    deps.bridge.handle('KeepRunRows', () => {
      throw new Error('KeepRunRows: disk full');
    });
    page.environment.value = 'false';
    await page.send();
    expect(sentPartNos(deps, 'SendTransactionToTest')).toEqual(['A-1', 'A-2', 'A-3']);
    expect(deps.bridge.argsOf('CloseRun')).toEqual([[1, false]]);
    expect(deps.failures).toEqual(['KeepRunRows: disk full']);
  });
});

describe('how a send ends', () => {
  it('a "Test Send" whose call fails closes its run stopped, and shows no result', async () => {
    const { page, deps } = await loadedPage();
    deps.bridge.handle('SendTransactionToTest', () => {
      throw new Error('SendTransactionToTest: connection refused');
    });
    await page.testSend();
    expect(deps.bridge.argsOf('OpenRun')[0][0]).toMatchObject({ kind: 'test send' });
    expect(deps.bridge.argsOf('CloseRun')).toEqual([[1, true]]);
    expect(page.results.rows).toEqual([]);
    expect(deps.failures).toEqual(['SendTransactionToTest: connection refused']);
  });

  // The display catches up on a timer; a send that ends before the timer fires still shows its last counts.
  const never = () => new Promise<void>(() => {});

  it('a send shows its final counts when it ends, though no paced redraw ever came', async () => {
    const { page, deps } = await loadedPage(ROWS, [], { wait: never });
    deps.bridge.handle('SendTransactionToTest', byPart({ 'A-1': 1, 'A-2': 0, 'A-3': 1 }));
    page.environment.value = 'false';
    await page.send();
    expect([page.records.value, page.success.value, page.errors.value]).toEqual([3, 2, 1]);
    expect(page.results.rows.map((r) => r.row_id)).toEqual([4, 5, 6]);
    expect(page.sending.value).toBe(false);
  });

  it('a routine send shows every step\'s final counts when it ends, though no paced redraw ever came', async () => {
    const routine = routineOf([
      { data_source: 42, title: 'Add parts' },
      { data_source: 43, title: 'Delete parts' },
    ]);
    const { page, deps } = await loadedPage(ROWS, [routine], { wait: never });
    await page.changeSetupType(ROUTINES);
    page.chooseRoutine(page.routines.value[0]);
    const steps = page.routine.value!.steps;
    for (const step of steps) await page.openStepFile(step);
    deps.bridge.handle('SendTransactionToTest', byPart({ 'A-1': 1, 'A-2': 0, 'A-3': 1 }));
    page.environment.value = 'false';
    await page.send();
    expect(steps.map((s) => [s.records, s.success, s.errors])).toEqual([[3, 2, 1], [3, 2, 1]]);
    expect(page.sending.value).toBe(false);
  });
});

describe('lanes', () => {
  const EIGHT = Array.from({ length: 8 }, (_, i) => row(i + 1, `L-${i + 1}`));
  const inFlight = (deps: FakeDeps, released: number) => deps.bridge.argsOf('SendTransactionToTest').length - released;

  it('sends over the lanes chosen: results in row order whatever the answer order, counts as answers come', async () => {
    const { page, deps } = await loadedPage(EIGHT);
    deps.bridge.handle('SendTransactionToTest', (input) => answer(input, input.row_id === 3 ? 0 : 1));
    expect(page.lanes.value).toBe(1);
    page.lanes.value = 4;
    page.environment.value = 'false';
    deps.bridge.hold('SendTransactionToTest');
    const sending = page.send();
    const first = [];
    for (let i = 0; i < 4; i++) first.push(await deps.bridge.nextHeld('SendTransactionToTest'));
    await flush();
    expect(inFlight(deps, 0)).toBe(4);

    await first[3].release();
    await first[2].release();
    await flush();
    expect([page.success.value, page.errors.value]).toEqual([1, 1]);
    expect(page.results.rows).toEqual([]);
    await first[0].release();
    await first[1].release();
    deps.bridge.unhold('SendTransactionToTest');
    for (let i = 0; i < 4; i++) await (await deps.bridge.nextHeld('SendTransactionToTest')).release();
    await sending;

    expect(page.results.rows.map((r) => r.row_id)).toEqual([1, 2, 3, 4, 5, 6, 7, 8]);
    expect([page.success.value, page.errors.value]).toEqual([7, 1]);
    expect(sentPartNos(deps, 'SendTransactionToTest')).toEqual(EIGHT.map((r) => r.inputs![0].field_value));
    expect(page.sending.value).toBe(false);
  });

  it('a refusal for load reported by the back end halves the lanes of the running send; the page stops listening when it goes', async () => {
    const scope = effectScope();
    const { page, deps } = await scope.run(() => loadedPage(EIGHT))!;
    expect(deps.bridge.subscriberCount('PlexThrottled')).toBe(1);
    page.lanes.value = 4;
    page.environment.value = 'false';
    deps.bridge.hold('SendTransactionToTest');
    const sending = page.send();
    const first = [];
    for (let i = 0; i < 4; i++) first.push(await deps.bridge.nextHeld('SendTransactionToTest'));
    deps.bridge.emit('PlexThrottled', { status: 429, retry_after_ms: 0 });
    // Two lanes now: the freed lanes stay idle until fewer than two rows are in flight.
    await first[0].release();
    await first[1].release();
    expect(inFlight(deps, 2)).toBe(2);
    await first[2].release();
    await flush();
    expect(inFlight(deps, 3)).toBe(2);
    await first[3].release();
    for (let i = 0; i < 4; i++) await (await deps.bridge.nextHeld('SendTransactionToTest')).release();
    await sending;
    expect(page.results.rows.map((r) => r.row_id)).toEqual([1, 2, 3, 4, 5, 6, 7, 8]);
    scope.stop();
    expect(deps.bridge.subscriberCount('PlexThrottled')).toBe(0);
  });

  it('a routine step starts only when every row of the step before is answered', async () => {
    const routine = routineOf([
      { data_source: 42, title: 'Add parts' },
      { data_source: 43, title: 'Delete parts' },
    ]);
    const { page, deps } = await loadedPage(ROWS, [routine]);
    await page.changeSetupType(ROUTINES);
    page.chooseRoutine(page.routines.value[0]);
    for (const step of page.routine.value!.steps) await page.openStepFile(step);
    page.lanes.value = 2;
    page.environment.value = 'false';
    deps.bridge.hold('SendTransactionToTest');
    const sending = page.send();
    const [a, b] = [await deps.bridge.nextHeld('SendTransactionToTest'), await deps.bridge.nextHeld('SendTransactionToTest')];
    await a.release();
    const c = await deps.bridge.nextHeld('SendTransactionToTest');
    await c.release();
    await flush();
    // Row 2 of the first step is still in flight: nothing of the second step has gone.
    expect(deps.bridge.argsOf('SendTransactionToTest').map(([, , s]) => s.id)).toEqual([42, 42, 42]);
    await b.release();
    for (let i = 0; i < 3; i++) await (await deps.bridge.nextHeld('SendTransactionToTest')).release();
    await sending;
    const steps = page.routine.value!.steps;
    expect(steps.map((s) => s.results.rows.map((r) => r.row_id))).toEqual([[4, 5, 6], [4, 5, 6]]);
    expect(deps.bridge.argsOf('SendTransactionToTest').map(([, , s]) => s.id)).toEqual([42, 42, 42, 43, 43, 43]);
  });
});
