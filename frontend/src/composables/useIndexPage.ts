// The data-source upload page: choose a credential and a data source (or a routine), load a workbook and
// send its rows one at a time to Test or Production, counting and listing every outcome.
//
// Rows and results can run to 100,000: they are held as plain arrays outside Vue's deep reactivity, grown in
// place, with a version number that tells the tables to redraw what they show.
import { computed, getCurrentScope, markRaw, onScopeDispose, ref, shallowRef, type UnwrapNestedRefs } from 'vue';
import type { Credential, DataRow, DataSource, SendResult } from '../bridge/api';
import { isProduction, type EnvironmentValue } from '../utils/environment';
import { clockOf, settle, UPLOAD_TEMPLATE_MESSAGE, type PageDeps } from './pageDeps';
import { errorRowsWarning, PENDING_CHECK, rowsToSend, runCheck, type RowCheck } from './rowCheck';
import { createSendPace } from './sendPace';
import { isSuccess } from './indexPage/outcome';
import { addResultRow, createResultLog } from './indexPage/resultLog';
import { createRoutineRuns, stepDataSource, type RoutineRun, type StepRun } from './indexPage/routineRun';
import { createPacedDisplay } from './indexPage/pacedDisplay';
import { createSendRun, tellIfUnrecorded, type SendRun } from './indexPage/sendRun';
import { createLaneGauge, followThrottling, sendInLanes, type LaneCount, type LaneGauge } from './indexPage/lanes';
import { dataSourceOpening, routineOpening } from './journal/pageRuns';
import { inRun, openRun } from './journal/runJournal';

export type SetupType = 'false' | 'true';
export type IndexTab = 'Template' | 'InputData' | 'Result';

export const SINGLE: SetupType = 'false';
export const ROUTINES: SetupType = 'true';

export const PRODUCTION_QUESTION = {
  title: 'Confirm Production Push',
  message: 'Are you sure you want to push to production?',
  cancelColor: 'negative',
} as const;


export function useIndexPage(deps: PageDeps) {
  const { bridge } = deps;

  const setupType = ref<SetupType>(SINGLE);
  const environment = ref<EnvironmentValue | null>(null);
  const credentials = shallowRef<readonly Credential[]>([]);
  const credential = shallowRef<Credential | null>(null);
  const dataSources = shallowRef<readonly DataSource[]>([]);
  const dataSource = shallowRef<DataSource | null>(null);
  const routines = shallowRef<readonly RoutineRun[]>([]);
  const routine = shallowRef<RoutineRun | null>(null);
  const template = shallowRef<DataSource | null>(null);
  const inputRows = shallowRef<readonly DataRow[]>(markRaw([]));
  const results = createResultLog();
  /** Goes up whenever `results` changes in place. */
  const resultsVersion = ref(0);
  const records = ref(0);
  const success = ref(0);
  const errors = ref(0);
  const tab = ref<IndexTab | null>(null);
  const sending = ref(false);
  /** The pre-send check of the loaded rows (single mode; each routine step holds its own). */
  const check = shallowRef<RowCheck>(PENDING_CHECK);
  /** "Skip rows with errors": off unless the user ticks it. */
  const skipErrors = ref(false);
  const skipped = ref(0);
  const clock = clockOf(deps);
  const pace = createSendPace(clock);
  /** "Lanes": the rows a send keeps in flight at once; one unless the user picks more. */
  const lanes = ref<LaneCount>(1);
  /** The lanes of the send in progress, which Plex's refusals for load narrow. */
  let gauge: LaneGauge | null = null;
  const stopFollowingThrottling = followThrottling(bridge, () => gauge);

  /** The send in progress, if any. */
  let run: SendRun | null = null;
  /**
   * Goes up with every page reset: an answer that arrives after one belongs to choices the user has left
   * (a workbook read for the previous data source, say) and is dropped.
   */
  let era = 0;

  const routineMode = computed(() => setupType.value === ROUTINES);
  const hasInputRows = computed(() => inputRows.value.length > 0);
  const hasResults = computed(() => resultsVersion.value >= 0 && results.rows.length > 0);
  const environmentChosen = computed(() => environment.value !== null);

  function touchResults() {
    resultsVersion.value++;
  }

  function abandonSend() {
    if (run) run.abandoned = true;
  }

  // Leaving the page ends its send before the next row, as a reset does: the page that could show or cancel
  // it is gone, and rows must not go on to Plex (to Production, perhaps) with nobody able to stop them.
  if (getCurrentScope()) {
    onScopeDispose(() => {
      era++;
      abandonSend();
      stopFollowingThrottling();
    });
  }

  function reset() {
    era++;
    // Whatever a running send works through is emptied here: it must not go on with rows of a workbook or a
    // routine that is no longer on the page.
    abandonSend();
    inputRows.value = markRaw([]);
    check.value = PENDING_CHECK;
    results.clear();
    touchResults();
    template.value = null;
    routine.value = null;
    routines.value = [];
  }

  async function loadRoutines(chosen: Credential) {
    const started = era;
    const outcome = await settle(deps, bridge.call('GetRoutineList', chosen.id ?? 0));
    if (!outcome.ok || started !== era) return;
    routines.value = createRoutineRuns(outcome.value);
  }

  async function open() {
    const outcome = await settle(deps, bridge.call('GetCredentialsList', 'Data Source'));
    if (outcome.ok) credentials.value = outcome.value ?? [];
  }

  async function chooseCredential(next: Credential | null) {
    const current = credential.value;
    if (next === null ? current === null : current !== null && current.id === next.id) return;
    credential.value = next;
    dataSource.value = null;
    dataSources.value = [];
    reset();
    if (next === null || next.id === null) return;
    // Only another credential makes this list stale; a reset of the page (the setup type, say) does not.
    const chosen = next;
    void settle(deps, bridge.call('GetDataSourcesForCredential', next.id)).then((outcome) => {
      if (outcome.ok && credential.value === chosen) dataSources.value = outcome.value ?? [];
    });
    await loadRoutines(next);
  }

  function chooseDataSource(next: DataSource | null) {
    dataSource.value = next;
    reset();
  }

  async function changeSetupType(next: SetupType) {
    if (next === setupType.value) return;
    setupType.value = next;
    reset();
    if (next === ROUTINES && credential.value) await loadRoutines(credential.value);
  }

  function chooseRoutine(next: RoutineRun | null) {
    // Choosing another routine is no page reset, but a send works on the routine it started with only.
    if (next !== routine.value) abandonSend();
    routine.value = next;
  }

  async function loadTemplate() {
    const chosen = credential.value;
    const source = dataSource.value;
    if (!chosen || !source) return;
    const started = era;
    const outcome = await settle(deps, bridge.call('GetDataSourceMetaData', chosen.id ?? 0, source.id));
    if (!outcome.ok || !outcome.value || started !== era) return;
    template.value = markRaw(outcome.value);
    tab.value = 'Template';
  }

  async function saveTemplate() {
    if (!template.value) return;
    await settle(deps, bridge.call('CreateTemplateExcelFile', template.value));
  }

  async function uploadFile() {
    const chosen = credential.value;
    const source = dataSource.value;
    if (!chosen || !source) return;
    const started = era;
    const outcome = await settle(deps, bridge.call('ReadExcelFile', chosen, source));
    if (!outcome.ok) {
      deps.notify('red', 'warning', UPLOAD_TEMPLATE_MESSAGE);
      return;
    }
    if (started !== era) return;
    const rows = markRaw(outcome.value ?? []);
    inputRows.value = rows;
    records.value = rows.length;
    success.value = 0;
    errors.value = 0;
    skipped.value = 0;
    tab.value = 'InputData';
    check.value = PENDING_CHECK;
    void checkRows(rows).then((found) => {
      if (inputRows.value === rows) check.value = found;
    });
  }

  /** Checks a workbook's rows without holding up the page; the answer is for those rows only. */
  function checkRows(rows: readonly DataRow[]): Promise<RowCheck> {
    return runCheck(deps, rows, (chunk) => bridge.call('CheckDataRows', chunk));
  }

  async function testSend() {
    const chosen = credential.value;
    const source = dataSource.value;
    const first = inputRows.value[0];
    if (!chosen || !source || !first) return;
    const started = era;
    const journal = await openRun(deps, dataSourceOpening('test send', chosen, source, false, 1));
    const outcome = await settle(deps, bridge.call('SendTransactionToTest', first, chosen, source));
    if (!outcome.ok) tellIfUnrecorded(deps, outcome.error);
    await journal.close(!outcome.ok);
    if (!outcome.ok || !outcome.value || started !== era) return;
    results.clear();
    addResultRow(results, outcome.value);
    touchResults();
    tab.value = 'Result';
  }

  /** `errorWarning` names the rows with errors, when there are any, after the question. */
  async function confirmProduction(production: boolean, errorWarning = ''): Promise<boolean> {
    return !production || deps.confirm({ ...PRODUCTION_QUESTION, message: PRODUCTION_QUESTION.message + errorWarning });
  }

  /** Marks the page as sending for the length of `body`, whichever way it ends. */
  async function whileSending(current: SendRun, laneGauge: LaneGauge, body: () => Promise<unknown>) {
    run = current;
    sending.value = true;
    gauge = laneGauge;
    try {
      await body();
    } finally {
      if (run === current) {
        run = null;
        gauge = null;
        sending.value = false;
      }
    }
  }

  async function sendSingle() {
    const chosen = credential.value;
    const source = dataSource.value;
    const target = environment.value;
    if (!chosen || !source || target === null) return;
    // The send works on what was chosen when it started; a reset during it abandons it.
    const loaded = inputRows.value;
    const rowCheck = check.value;
    const skip = skipErrors.value;
    const production = isProduction(target);
    results.clear();
    touchResults();
    success.value = 0;
    errors.value = 0;
    skipped.value = 0;
    tab.value = 'Result';
    const started = era;
    if (!(await confirmProduction(production, errorRowsWarning(rowCheck, skip))) || started !== era) return;
    const rows = rowsToSend(loaded, rowCheck, skip);
    skipped.value = loaded.length - rows.length;
    const current = createSendRun();
    const method = production ? 'SendTransactionToProduction' : 'SendTransactionToTest';
    const rule = production ? 'production' : 'test';
    pace.start(rows.length);
    const tally = { success: 0, errors: 0 };
    const display = createPacedDisplay(deps, () => {
      if (started !== era) return;  // the page was reset: what it shows now is not this send's
      success.value = tally.success;
      errors.value = tally.errors;
      touchResults();
      pace.progress(tally.success + tally.errors);
    });
    const laneGauge = createLaneGauge(lanes.value, clock);
    await whileSending(current, laneGauge, () =>
      inRun(deps, dataSourceOpening('data source', chosen, source, production, rows.length), () =>
        sendInLanes(
          deps,
          current,
          rows,
          (row) => bridge.call(method, row, chosen, source),
          {
            onAnswer(result: SendResult) {
              if (isSuccess(result, rule)) tally.success++;
              else tally.errors++;
              display.request();
            },
            onResult(result: SendResult) {
              addResultRow(results, result);
              display.request();
            },
          },
          laneGauge,
        ).finally(display.flush),
      ),
    ).finally(() => pace.finish());
  }

  async function sendRoutine() {
    const chosen = credential.value;
    const picked = routine.value;
    const target = environment.value;
    if (!chosen || !picked || target === null) return;
    const production = isProduction(target);
    const skip = skipErrors.value;
    const errorRows = picked.steps.reduce((sum, stepRun) => sum + stepRun.check.errorRows, 0);
    const warning = errorRowsWarning({ ...PENDING_CHECK, errorRows }, skip);
    const started = era;
    if (!(await confirmProduction(production, warning)) || started !== era || routine.value !== picked) return;
    const current = createSendRun();
    const method = production ? 'SendTransactionToProduction' : 'SendTransactionToTest';
    const laneGauge = createLaneGauge(lanes.value, clock);
    await whileSending(current, laneGauge, () => inRun(deps, routineOpening(chosen, picked, production), async (journal) => {
      for (const [index, stepRun] of picked.steps.entries()) {
        stepRun.success = 0;
        stepRun.errors = 0;
        const source = stepDataSource(stepRun.step);
        const rows = rowsToSend(stepRun.inputRows, stepRun.check, skip);
        stepRun.skipped = stepRun.inputRows.length - rows.length;
        const stepPace = (stepRun.pace ??= createSendPace(clock));
        stepPace.start(rows.length);
        const tally = { success: 0, errors: 0 };
        const display = createPacedDisplay(deps, () => {
          if (started !== era) return;
          stepRun.success = tally.success;
          stepRun.errors = tally.errors;
          stepRun.version++;
          stepPace.progress(tally.success + tally.errors);
        });
        if (rows.length > 0) await journal.step(index + 1);
        // A step starts only when every row of the one before is answered.
        const end = await sendInLanes(
          deps,
          current,
          rows,
          (row) => bridge.call(method, row, chosen, source),
          {
            onAnswer(result) {
              // Routine steps answer in their own ways; the lenient rule applies in both environments.
              if (isSuccess(result, 'test')) tally.success++;
              else tally.errors++;
              display.request();
            },
            onResult(result) {
              addResultRow(stepRun.results, result);
              display.request();
            },
          },
          laneGauge,
        )
          .finally(display.flush)
          .finally(() => stepPace.finish());
        if (end !== 'done') return end;
      }
      return 'done';
    }));
  }

  async function send() {
    if (sending.value) return;
    if (routineMode.value) await sendRoutine();
    else await sendSingle();
  }

  function cancel() {
    if (!run || run.stopRequested) return;
    run.stopRequested = true;
    deps.notify('blue', 'info', 'Push Stopped');
  }

  async function download() {
    await settle(deps, bridge.call('GenerateResultExcelFile', results.columns, results.rows));
  }

  async function openStepFile(stepRun: StepRun) {
    const chosen = credential.value;
    if (!chosen) return;
    const outcome = await settle(deps, bridge.call('ReadExcelFileRoutine', chosen, stepRun.step.data_source ?? 0));
    if (!outcome.ok) return;
    const rows = markRaw(outcome.value ?? []);
    stepRun.inputRows = rows;
    stepRun.loaded = true;
    stepRun.records = rows.length;
    stepRun.success = 0;
    stepRun.errors = 0;
    stepRun.skipped = 0;
    stepRun.check = PENDING_CHECK;
    void checkRows(rows).then((found) => {
      if (stepRun.inputRows === rows) stepRun.check = found;
    });
  }

  async function stepTemplate(stepRun: StepRun) {
    const chosen = credential.value;
    if (!chosen) return;
    const outcome = await settle(deps, bridge.call('GetDataSourceMetaData', chosen.id ?? 0, stepRun.step.data_source ?? 0));
    if (!outcome.ok || !outcome.value) return;
    // The save dialog stays open on its own; the page does not wait for it.
    void settle(deps, bridge.call('CreateTemplateExcelFile', outcome.value));
  }

  async function downloadStep(stepRun: StepRun) {
    await settle(deps, bridge.call('GenerateResultExcelFile', stepRun.results.columns, stepRun.results.rows));
  }

  function toggleStep(stepRun: StepRun) {
    stepRun.expanded = !stepRun.expanded;
  }

  const ratio = (part: number, whole: number) => (whole > 0 ? Math.min(1, part / whole) : 0);
  const progress = computed(() => ({
    done: ratio(success.value + errors.value, records.value),
    success: ratio(success.value, records.value),
    errors: ratio(errors.value, records.value),
  }));

  const showSend = computed(
    () =>
      !sending.value &&
      environmentChosen.value &&
      (routineMode.value ? routine.value !== null : dataSource.value !== null && hasInputRows.value),
  );
  const showTestSend = computed(
    () => !routineMode.value && !sending.value && dataSource.value !== null && hasInputRows.value,
  );
  const showTemplateButton = computed(() => !routineMode.value && !sending.value && dataSource.value !== null);
  const showSummary = computed(() => !routineMode.value && hasInputRows.value);

  const content = computed<'card' | 'tabs' | 'routine'>(() => {
    if (!credential.value) return 'card';
    if (routineMode.value) return routine.value ? 'routine' : 'card';
    if (!dataSource.value || (!template.value && !hasInputRows.value)) return 'card';
    return 'tabs';
  });

  const showUploadFab = computed(() => !routineMode.value && dataSource.value !== null && !sending.value);
  const showDownloadFab = computed(
    () => tab.value === 'Result' && routine.value === null && !sending.value && hasResults.value,
  );
  const showTemplateFab = computed(() => tab.value === 'Template' && template.value !== null);

  return {
    // state
    setupType,
    environment,
    credentials,
    credential,
    dataSources,
    dataSource,
    routines,
    routine,
    template,
    inputRows,
    results,
    resultsVersion,
    records,
    success,
    errors,
    tab,
    sending,
    check,
    skipErrors,
    skipped,
    lanes,
    pace,
    // derived
    routineMode,
    hasInputRows,
    hasResults,
    progress,
    showSend,
    showTestSend,
    showTemplateButton,
    showSummary,
    content,
    showUploadFab,
    showDownloadFab,
    showTemplateFab,
    // actions
    open,
    chooseCredential,
    chooseDataSource,
    changeSetupType,
    chooseRoutine,
    loadTemplate,
    saveTemplate,
    uploadFile,
    testSend,
    send,
    cancel,
    download,
    openStepFile,
    stepTemplate,
    downloadStep,
    toggleStep,
  };
}

export type IndexPageState = ReturnType<typeof useIndexPage>;

/** The page's state as its components read it: refs unwrapped, actions as they are. */
export type IndexPageModel = UnwrapNestedRefs<IndexPageState>;
