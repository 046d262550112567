import { describe, expect, it } from 'vitest';
import type { Credential, DataRow, PlannedRow, ResumeOffer, RunSummary, SendResult } from '../../bridge/api';
import { createFakeBridge, fakeDeps } from '../../testing/fakeBridge';
import { canResume, pairCounts, useRunResume } from './runResume';

const PCN: Credential = { id: 7, name: 'PCN Seven', user_name: 'u', password: 'p', api_type: 'Data Source' } as Credential;

function run(overrides: Partial<RunSummary> = {}): RunSummary {
  return {
    run_id: 5, kind: 'data source', state: 'stopped', started_at: 1, ended_at: 2, credential_key: 7,
    credential_name: 'PCN Seven', colo_name: '', environment: 'Test', data_source_id: 42, data_source_name: 'Part_Add',
    routine_id: 0, routine_name: '', steps: null, standard_object: '', workbook_file: 'parts.xlsx', row_count: 4,
    success_count: 1, error_count: 0, unknown_count: 1, recorded_count: 2, started_from: 'window', resumes_run: 0,
    resumed_by: 0, skipped_count: 0, ...overrides,
  };
}

function row(rowId: number): DataRow {
  return { row_id: rowId, inputs: [{ column_number: 0, name: 'Part_No', type: 'string', required: true, nullable: false, field_value: `A-${rowId}` }] };
}

function planned(rowId: number, step = 0, source = 42): PlannedRow {
  return { position: rowId, step, data_source_id: source, data_source_name: `DS ${source}`, row: row(rowId) };
}

const answered = (input: DataRow): SendResult => ({ input_row: input, sent: true, result: { outputs: { ResultCode: 1 } } });

/** A stopped run of four rows: row 1 answered, row 2 of unknown outcome, rows 3 and 4 never sent. */
function setup(original: RunSummary = run(), unknown: PlannedRow[] = [planned(2)]) {
  const offer: ResumeOffer = { run: original, to_send_count: 2, unknown };
  const searches: number[] = [];
  const bridge = createFakeBridge({
    GetRunResume: () => offer,
    ResumeRun: (_id, includeUnknown) => ({
      run_id: 9,
      original,
      rows: includeUnknown ? [...unknown, planned(3), planned(4)] : [planned(3), planned(4)],
      credential: PCN,
    }),
    SendTransactionToTest: answered,
    SendTransactionToProduction: answered,
  });
  const deps = fakeDeps(bridge);
  const resume = useRunResume(deps, async () => {
    searches.push(1);
  });
  return { bridge, deps, resume, searches };
}

const sentRowIds = (rows: [DataRow, ...unknown[]][]) => rows.map(([input]) => input.row_id);

describe('resuming a run from the history', () => {
  it.each([
    [run(), true],
    [run({ state: 'interrupted' }), true],
    [run({ state: 'finished' }), false],
    [run({ state: 'running' }), false],
    [run({ resumed_by: 8 }), false],
  ])('offers "Resume" only on a stopped or interrupted run not yet resumed (%#)', (summary, offered) => {
    expect(canResume(summary)).toBe(offered);
  });

  it.each([
    [false, [3, 4]],
    [true, [2, 3, 4]],
  ])('lists the unknown rows first; with the box ticked %s it sends rows %j in order, then closes the run finished', async (include, rows) => {
    const { bridge, deps, resume, searches } = setup();
    await resume.ask(run());
    expect(resume.dialogOpen.value).toBe(true);
    expect(resume.offer.value?.unknown?.map((p) => p.row.row_id)).toEqual([2]);
    expect(bridge.argsOf('ResumeRun')).toEqual([]);
    resume.includeUnknown.value = include;
    await resume.start();
    expect(bridge.argsOf('ResumeRun')).toEqual([[5, include]]);
    expect(sentRowIds(bridge.argsOf('SendTransactionToTest'))).toEqual(rows);
    expect(bridge.argsOf('SendTransactionToTest')[0].slice(1)).toEqual([PCN, { id: 42, name: 'DS 42' }]);
    expect(bridge.argsOf('CloseRun')).toEqual([[9, false]]);
    expect(deps.notes.at(-1)).toMatchObject({ color: 'green', message: 'Run 5 resumed as run 9' });
    expect(searches).toEqual([1]);
    expect(deps.questions).toEqual([]);
  });

  it('goes straight on when no row is of unknown outcome, and cancelling the dialog sends nothing', async () => {
    const straight = setup(run(), []);
    // As the back end sends them: empty lists as null.
    straight.bridge.handle('GetRunResume', () => ({ run: run(), to_send_count: 2, unknown: null }));
    await straight.resume.ask(run());
    expect(straight.resume.dialogOpen.value).toBe(false);
    expect(sentRowIds(straight.bridge.argsOf('SendTransactionToTest'))).toEqual([3, 4]);

    const nothingLeft = setup(run(), []);
    nothingLeft.bridge.handle('ResumeRun', () => ({ run_id: 9, original: run(), rows: null, credential: PCN }));
    await nothingLeft.resume.ask(run());
    expect(nothingLeft.bridge.argsOf('CloseRun')).toEqual([[9, false]]);

    const cancelled = setup();
    await cancelled.resume.ask(run());
    cancelled.resume.cancel();
    await cancelled.resume.start();
    expect(cancelled.bridge.argsOf('ResumeRun')).toEqual([]);
  });

  it('asks the production question for a production run; "Cancel" opens no run', async () => {
    const original = run({ environment: 'Production' });
    const { bridge, deps, resume } = setup(original, []);
    deps.answers.push(false);
    await resume.ask(original);
    expect(deps.questions.map((question) => question.message)).toEqual([
      expect.stringMatching(/^Send \d+ rows? of .+ to PRODUCTION with .+\?$/),
    ]);
    expect(bridge.argsOf('ResumeRun')).toEqual([]);

    await resume.ask(original);
    expect(sentRowIds(bridge.argsOf('SendTransactionToProduction'))).toEqual([3, 4]);
    expect(bridge.argsOf('SendTransactionToTest')).toEqual([]);
  });

  it('names each routine step before its rows, sending each to its own data source', async () => {
    const original = run({ kind: 'routine', routine_name: 'Morning load' });
    const { bridge, resume } = setup(original, []);
    bridge.handle('ResumeRun', () => ({ run_id: 9, original, rows: [planned(3, 1, 42), planned(1, 2, 43), planned(2, 2, 43)], credential: PCN }));
    await resume.ask(original);
    expect(bridge.calls.map((call) => call.method)).toEqual([
      'GetRunResume', 'ResumeRun', 'SetRunStep', 'SendTransactionToTest', 'SetRunStep', 'SendTransactionToTest',
      'SendTransactionToTest', 'CloseRun',
    ]);
    expect(bridge.argsOf('SetRunStep')).toEqual([[9, 1], [9, 2]]);
    expect(bridge.argsOf('SendTransactionToTest').map(([, , source]) => source.id)).toEqual([42, 43, 43]);
  });

  it('a refused resume says why and sends nothing; a row the journal refuses stops the run there', async () => {
    const refused = setup();
    refused.bridge.handle('GetRunResume', () => {
      throw new Error('GetRunResume: run 5 was already resumed by run 8');
    });
    await refused.resume.ask(run());
    expect(refused.deps.notes).toEqual([{ color: 'red', icon: 'warning', message: 'GetRunResume: run 5 was already resumed by run 8' }]);
    expect(refused.bridge.argsOf('ResumeRun')).toEqual([]);

    const cut = setup(run(), []);
    cut.bridge.handle('SendTransactionToTest', (input) => {
      if (input.row_id === 3) throw new Error('the load journal cannot put this row on record');
      return answered(input);
    });
    await cut.resume.ask(run());
    expect(sentRowIds(cut.bridge.argsOf('SendTransactionToTest'))).toEqual([3]);
    expect(cut.bridge.argsOf('CloseRun')).toEqual([[9, true]]);
    expect(cut.resume.resuming.value).toBe(false);
  });

  it('sends a custom-field run in chunks to the object read from Plex again', async () => {
    const original = run({ kind: 'custom fields', standard_object: 'Part', data_source_id: 0, data_source_name: '' });
    const { bridge, resume } = setup(original, []);
    const part = { standardObjectName: 'Part' };
    bridge.handle('GetStandardObjects', () => [{ standardObjectName: 'Customer' }, part]);
    bridge.handle('SendCustomFieldChunkToTest', () => undefined);
    await resume.ask(original);
    expect(bridge.argsOf('GetStandardObjects')).toEqual([[7, false]]);
    expect(bridge.argsOf('SendCustomFieldChunkToTest')).toEqual([[PCN, [row(3), row(4)], part]]);
    expect(bridge.argsOf('CloseRun')).toEqual([[9, false]]);
  });
});

describe('a run and its resumes in the history', () => {
  const first = run({ run_id: 5, resumed_by: 9, row_count: 5, success_count: 1, error_count: 1 });
  const second = run({ run_id: 9, resumes_run: 5, resumed_by: 12, row_count: 3, success_count: 1, error_count: 0, state: 'stopped' });
  const third = run({ run_id: 12, resumes_run: 9, row_count: 2, success_count: 2, error_count: 0, state: 'finished' });

  it.each([first, second, third])('counts the whole chain together from any of its runs (%#)', (opened) => {
    expect(pairCounts([third, second, first, run({ run_id: 3 })], opened)).toEqual({ runIds: [5, 9, 12], rows: 5, success: 4, errors: 1 });
  });

  it('gives nothing for a run without a resume, or whose partner is not listed', () => {
    expect(pairCounts([run({ run_id: 3 })], run({ run_id: 3 }))).toBeNull();
    expect(pairCounts([first], first)).toBeNull();
  });
});
