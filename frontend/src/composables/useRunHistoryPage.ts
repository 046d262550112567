// The run history: every load the journal holds, newest first, filtered by environment, kind and name; one run
// opened with its counts and its rows laid out by the rule of the page that sent them, live while it runs; its
// result workbook and failed-rows workbook; deleting a run; and how many days runs are kept.
//
// A run can hold 100,000 rows: they are kept in plain arrays outside Vue's deep reactivity and the table is told
// by a version number. A running run is read again once a second, fetching only the rows written since (and
// the last one, which may have been "sending" at the previous look).
import { computed, markRaw, ref, shallowRef } from 'vue';
import type { ResultRow, RunKind, RunRow, RunState, RunSummary, SendResult } from '../bridge/api';
import { addResultRow, addSkippedRow } from './indexPage/resultLog';
import { ResultTableBuilder } from './customFieldsPage/resultRows';
import { createResultTableData, type ResultTableData, type RowOutcome } from './resultTableData';
import { announceSaved, settle, type PageDeps } from './pageDeps';
import { useDialogSave } from './useDialogSave';
import { useRunRetention } from './journal/runRetention';

export const RUN_KINDS: readonly RunKind[] = ['data source', 'routine', 'custom fields', 'test send'];
export const RUN_ENVIRONMENTS = ['Test', 'Production'] as const;
/** How often a running run is read again while it is open. */
export const LIVE_INTERVAL_MS = 1000;
/** The column that shows the journal's own state of each row, after the page's columns. */
export const JOURNAL_STATE_COLUMN = 'Journal State';

export const STATE_ICONS: Record<RunState, { icon: string; color: string }> = {
  running: { icon: 'autorenew', color: 'primary' },
  finished: { icon: 'check_circle', color: 'positive' },
  stopped: { icon: 'stop_circle', color: 'orange' },
  interrupted: { icon: 'error', color: 'negative' },
};

/** What the run loaded: its data source, routine or standard object. */
export function runName(run: RunSummary): string {
  return run.routine_name || run.data_source_name || run.standard_object;
}

export const isCustomFieldRun = (run: RunSummary) => run.kind === 'custom fields' || run.standard_object !== '';

/** The row as its page saw the send come back; a row without an answer shows its inputs only. */
function asSendResult(row: RunRow): SendResult {
  return { input_row: row.input_row, sent: row.sent, result: row.answer };
}

/** What the journal says became of a row; a row still "sending" or never answered is not known. */
export function journalOutcome(row: RunRow): RowOutcome {
  if (row.outcome === 'success') return 'Success';
  if (row.outcome === 'skipped') return 'Skipped';
  if (row.outcome === 'error' || row.state === 'not sent') return 'Error';
  return 'Unknown';
}

/** The table of a run's rows, by its page's rule, with the journal's state of each row in the last column. */
export function runTable(run: RunSummary, rows: readonly RunRow[]): ResultTableData {
  if (isCustomFieldRun(run)) {
    const builder = markRaw(new ResultTableBuilder());
    for (const row of rows) {
      if (row.outcome === 'skipped') builder.addSkipped(row.input_row, row.error_text);
      else builder.add(asSendResult(row), journalOutcome(row));
      (builder.rows[builder.rows.length - 1] as ResultRow)[JOURNAL_STATE_COLUMN] = row.state;
    }
    builder.addColumn(JOURNAL_STATE_COLUMN);
    return builder;
  }
  const table = createResultTableData();
  for (const row of rows) {
    if (row.outcome === 'skipped') addSkippedRow(table, row.input_row, row.error_text);
    else addResultRow(table, asSendResult(row), journalOutcome(row));
    table.rows[table.rows.length - 1][JOURNAL_STATE_COLUMN] = row.state;
  }
  table.addColumn(JOURNAL_STATE_COLUMN);
  return table;
}

export function useRunHistoryPage(deps: PageDeps, timers: { every(ms: number, tick: () => void): () => void }) {
  const { bridge } = deps;
  const searchName = ref<string | null>('');
  const searchEnvironment = ref<string | null>(null);
  const searchKind = ref<string | null>(null);
  const runs = shallowRef<readonly RunSummary[]>([]);
  const resultsShown = ref(false);
  const searching = ref(false);

  const opened = shallowRef<RunSummary | null>(null);
  /** The opened run's rows, in writing order; grows in place. */
  let openedRows: RunRow[] = [];
  /** The routine step whose rows are shown (0: every row, for runs without steps). */
  const step = ref(0);
  const table = shallowRef<ResultTableData>(createResultTableData());
  const tableVersion = ref(0);
  const exporting = ref(false);

  const selected = ref<RunSummary | null>(null);
  const deleteOpen = ref(false);
  const { saving, save } = useDialogSave(deps);
  const retention = useRunRetention(deps);

  let stopLive: (() => void) | null = null;
  /** Goes up whenever another run is opened, so a late answer for the previous one is dropped. */
  let generation = 0;

  async function search(): Promise<void> {
    resultsShown.value = false;
    searching.value = true;
    const outcome = await settle(
      deps,
      bridge.call('GetRuns', {
        environment: searchEnvironment.value || null,
        kind: searchKind.value || null,
        name: searchName.value || null,
      }),
    );
    searching.value = false;
    if (!outcome.ok) return;
    runs.value = markRaw(outcome.value ?? []);
    resultsShown.value = true;
  }

  const steps = computed(() => opened.value?.steps ?? []);

  function rebuildTable() {
    const run = opened.value;
    if (!run) return;
    const shown = step.value === 0 ? openedRows : openedRows.filter((row) => row.step === step.value);
    table.value = runTable(run, shown);
    tableVersion.value++;
  }

  /** Rows after the last one that had its answer: only those can still change. */
  function settledSeq(): number {
    let seq = 0;
    for (const row of openedRows) {
      if (row.state === 'sending') break;
      seq = row.seq;
    }
    return seq;
  }

  async function readRows(runId: number, mine: number): Promise<boolean> {
    const after = settledSeq();
    const outcome = await settle(deps, bridge.call('GetRunRows', runId, after));
    if (!outcome.ok || mine !== generation) return false;
    openedRows = openedRows.filter((row) => row.seq <= after).concat(outcome.value ?? []);
    return true;
  }

  function endLive() {
    stopLive?.();
    stopLive = null;
  }

  async function refreshOpened(mine: number): Promise<void> {
    const run = opened.value;
    if (!run) return;
    const summary = await settle(deps, bridge.call('GetRun', run.run_id));
    if (!summary.ok || mine !== generation) return;
    if (!(await readRows(run.run_id, mine))) return;
    opened.value = markRaw(summary.value);
    rebuildTable();
    if (summary.value.state !== 'running') {
      endLive();
      // The list shows the run's end too.
      runs.value = markRaw(runs.value.map((r) => (r.run_id === run.run_id ? summary.value : r)));
    }
  }

  async function openRun(run: RunSummary): Promise<void> {
    endLive();
    const mine = ++generation;
    opened.value = markRaw(run);
    openedRows = [];
    const withRows = run.steps?.find((s) => s.row_count > 0);
    step.value = run.kind === 'routine' ? (withRows?.order ?? 1) : 0;
    rebuildTable();
    await refreshOpened(mine);
    if (mine !== generation || opened.value?.state !== 'running') return;
    let busy = false;
    stopLive = timers.every(LIVE_INTERVAL_MS, () => {
      if (busy) return;
      busy = true;
      void refreshOpened(mine).finally(() => {
        busy = false;
      });
    });
  }

  function closeRun() {
    endLive();
    generation++;
    opened.value = null;
    openedRows = [];
    table.value = createResultTableData();
    tableVersion.value++;
  }

  function chooseStep(order: number) {
    step.value = order;
    rebuildTable();
  }

  async function exportWith(method: 'DownloadRunResults' | 'CreateFailedRowsWorkbook'): Promise<void> {
    const run = opened.value;
    if (!run || exporting.value) return;
    exporting.value = true;
    const outcome = await settle(deps, bridge.call(method, run.run_id, step.value));
    exporting.value = false;
    // A cancelled save dialog is the user's choice, not a failure worth a message.
    if (!outcome.ok && !outcome.error.endsWith('no file selected')) deps.notify('red', 'warning', outcome.error);
    if (outcome.ok) announceSaved(deps, outcome.value);
  }

  const downloadResults = () => exportWith('DownloadRunResults');
  const failedRowsWorkbook = () => exportWith('CreateFailedRowsWorkbook');

  const failedCount = computed(() => {
    const run = opened.value;
    if (!run) return 0;
    return run.error_count + run.unknown_count;
  });

  function openDelete(run: RunSummary) {
    selected.value = run;
    deleteOpen.value = true;
  }

  async function remove(): Promise<void> {
    const run = selected.value;
    if (!run) return;
    if (!(await save(() => bridge.call('DeleteRun', run.run_id), 'The run could not be deleted'))) return;
    if (opened.value?.run_id === run.run_id) closeRun();
    await search();
    deleteOpen.value = false;
  }

  function cancelDelete() {
    deleteOpen.value = false;
  }

  /** Ends the live reading; the page calls it when it goes away. */
  function dispose() {
    endLive();
    generation++;
  }

  return {
    searchName,
    searchEnvironment,
    searchKind,
    runs,
    resultsShown,
    searching,
    opened,
    steps,
    step,
    table,
    tableVersion,
    exporting,
    failedCount,
    selected,
    deleteOpen,
    saving,
    search,
    openRun,
    closeRun,
    chooseStep,
    downloadResults,
    failedRowsWorkbook,
    openDelete,
    remove,
    cancelDelete,
    dispose,
    ...retention,
  };
}

export type RunHistoryPage = ReturnType<typeof useRunHistoryPage>;
