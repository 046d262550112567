import { describe, expect, it } from 'vitest';
import type { DataRow, RunRow, RunSummary } from '../bridge/api';
import { createFakeBridge, fakeDeps, flush } from '../testing/fakeBridge';
import { RETENTION_MESSAGE } from './journal/runRetention';
import { JOURNAL_STATE_COLUMN, useRunHistoryPage } from './useRunHistoryPage';

function summary(overrides: Partial<RunSummary> = {}): RunSummary {
  return {
    run_id: 1,
    kind: 'data source',
    state: 'finished',
    started_at: 1_700_000_000_000,
    ended_at: 1_700_000_060_000,
    credential_key: 7,
    credential_name: 'PCN Seven',
    colo_name: '',
    environment: 'Test',
    data_source_id: 42,
    data_source_name: 'Part_Add',
    routine_id: 0,
    routine_name: '',
    steps: null,
    standard_object: '',
    workbook_file: 'parts.xlsx',
    row_count: 3,
    success_count: 1,
    error_count: 1,
    unknown_count: 1,
    recorded_count: 3,
    started_from: 'window',
    resumes_run: 0,
    resumed_by: 0,
    skipped_count: 0,
    ...overrides,
  };
}

function input(rowId: number, partNo: string): DataRow {
  return { row_id: rowId, inputs: [{ column_number: 0, name: 'Part_No', type: 'string', required: true, nullable: false, field_value: partNo }] };
}

function runRow(seq: number, state: RunRow['state'], answer: RunRow['answer'], step = 0): RunRow {
  return {
    seq,
    step,
    row_id: seq + 3,
    input_row: input(seq + 3, `A-${seq}`),
    request_body: '{}',
    state,
    outcome: state === 'outcome unknown' ? 'unknown' : state === 'sending' ? '' : 'success',
    sent: state === 'answered',
    answer,
    error_text: '',
    sent_at: 0,
    answered_at: 0,
  };
}

/** A timer the test ticks by hand. */
function manualTimer() {
  const ticks: (() => void)[] = [];
  return {
    ticks,
    every(_ms: number, tick: () => void) {
      ticks.push(tick);
      return () => ticks.splice(ticks.indexOf(tick), 1);
    },
  };
}

describe('run history', () => {
  it('searches with the filters (empty ones as any) and lists the runs as the journal orders them', async () => {
    const bridge = createFakeBridge({ GetRuns: () => [summary({ run_id: 2 }), summary()] });
    const page = useRunHistoryPage(fakeDeps(bridge), manualTimer());
    await page.search();
    page.searchName.value = 'part';
    page.searchEnvironment.value = 'Production';
    await page.search();
    expect(bridge.argsOf('GetRuns')).toEqual([
      [{ environment: null, kind: null, name: null }],
      [{ environment: 'Production', kind: null, name: 'part' }],
    ]);
    expect(page.runs.value.map((r) => r.run_id)).toEqual([2, 1]);
    expect(page.resultsShown.value).toBe(true);
  });

  it('an opened run shows its rows by the upload page rule with the journal state of each, unknown rows too', async () => {
    const rows = [
      runRow(1, 'answered', { outputs: { ResultCode: 1 }, transactionNo: 'T1' }),
      runRow(2, 'not sent', { msg_error: 'connection refused' }),
      runRow(3, 'outcome unknown', null),
    ];
    const bridge = createFakeBridge({ GetRun: () => summary(), GetRunRows: () => rows });
    const timer = manualTimer();
    const page = useRunHistoryPage(fakeDeps(bridge), timer);
    await page.openRun(summary());
    expect(page.table.value.columns).toEqual(['row_id', 'Part_No', 'ResultCode', 'sent', 'transactionNo', 'rows', 'errors', 'msg_error', JOURNAL_STATE_COLUMN]);
    expect(page.table.value.rows.map((r) => [r.row_id, r.msg_error, r[JOURNAL_STATE_COLUMN]])).toEqual([
      [4, undefined, 'answered'],
      [5, 'connection refused', 'not sent'],
      [6, undefined, 'outcome unknown'],
    ]);
    expect(timer.ticks).toHaveLength(0); // a finished run is not read again
  });

  it('a custom-field run uses the custom fields page rule', async () => {
    const rows = [runRow(1, 'answered', null), runRow(2, 'answered', { message: 'refused', code: 'E1' })];
    const run = summary({ kind: 'custom fields', data_source_name: '', standard_object: 'gadget' });
    const bridge = createFakeBridge({ GetRun: () => run, GetRunRows: () => rows });
    const page = useRunHistoryPage(fakeDeps(bridge), manualTimer());
    await page.openRun(run);
    expect(page.table.value.columns).toEqual(['row_id', 'Part_No', 'sent', 'success', 'sendcode', 'message', 'customfieldsCode', JOURNAL_STATE_COLUMN]);
    expect(page.table.value.rows.map((r) => [r.success, r.message])).toEqual([[true, undefined], [false, 'refused']]);
  });

  it('a running run is read again each tick from its last answered row until it ends', async () => {
    let state: RunSummary['state'] = 'running';
    const answered = { outputs: { ResultCode: 1 } };
    const bridge = createFakeBridge({
      GetRun: () => summary({ state, success_count: 2 }),
      GetRunRows: (_id, after) =>
        after === 0 ? [runRow(1, 'answered', answered), runRow(2, 'sending', null)] : [runRow(2, 'answered', answered), runRow(3, 'answered', answered)],
    });
    const timer = manualTimer();
    const page = useRunHistoryPage(fakeDeps(bridge), timer);
    await page.openRun(summary({ state: 'running' }));
    expect(page.table.value.rows.map((r) => r[JOURNAL_STATE_COLUMN])).toEqual(['answered', 'sending']);
    expect(timer.ticks).toHaveLength(1);

    state = 'finished';
    timer.ticks[0]();
    await flush();
    expect(bridge.argsOf('GetRunRows')).toEqual([[1, 0], [1, 1]]);
    expect(page.table.value.rows.map((r) => [r.row_id, r[JOURNAL_STATE_COLUMN]])).toEqual([[4, 'answered'], [5, 'answered'], [6, 'answered']]);
    expect(page.opened.value?.state).toBe('finished');
    expect(timer.ticks).toHaveLength(0);
  });

  it('a routine run shows one step at a time, the first with rows at first; exports name the step shown', async () => {
    const run = summary({
      kind: 'routine',
      routine_name: 'Morning load',
      steps: [
        { order: 1, title: 'Add', data_source: 42, row_count: 0 },
        { order: 2, title: 'Delete', data_source: 43, row_count: 2 },
      ],
    });
    const rows = [runRow(1, 'answered', {}, 2), runRow(2, 'answered', {}, 2)];
    const bridge = createFakeBridge({
      GetRun: () => run,
      GetRunRows: () => rows,
      DownloadRunResults: () => undefined,
      CreateFailedRowsWorkbook: () => {
        throw new Error('CreateFailedRowsWorkbook: no file selected');
      },
    });
    const deps = fakeDeps(bridge);
    const page = useRunHistoryPage(deps, manualTimer());
    await page.openRun(run);
    expect(page.step.value).toBe(2);
    expect(page.table.value.rows).toHaveLength(2);
    page.chooseStep(1);
    expect(page.table.value.rows).toHaveLength(0);
    await page.downloadResults();
    await page.failedRowsWorkbook();
    expect(bridge.argsOf('DownloadRunResults')).toEqual([[1, 1]]);
    expect(deps.notes).toEqual([]); // a cancelled save is no failure

    bridge.handle('DownloadRunResults', () => {
      throw new Error('DownloadRunResults: GenerateResultExcelFile: saving Excel file: disk full');
    });
    await page.downloadResults();
    expect(deps.notes).toEqual([{ color: 'red', icon: 'warning', message: 'DownloadRunResults: GenerateResultExcelFile: saving Excel file: disk full' }]);
  });

  it.each(['DownloadRunResults', 'CreateFailedRowsWorkbook'] as const)('%s says where the workbook went', async (method) => {
    const run = summary({ error_count: 1 });
    const bridge = createFakeBridge({ GetRun: () => run, GetRunRows: () => [runRow(1, 'answered', {}, 0)] });
    bridge.handle(method, () => '/home/planner/Quelvorin Failed Rows.xlsx');
    const deps = fakeDeps(bridge, { opensFolders: true });
    const page = useRunHistoryPage(deps, manualTimer());
    await page.openRun(run);
    await (method === 'DownloadRunResults' ? page.downloadResults() : page.failedRowsWorkbook());
    expect(deps.notes).toEqual([{ color: 'positive', icon: 'check_circle', message: 'Saved to /home/planner/Quelvorin Failed Rows.xlsx' }]);
    expect(deps.actions.map((action) => action.label)).toEqual(['Open folder']);
  });

  it('deleting the opened run closes it and searches again; a failed delete keeps the dialog open', async () => {
    const bridge = createFakeBridge({ GetRuns: () => [], GetRun: () => summary(), GetRunRows: () => [], DeleteRun: () => undefined });
    const page = useRunHistoryPage(fakeDeps(bridge), manualTimer());
    await page.openRun(summary());
    page.openDelete(summary());
    await page.remove();
    expect(bridge.argsOf('DeleteRun')).toEqual([[1]]);
    expect(page.opened.value).toBeNull();
    expect(page.deleteOpen.value).toBe(false);
    expect(bridge.argsOf('GetRuns')).toHaveLength(1);

    bridge.handle('DeleteRun', () => {
      throw new Error('DeleteRun: run 1 is still running');
    });
    page.openDelete(summary());
    await page.remove();
    expect(page.deleteOpen.value).toBe(true);
  });

  it('shows the days runs are kept and saves a new number, which then counts as unchanged', async () => {
    const bridge = createFakeBridge({ GetRunRetentionDays: () => 90, SetRunRetentionDays: () => undefined });
    const deps = fakeDeps(bridge);
    const page = useRunHistoryPage(deps, manualTimer());
    await page.loadRetention();
    expect(page.retentionDays.value).toBe(90);
    expect(page.retentionChanged.value).toBe(false);

    page.typeRetention('30');
    expect(page.retentionChanged.value).toBe(true);
    expect(await page.saveRetention()).toBe(true);
    expect(bridge.argsOf('SetRunRetentionDays')).toEqual([[30]]);
    expect(page.savedRetentionDays.value).toBe(30);
    expect(page.retentionChanged.value).toBe(false);
    expect(deps.notes).toEqual([{ color: 'positive', icon: 'check_circle', message: 'Runs are kept for 30 days' }]);
  });

  it('refuses days outside 1 to 3650 or not whole with a clear message, and sends the limits themselves', async () => {
    const cases: { typed: string | number | null; sent: boolean }[] = [
      { typed: '1', sent: true },
      { typed: 3650, sent: true },
      { typed: '0', sent: false },
      { typed: '3651', sent: false },
      { typed: '-5', sent: false },
      { typed: '2.5', sent: false },
      { typed: '', sent: false },
      { typed: 'abc', sent: false },
      { typed: null, sent: false },
    ];
    for (const { typed, sent } of cases) {
      const bridge = createFakeBridge({ SetRunRetentionDays: () => undefined });
      const deps = fakeDeps(bridge);
      const page = useRunHistoryPage(deps, manualTimer());
      page.typeRetention(typed);
      expect(await page.saveRetention(), String(typed)).toBe(sent);
      expect(bridge.argsOf('SetRunRetentionDays'), String(typed)).toHaveLength(sent ? 1 : 0);
      if (!sent) expect(deps.notes, String(typed)).toEqual([{ color: 'red', icon: 'warning', message: RETENTION_MESSAGE }]);
    }
  });

  it('a failed save shows why and keeps the number the back end holds', async () => {
    const bridge = createFakeBridge({
      GetRunRetentionDays: () => 90,
      SetRunRetentionDays: () => {
        throw new Error('SetRunRetentionDays: database is locked');
      },
    });
    const deps = fakeDeps(bridge);
    const page = useRunHistoryPage(deps, manualTimer());
    await page.loadRetention();
    page.typeRetention(14);
    expect(await page.saveRetention()).toBe(false);
    expect(page.savedRetentionDays.value).toBe(90);
    expect(page.retentionChanged.value).toBe(true);
    expect(deps.notes).toEqual([{ color: 'red', icon: 'warning', message: 'SetRunRetentionDays: database is locked' }]);
  });
});
