// State and actions of the custom fields page: choose an "API" credential and a standard object, read its field
// definitions, load a filled template and save its rows to Plex in chunks, counting every row's outcome as the
// back end reports it.
import { computed, getCurrentScope, markRaw, onScopeDispose, ref, shallowRef } from 'vue';
import type { Credential, DataRow, ResultRow, RowFinding, SendResult, StandardObject } from '../bridge/api';
import { isProduction, type EnvironmentValue } from '../utils/environment';
import { createChunkedSender, type ChunkMethod } from './customFieldsPage/chunkedSend';
import { createDefinitionsLoader, MAX_DEFINITION_ATTEMPTS } from './customFieldsPage/definitionsLoader';
import { isErrorOutcome, ResultTableBuilder } from './customFieldsPage/resultRows';
import { announceSendEnded, sentMessage } from './sendEnded';
import { clockOf, settle, settleSaved, settleShown, showFailure, UPLOAD_TEMPLATE_MESSAGE, type PageDeps } from './pageDeps';
import type { SendActivity } from './keptPages';
import { productionQuestion } from './productionQuestion';
import { errorRowsWarning, hasErrors, PENDING_CHECK, rowsToSend, runCheck, type RowCheck } from './rowCheck';
import { journalSkipped, leftOutRows, type LeftOutRow } from './skippedRows';
import { workbookOf } from './resultTableData';
import { CUSTOM_FIELD_TEMPLATE_PREFIXES, firstRowToTry, withoutTemplateErrors, withoutTemplateRows } from './templateRows';
import { createSendPace } from './sendPace';
import { useBridgeEvent } from './useBridgeEvent';

export type CustomFieldsTab = 'Template' | 'InputData' | 'Result';

const EMPTY_ROWS: readonly DataRow[] = markRaw([]);

export const PRODUCTION_SEND_TITLE = 'Confirm Production Send';

/** What the page says when a call the user started fails; the error chain goes under it. */
export const CUSTOM_FIELD_FAILURES = {
  credentials: 'The API credentials could not be loaded',
  objects: (name: string) => `No standard objects could be loaded for ${name}`,
  saveTemplate: 'The template could not be saved',
  download: 'The results could not be saved',
  refused: 'Plex Connect refused the API key: the send stopped',
} as const;

/** Must run inside a component's setup or an effect scope: the event subscriptions end with it. */
export function useCustomFieldsPage(deps: PageDeps) {
  const { bridge } = deps;

  const credentials = shallowRef<readonly Credential[]>([]);
  const credential = shallowRef<Credential | null>(null);
  const objects = shallowRef<readonly StandardObject[]>([]);
  const object = shallowRef<StandardObject | null>(null);
  const chosenEnvironment = ref<EnvironmentValue | null>(null);
  const tab = ref<CustomFieldsTab | null>(null);

  const inputRows = shallowRef<readonly DataRow[]>(EMPTY_ROWS);
  const recordCount = ref(0);
  const successCount = ref(0);
  const errorCount = ref(0);
  /** The pre-send check of the loaded rows, "Skip rows with errors" and what the last send left out. */
  const check = shallowRef<RowCheck>(PENDING_CHECK);
  /** What is wrong with the loaded workbook's header: misnamed columns, required fields without a column. */
  const headerFindings = shallowRef<readonly RowFinding[]>([]);
  const skipErrors = ref(false);
  const skippedCount = ref(0);
  /** Rows the running send will send in all. */
  const sendTotal = ref(0);
  const pace = createSendPace(clockOf(deps));

  // Results grow by thousands of rows during a send: they live in plain arrays changed in place, and the
  // version tells the table when to look again.
  const results = markRaw(new ResultTableBuilder());
  const resultsVersion = ref(0);
  const resultRowCount = ref(0);

  const loader = createDefinitionsLoader(deps, () => {
    tab.value = 'Template';
  });
  const sender = createChunkedSender(deps);
  // Where a send goes is fixed while it runs: a change then would relabel its results while its rows still go
  // to the environment it started with.
  const environment = computed<EnvironmentValue | null>({
    get: () => chosenEnvironment.value,
    set: (next) => {
      if (!sender.sending.value) chosenEnvironment.value = next;
    },
  });
  // The page's state outlives the page while a send runs (see keptPages.ts); when the state itself ends, its
  // send stops after the chunk in flight: nobody could cancel it any more.
  if (getCurrentScope()) {
    onScopeDispose(() => {
      if (sender.sending.value) void sender.stop();
    });
  }

  // Standard objects arrive without being awaited; only the answer for the credential still chosen counts.
  let objectsRequest = 0;

  const hasInputRows = computed(() => inputRows.value.length > 0);
  const hasResults = computed(() => resultRowCount.value > 0);
  const idle = computed(() => !sender.sending.value && !sender.chunkInFlight.value);
  const showCancel = computed(() => sender.sending.value && object.value !== null);
  const showTestSend = computed(() => idle.value && object.value !== null && hasInputRows.value);
  const showSendData = computed(() => showTestSend.value && environment.value !== null);

  const showTabs = computed(
    () => credential.value !== null && object.value !== null && loader.definitions.value.length > 0,
  );
  const showAppCard = computed(
    () =>
      credential.value === null ||
      object.value === null ||
      (!hasInputRows.value &&
        loader.definitions.value.length === 0 &&
        !loader.loading.value &&
        loader.error.value === null),
  );

  const progress = computed(() =>
    recordCount.value > 0 ? (successCount.value + errorCount.value) / recordCount.value : 0,
  );

  function clearResults(): void {
    results.clear();
    resultRowCount.value = 0;
    resultsVersion.value++;
  }

  function resetPage(): void {
    inputRows.value = EMPTY_ROWS;
    check.value = PENDING_CHECK;
    headerFindings.value = [];
    clearResults();
    tab.value = null;
  }

  /**
   * Choosing another credential, object or workbook while a send runs ends it: its rows would otherwise keep
   * going to the object it started with while the page shows another.
   */
  async function stopRunningSend(): Promise<void> {
    if (sender.sending.value) await sender.stop();
  }

  function definitionsRequest() {
    const id = credential.value?.id;
    const name = object.value?.standardObjectName;
    if (!id || !name) return null;
    return { credentialId: id, objectName: name, production: isProduction(environment.value) };
  }

  function loadDefinitions(): Promise<void> {
    return loader.load(definitionsRequest());
  }

  function selectCredential(value: Credential | null): void {
    if (sender.sending.value) return;
    void stopRunningSend();
    credential.value = value;
    object.value = null;
    objects.value = [];
    loader.reset();
    const request = ++objectsRequest;
    if (value?.id) {
      const failure = CUSTOM_FIELD_FAILURES.objects(value.name ?? '');
      void settleShown(deps, bridge.call('GetStandardObjects', value.id, true), failure).then((outcome) => {
        if (request !== objectsRequest || !outcome.ok) return;
        // A refused key answers null, its cause following as a "StandardObjectsError" event; no list is shown
        // rather than another credential's.
        objects.value = outcome.value ?? [];
      });
    }
    resetPage();
  }

  function selectObject(value: StandardObject | null): void {
    if (sender.sending.value) return;
    void stopRunningSend();
    resetPage();
    object.value = value;
    loader.reset();
    if (value) void loadDefinitions();
  }

  async function open(): Promise<void> {
    const outcome = await settleShown(deps, bridge.call('GetCredentialsList', 'API'), CUSTOM_FIELD_FAILURES.credentials);
    if (outcome.ok && outcome.value) credentials.value = outcome.value;
  }

  async function saveTemplate(): Promise<void> {
    if (!object.value) return;
    await settleSaved(
      deps,
      bridge.call('CreateCustomFieldsTemplateExcelFile', object.value, loader.definitions.value),
      CUSTOM_FIELD_FAILURES.saveTemplate,
    );
  }

  async function uploadFile(): Promise<void> {
    if (!object.value || sender.sending.value) return;
    void stopRunningSend();
    resetPage();
    const outcome = await settle(deps, bridge.call('ReadCustomExcelFile', object.value, loader.definitions.value));
    if (!outcome.ok) {
      showFailure(deps, UPLOAD_TEMPLATE_MESSAGE, outcome.error);
      return;
    }
    if (!outcome.value) return;
    const rows = markRaw(outcome.value);
    inputRows.value = rows;
    recordCount.value = outcome.value.length;
    successCount.value = 0;
    errorCount.value = 0;
    skippedCount.value = 0;
    tab.value = 'InputData';
    const checked = object.value;
    const definitions = loader.definitions.value;
    void runCheck(deps, rows, (chunk) => bridge.call('CheckCustomFieldRows', chunk, checked, definitions)).then((found) => {
      if (inputRows.value === rows) check.value = found;
    });
    // Found by the read itself; asked for beside the row check, which it does not hold up.
    void settle(deps, bridge.call('GetCustomWorkbookHeaderFindings', checked.standardObjectName)).then((found) => {
      if (found.ok && inputRows.value === rows) headerFindings.value = markRaw(found.value ?? []);
    });
  }

  /** `leftOut`: the loaded rows `rows` leaves out (template rows, rows with errors), listed first as skipped. */
  async function send(
    method: ChunkMethod,
    rows: readonly DataRow[],
    leftOut: readonly LeftOutRow[] = [],
    kind?: 'test send',
  ): Promise<void> {
    if (!credential.value || !object.value) return;
    let started = false;
    const name = object.value.standardObjectName;
    const target = { credential: credential.value, object: object.value, rows, skipped: journalSkipped(leftOut, 0) };
    const ended = await sender.run(method, target, () => {
      clearResults();
      for (const { row, reason } of leftOut) results.addSkipped(row, reason);
      resultRowCount.value = results.rows.length;
      resultsVersion.value++;
      successCount.value = 0;
      errorCount.value = 0;
      skippedCount.value = leftOut.length;
      sendTotal.value = rows.length;
      tab.value = 'Result';
      started = true;
      pace.start(rows.length);
    }, kind);
    if (started) pace.finish();
    // The journal's counts: every row's outcome is in them, where the page's may still wait for late events.
    if (ended && kind !== 'test send') {
      const tally = { success: ended.success_count ?? successCount.value, errors: ended.error_count ?? errorCount.value };
      announceSendEnded(deps, sentMessage(rows.length, name, method === 'SendCustomFieldChunkToProduction', tally), '/CustomFields', () => {
        tab.value = 'Result';
      });
    }
  }

  /**
   * One row alone, always to Test: a check of the workbook before the real send. It is the first row that is
   * not a template description row nor known to be in error.
   */
  function testSend(): Promise<void> {
    const checked = check.value;
    const first = firstRowToTry(inputRows.value, CUSTOM_FIELD_TEMPLATE_PREFIXES, (row) => hasErrors(checked, row));
    if (!first) return Promise.resolve();
    return send('SendCustomFieldChunkToTest', [first], [], 'test send');
  }

  async function sendData(): Promise<void> {
    if (!sender.canStart() || environment.value === null) return;
    const loaded = inputRows.value;
    const skip = skipErrors.value;
    // The template's description rows never go, whatever the user chose about rows with errors.
    const data = withoutTemplateRows(loaded, CUSTOM_FIELD_TEMPLATE_PREFIXES);
    const rowCheck = withoutTemplateErrors(check.value, loaded.length - data.length);
    const rows = rowsToSend(data, rowCheck, skip);
    const leftOut = leftOutRows(loaded, rows, check.value, CUSTOM_FIELD_TEMPLATE_PREFIXES);
    if (isProduction(environment.value)) {
      const question = productionQuestion(
        PRODUCTION_SEND_TITLE,
        rows.length,
        object.value?.standardObjectName ?? '',
        credential.value?.name ?? '',
        errorRowsWarning(rowCheck, skip),
      );
      if (!(await deps.confirm(question))) return;
      await send('SendCustomFieldChunkToProduction', rows, leftOut);
    } else {
      await send('SendCustomFieldChunkToTest', rows, leftOut);
    }
  }

  function cancel(): Promise<void> {
    return sender.stop();
  }

  async function downloadResults(): Promise<void> {
    const saved = workbookOf(results);
    await settleSaved(deps, bridge.call('GenerateResultExcelFile', saved.columns, saved.rows), CUSTOM_FIELD_FAILURES.download);
  }

  function onResult(outcome: SendResult | null): void {
    if (!outcome) return;
    if (isErrorOutcome(outcome)) errorCount.value++;
    else successCount.value++;
    pace.progress(successCount.value + errorCount.value);
    results.add(outcome);
    resultRowCount.value = results.rows.length;
    resultsVersion.value++;
  }

  function onErrorMessage(text: string): void {
    deps.notify('red', 'warning', text);
    tab.value = 'InputData';
  }

  function onObjectsError(cause: { credential_id: number; error: string }): void {
    const chosen = credential.value;
    if (!chosen || chosen.id !== cause.credential_id) return;
    deps.notify('red', 'warning', CUSTOM_FIELD_FAILURES.objects(chosen.name ?? ''), cause.error);
  }

  const activity = computed<SendActivity | null>(() =>
    sender.sending.value ? { done: successCount.value + errorCount.value, total: sendTotal.value } : null,
  );

  useBridgeEvent(bridge, 'CustomFieldResult', onResult);
  useBridgeEvent(bridge, 'ErrorMessage', onErrorMessage);
  useBridgeEvent(bridge, 'StandardObjectsError', onObjectsError);
  // Every further row and chunk would be refused the same way: the send ends, with one message.
  useBridgeEvent(bridge, 'CustomFieldSendRefused', ({ error }) => {
    sender.halt();
    deps.notify('red', 'warning', CUSTOM_FIELD_FAILURES.refused, error);
  });

  return {
    credentials,
    credential,
    objects,
    object,
    environment,
    tab,
    definitions: loader.definitions,
    definitionsLoading: loader.loading,
    definitionsError: loader.error,
    /** The attempt under way, counted from 1, as the loading text shows it. */
    definitionAttempt: computed(() => loader.attempts.value + 1),
    maxDefinitionAttempts: MAX_DEFINITION_ATTEMPTS,
    inputRows,
    hasInputRows,
    recordCount,
    successCount,
    errorCount,
    check,
    headerFindings,
    skipErrors,
    skippedCount,
    pace,
    progress,
    /** The results table, held outside reactivity (it is marked raw), as the upload page holds its own. */
    results,
    resultColumns: results.columns as readonly string[],
    resultRows: results.rows as readonly ResultRow[],
    resultsVersion,
    hasResults,
    sending: sender.sending,
    activity,
    chunkInFlight: sender.chunkInFlight,
    showCancel,
    showTestSend,
    showSendData,
    showTabs,
    showAppCard,
    open,
    selectCredential,
    selectObject,
    loadDefinitions,
    saveTemplate,
    uploadFile,
    testSend,
    sendData,
    cancel,
    downloadResults,
  };
}

export type CustomFieldsPage = ReturnType<typeof useCustomFieldsPage>;
