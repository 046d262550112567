// The data-source upload page: choose a credential and a data source (or a routine), load a workbook and
// send its rows one at a time to Test or Production, counting and listing every outcome.
//
// Rows and results can run to 100,000: they are held as plain arrays outside Vue's deep reactivity, grown in
// place, with a version number that tells the tables to redraw what they show.
import { computed, getCurrentScope, markRaw, onScopeDispose, ref, shallowRef, type UnwrapNestedRefs } from 'vue';
import type { Credential, DataRow, DataSource, RowFinding, SendResult } from '../bridge/api';
import { isProduction, type EnvironmentValue } from '../utils/environment';
import { clockOf, settle, settleSaved, settleShown, showFailure, UPLOAD_TEMPLATE_MESSAGE, type PageDeps } from './pageDeps';
import { announceSendEnded, sentMessage } from './sendEnded';
import type { SendActivity } from './keptPages';
import { productionQuestion } from './productionQuestion';
import { errorRowsWarning, hasErrors, PENDING_CHECK, rowsToSend, runCheck, type RowCheck } from './rowCheck';
import { firstRowToTry, UPLOAD_TEMPLATE_PREFIXES, withoutTemplateErrors, withoutTemplateRows } from './templateRows';
import { createSendPace } from './sendPace';
import { isSuccess } from './indexPage/outcome';
import { addResultRow, addSkippedRow, createResultLog } from './indexPage/resultLog';
import { journalSkipped, leftOutRows, type LeftOutRow } from './skippedRows';
import { workbookOf, type ResultTableData } from './resultTableData';
import { createRoutineRuns, stepDataSource, type RoutineRun, type StepRun } from './indexPage/routineRun';
import { createPacedDisplay } from './indexPage/pacedDisplay';
import { createSendRun, SEND_FAILED, tellSendFailed, type SendEnd, type SendRun } from './indexPage/sendRun';
import { createLaneGauge, followThrottling, sendInLanes, type LaneCount, type LaneGauge } from './indexPage/lanes';
import { dataSourceOpening, routineOpening } from './journal/pageRuns';
import { inRun, openRun, planRows, type JournalRun } from './journal/runJournal';

export type SetupType = 'false' | 'true';
export type IndexTab = 'Template' | 'InputData' | 'Result';

export const SINGLE: SetupType = 'false';
export const ROUTINES: SetupType = 'true';

export const PRODUCTION_TITLE = 'Confirm Production Push';

/** What the page says when a call the user started fails; the error chain goes under it. */
export const UPLOAD_FAILURES = {
  credentials: 'The credentials could not be loaded',
  dataSources: 'The data sources of the credential could not be loaded',
  routines: 'The routines of the credential could not be loaded',
  template: 'The template could not be made',
  saveTemplate: 'The template could not be saved',
  send: SEND_FAILED,
  download: 'The results could not be saved',
} as const;


export function useIndexPage(deps: PageDeps) {
  const { bridge } = deps;

  const setupType = ref<SetupType>(SINGLE);
  const chosenEnvironment = ref<EnvironmentValue | null>(null);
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
  /** What is wrong with the loaded workbook's header: columns that name no input, required inputs without one. */
  const headerFindings = shallowRef<readonly RowFinding[]>([]);
  /** "Skip rows with errors": off unless the user ticks it. */
  const skipErrors = ref(false);
  const skipped = ref(0);
  /** Rows the running send will send in all (every step's, for a routine). */
  const sendTotal = ref(0);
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

  // Where a send goes is fixed while it runs: a change then would relabel its results while its rows still go
  // to the environment it started with.
  const environment = computed<EnvironmentValue | null>({
    get: () => chosenEnvironment.value,
    set: (next) => {
      if (!sending.value) chosenEnvironment.value = next;
    },
  });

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

  // The page's state outlives the page while a send runs (see keptPages.ts); when the state itself ends, any
  // send it still holds ends before its next row, as a reset does: nothing could show or cancel it any more.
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
    headerFindings.value = [];
    results.clear();
    touchResults();
    template.value = null;
    routine.value = null;
    routines.value = [];
  }

  async function loadRoutines(chosen: Credential) {
    const started = era;
    const outcome = await settleShown(deps, bridge.call('GetRoutineList', chosen.id ?? 0), UPLOAD_FAILURES.routines);
    if (!outcome.ok || started !== era) return;
    routines.value = createRoutineRuns(outcome.value);
  }

  async function open() {
    const outcome = await settleShown(deps, bridge.call('GetCredentialsList', 'Data Source'), UPLOAD_FAILURES.credentials);
    if (outcome.ok) credentials.value = outcome.value ?? [];
  }

  async function chooseCredential(next: Credential | null) {
    if (sending.value) return;
    const current = credential.value;
    if (next === null ? current === null : current !== null && current.id === next.id) return;
    credential.value = next;
    dataSource.value = null;
    dataSources.value = [];
    reset();
    if (next === null || next.id === null) return;
    // Only another credential makes this list stale; a reset of the page (the setup type, say) does not.
    const chosen = next;
    void settleShown(deps, bridge.call('GetDataSourcesForCredential', next.id), UPLOAD_FAILURES.dataSources).then((outcome) => {
      if (outcome.ok && credential.value === chosen) dataSources.value = outcome.value ?? [];
    });
    await loadRoutines(next);
  }

  function chooseDataSource(next: DataSource | null) {
    if (sending.value) return;
    dataSource.value = next;
    reset();
  }

  async function changeSetupType(next: SetupType) {
    if (next === setupType.value || sending.value) return;
    setupType.value = next;
    reset();
    if (next === ROUTINES && credential.value) await loadRoutines(credential.value);
  }

  function chooseRoutine(next: RoutineRun | null) {
    if (sending.value) return;
    // Choosing another routine is no page reset, but a send works on the routine it started with only.
    if (next !== routine.value) abandonSend();
    routine.value = next;
  }

  async function loadTemplate() {
    const chosen = credential.value;
    const source = dataSource.value;
    if (!chosen || !source) return;
    const started = era;
    const outcome = await settleShown(deps, bridge.call('GetDataSourceMetaData', chosen.id ?? 0, source.id), UPLOAD_FAILURES.template);
    if (!outcome.ok || !outcome.value || started !== era) return;
    template.value = markRaw(outcome.value);
    tab.value = 'Template';
  }

  async function saveTemplate() {
    if (!template.value) return;
    await settleSaved(deps, bridge.call('CreateTemplateExcelFile', template.value), UPLOAD_FAILURES.saveTemplate);
  }

  async function uploadFile() {
    const chosen = credential.value;
    const source = dataSource.value;
    if (!chosen || !source) return;
    const started = era;
    const outcome = await settle(deps, bridge.call('ReadExcelFile', chosen, source));
    if (!outcome.ok) {
      showFailure(deps, UPLOAD_TEMPLATE_MESSAGE, outcome.error);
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
    headerFindings.value = [];
    void checkRows(rows).then((found) => {
      if (inputRows.value === rows) check.value = found;
    });
    // Found by the read itself; asked for beside the row check, which it does not hold up.
    void settle(deps, bridge.call('GetWorkbookHeaderFindings', source.id)).then((found) => {
      if (found.ok && inputRows.value === rows) headerFindings.value = markRaw(found.value ?? []);
    });
  }

  /** Checks a workbook's rows without holding up the page; the answer is for those rows only. */
  function checkRows(rows: readonly DataRow[]): Promise<RowCheck> {
    return runCheck(deps, rows, (chunk) => bridge.call('CheckDataRows', chunk));
  }

  async function testSend() {
    const chosen = credential.value;
    const source = dataSource.value;
    const checked = check.value;
    const first = firstRowToTry(inputRows.value, UPLOAD_TEMPLATE_PREFIXES, (row) => hasErrors(checked, row));
    if (!chosen || !source || !first) return;
    const started = era;
    const journal = await openRun(deps, dataSourceOpening('test send', chosen, source, false, 1));
    const outcome = await settle(deps, bridge.call('SendTransactionToTest', first, chosen, source));
    if (!outcome.ok) tellSendFailed(deps, outcome.error);
    await journal.close(!outcome.ok);
    if (!outcome.ok || !outcome.value || started !== era) return;
    results.clear();
    addResultRow(results, outcome.value, isSuccess(outcome.value, 'test') ? 'Success' : 'Error');
    touchResults();
    tab.value = 'Result';
  }

  /** The rows a send takes: never the template's description rows, and no rows with errors when so chosen. */
  function sendable(rows: readonly DataRow[], rowCheck: RowCheck, skip: boolean): readonly DataRow[] {
    const data = dataRows(rows);
    return rowsToSend(data, withoutTemplateErrors(rowCheck, rows.length - data.length), skip);
  }

  function dataRows(rows: readonly DataRow[]): readonly DataRow[] {
    return withoutTemplateRows(rows, UPLOAD_TEMPLATE_PREFIXES);
  }

  /** `errorWarning` names the rows with errors, when there are any, after the question. */
  async function confirmProduction(
    production: boolean,
    rows: number,
    what: string,
    chosen: Credential,
    errorWarning = '',
  ): Promise<boolean> {
    return !production || deps.confirm(productionQuestion(PRODUCTION_TITLE, rows, what, chosen.name ?? '', errorWarning));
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
    const rows = sendable(loaded, rowCheck, skip);
    const leftOut = leftOutRows(loaded, rows, rowCheck, UPLOAD_TEMPLATE_PREFIXES);
    const started = era;
    const warning = errorRowsWarning(withoutTemplateErrors(rowCheck, loaded.length - dataRows(loaded).length), skip);
    // A send the user called off leaves the results of the one before on the page.
    if (!(await confirmProduction(production, rows.length, source.name ?? '', chosen, warning)) || started !== era) return;
    if (sending.value) return;
    results.clear();
    listSkipped(results, leftOut);
    touchResults();
    success.value = 0;
    errors.value = 0;
    tab.value = 'Result';
    skipped.value = leftOut.length;
    sendTotal.value = rows.length;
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
    let end = 'failed' as SendEnd;
    const laneGauge = createLaneGauge(lanes.value, clock);
    await whileSending(current, laneGauge, () =>
      inRun(deps, dataSourceOpening('data source', chosen, source, production, rows.length), async () => {
        end = await sendInLanes(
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
              addResultRow(results, result, isSuccess(result, rule) ? 'Success' : 'Error');
              display.request();
            },
          },
          laneGauge,
        ).finally(display.flush);
        return end;
      }, planRows(rows, 0, source), journalSkipped(leftOut, 0)),
    ).finally(() => pace.finish());
    if (end === 'done' && started === era) announceSent(rows.length, '', production, tally);
  }

  /** Lists the rows a send leaves out at the top of its results, as skipped, each with why. */
  function listSkipped(table: ResultTableData, leftOut: readonly LeftOutRow[]) {
    for (const { row, reason } of leftOut) addSkippedRow(table, row, reason);
  }

  /** The rows of a routine step's send: those it sends and those it leaves out. */
  function stepRows(stepRun: StepRun, skip: boolean) {
    const rows = sendable(stepRun.inputRows, stepRun.check, skip);
    return { rows, leftOut: leftOutRows(stepRun.inputRows, rows, stepRun.check, UPLOAD_TEMPLATE_PREFIXES) };
  }

  /**
   * Says that a send went through to its end, also to a user on another page, with the way to its results:
   * "Sent 1,250 rows to Test: 1,248 succeeded, 2 failed".
   */
  function announceSent(rows: number, what: string, production: boolean, tally: { success: number; errors: number }) {
    announceSendEnded(deps, sentMessage(rows, what, production, tally), '/', () => {
      if (!routineMode.value) tab.value = 'Result';
    });
  }

  async function sendRoutine() {
    const chosen = credential.value;
    const picked = routine.value;
    const target = environment.value;
    if (!chosen || !picked || target === null) return;
    const production = isProduction(target);
    const skip = skipErrors.value;
    const errorRows = picked.steps.reduce(
      (sum, stepRun) =>
        sum + withoutTemplateErrors(stepRun.check, stepRun.inputRows.length - dataRows(stepRun.inputRows).length).errorRows,
      0,
    );
    const warning = errorRowsWarning({ ...PENDING_CHECK, errorRows }, skip);
    const total = picked.steps.reduce((sum, stepRun) => sum + sendable(stepRun.inputRows, stepRun.check, skip).length, 0);
    const started = era;
    const confirmed = await confirmProduction(production, total, picked.name ?? '', chosen, warning);
    if (!confirmed || started !== era || routine.value !== picked || sending.value) return;
    sendTotal.value = total;
    const current = createSendRun();
    const method = production ? 'SendTransactionToProduction' : 'SendTransactionToTest';
    const overall = { success: 0, errors: 0 };
    const routineRun = picked;
    const by: Credential = chosen;
    let end = 'failed' as SendEnd;
    const laneGauge = createLaneGauge(lanes.value, clock);
    await whileSending(current, laneGauge, () => inRun(deps, routineOpening(chosen, picked, production), async (journal) => {
      end = await sendSteps(journal);
      return end;
    }, routinePlan(picked, skip), routineSkipped(picked, skip)));
    if (end === 'done' && started === era) announceSent(total, picked.name ?? '', production, overall);

    async function sendSteps(journal: JournalRun): Promise<SendEnd> {
      for (const [index, stepRun] of routineRun.steps.entries()) {
        stepRun.success = 0;
        stepRun.errors = 0;
        const source = stepDataSource(stepRun.step);
        const { rows, leftOut } = stepRows(stepRun, skip);
        stepRun.skipped = leftOut.length;
        listSkipped(stepRun.results, leftOut);
        stepRun.version++;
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
          (row) => bridge.call(method, row, by, source),
          {
            onAnswer(result) {
              // Routine steps answer in their own ways; the lenient rule applies in both environments.
              const counts = isSuccess(result, 'test') ? 'success' : 'errors';
              tally[counts]++;
              overall[counts]++;
              display.request();
            },
            onResult(result) {
              addResultRow(stepRun.results, result, isSuccess(result, 'test') ? 'Success' : 'Error');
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
    }
  }

  /** Every step's rows in the order the routine sends them, kept so that the run can be resumed. */
  function routinePlan(picked: RoutineRun, skip: boolean) {
    return picked.steps.flatMap((stepRun, index) =>
      planRows(sendable(stepRun.inputRows, stepRun.check, skip), index + 1, stepDataSource(stepRun.step)),
    );
  }

  /** Every step's rows left out, under their steps, for the load journal. */
  function routineSkipped(picked: RoutineRun, skip: boolean) {
    return picked.steps.flatMap((stepRun, index) => journalSkipped(stepRows(stepRun, skip).leftOut, index + 1));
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
    const saved = workbookOf(results);
    await settleSaved(deps, bridge.call('GenerateResultExcelFile', saved.columns, saved.rows), UPLOAD_FAILURES.download);
  }

  async function openStepFile(stepRun: StepRun) {
    const chosen = credential.value;
    if (!chosen) return;
    const outcome = await settle(deps, bridge.call('ReadExcelFileRoutine', chosen, stepRun.step.data_source ?? 0));
    if (!outcome.ok) {
      showFailure(deps, UPLOAD_TEMPLATE_MESSAGE, outcome.error);
      return;
    }
    const rows = markRaw(outcome.value ?? []);
    stepRun.inputRows = rows;
    stepRun.loaded = true;
    stepRun.records = rows.length;
    stepRun.success = 0;
    stepRun.errors = 0;
    stepRun.skipped = 0;
    stepRun.check = PENDING_CHECK;
    stepRun.headerFindings = markRaw([]);
    void checkRows(rows).then((found) => {
      if (stepRun.inputRows === rows) stepRun.check = found;
    });
    void settle(deps, bridge.call('GetWorkbookHeaderFindings', stepRun.step.data_source ?? 0)).then((found) => {
      if (found.ok && stepRun.inputRows === rows) stepRun.headerFindings = markRaw(found.value ?? []);
    });
  }

  async function stepTemplate(stepRun: StepRun) {
    const chosen = credential.value;
    if (!chosen) return;
    const outcome = await settleShown(
      deps,
      bridge.call('GetDataSourceMetaData', chosen.id ?? 0, stepRun.step.data_source ?? 0),
      UPLOAD_FAILURES.template,
    );
    if (!outcome.ok || !outcome.value) return;
    // The save dialog stays open on its own; the page does not wait for it.
    void settleSaved(deps, bridge.call('CreateTemplateExcelFile', outcome.value), UPLOAD_FAILURES.saveTemplate);
  }

  async function downloadStep(stepRun: StepRun) {
    const saved = workbookOf(stepRun.results);
    await settleSaved(deps, bridge.call('GenerateResultExcelFile', saved.columns, saved.rows), UPLOAD_FAILURES.download);
  }

  function toggleStep(stepRun: StepRun) {
    stepRun.expanded = !stepRun.expanded;
  }

  const activity = computed<SendActivity | null>(() => {
    if (!sending.value) return null;
    if (!routineMode.value) return { done: success.value + errors.value, total: sendTotal.value };
    let done = 0;
    for (const stepRun of routine.value?.steps ?? []) done += stepRun.success + stepRun.errors;
    return { done, total: sendTotal.value };
  });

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
    headerFindings,
    skipErrors,
    skipped,
    lanes,
    pace,
    // derived
    activity,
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
