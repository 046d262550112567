import { describe, expect, it, onTestFinished, vi } from 'vitest';
import { effectScope } from 'vue';
import type { Credential, DataRow, FieldDefinition, RowFinding, RunSummary, SendResult, StandardObject } from '../bridge/api';
import { createFakeBridge, fakeDeps, flush, type Handlers } from '../testing/fakeBridge';
import { UPLOAD_TEMPLATE_MESSAGE } from './pageDeps';
import { useCustomFieldsPage } from './useCustomFieldsPage';

const connect: Credential = { id: 7, name: 'Connect PROD', api_type: 'API' };
const other: Credential = { id: 8, name: 'Connect TEST', api_type: 'API' };
const gadget: StandardObject = {
  standardObjectName: 'gadget',
  standardObjectLabel: 'Gadget',
  recordIdentifiers: { keyCount: 1, keys: [{ IdentityName: 'GadgetNo', IdentityType: 'INT' }] },
};
const widget: StandardObject = { standardObjectName: 'widget', standardObjectLabel: 'Widget' };

function definition(standardObjectName: string, fieldName: string): FieldDefinition {
  return { standardObjectName, fieldTypeName: 'String', fieldName, description: '', constraints: null };
}

function rows(count: number): DataRow[] {
  return Array.from({ length: count }, (_, i) => ({
    row_id: i + 1,
    inputs: [{ column_number: 0, name: 'GadgetNo', type: 'INT', required: false, nullable: false, field_value: String(i + 1) }],
  }));
}

function event(rowId: number, sent = true, result: Record<string, unknown> | null = null): SendResult {
  return { input_row: rows(rowId)[rowId - 1], sent, result };
}

/** The page in an effect scope, as a component would hold it, against a fake back end. */
function openPage(handlers: Handlers = {}) {
  const bridge = createFakeBridge({
    GetCredentialsList: () => [connect, other],
    GetStandardObjects: () => [gadget, widget],
    GetFieldDefinitions: (_id, name) => [definition(name, 'Colour')],
    ReadCustomExcelFile: () => rows(3),
    CheckCustomFieldRows: () => [],
    SendCustomFieldChunkToTest: () => undefined,
    SendCustomFieldChunkToProduction: () => undefined,
    StopCustomFieldSend: () => undefined,
    ...handlers,
  });
  const deps = fakeDeps(bridge);
  const scope = effectScope();
  const page = scope.run(() => useCustomFieldsPage(deps))!;
  onTestFinished(() => scope.stop());
  return { bridge, deps, page, scope };
}

/** A credential and the gadget chosen, definitions read and `count` rows loaded. */
async function loadedPage(count: number, handlers: Handlers = {}) {
  const opened = openPage({ ReadCustomExcelFile: () => rows(count), ...handlers });
  const { page } = opened;
  await page.open();
  page.selectCredential(connect);
  page.selectObject(gadget);
  await flush();
  await page.uploadFile();
  return opened;
}

describe('opening and choosing', () => {
  it('lists "API" credentials, reads standard objects from production and definitions for the environment', async () => {
    const { bridge, page } = openPage();
    await page.open();
    expect(bridge.argsOf('GetCredentialsList')).toEqual([['API']]);
    expect(page.credentials.value).toEqual([connect, other]);

    page.environment.value = 'false';
    page.selectCredential(connect);
    await flush();
    expect(bridge.argsOf('GetStandardObjects')).toEqual([[7, true]]);
    expect(page.objects.value).toEqual([gadget, widget]);

    page.selectObject(gadget);
    await flush();
    page.environment.value = 'true';
    page.selectObject(widget);
    await flush();
    expect(bridge.argsOf('GetFieldDefinitions')).toEqual([
      [7, 'gadget', false],
      [7, 'widget', true],
    ]);
    expect(page.definitions.value).toEqual([definition('widget', 'Colour')]);
    expect(page.tab.value).toBe('Template');
    expect(page.showTabs.value).toBe(true);
  });

  it('lists no objects when none come back for the credential, and drops a list for a credential no longer chosen', async () => {
    const { bridge, page } = openPage();
    bridge.hold('GetStandardObjects');
    page.selectCredential(connect);
    const first = await bridge.nextHeld('GetStandardObjects');
    page.selectCredential(other);
    const second = await bridge.nextHeld('GetStandardObjects');
    await second.release([widget]);
    await first.release([gadget]);
    expect(page.objects.value).toEqual([widget]);

    page.selectCredential(connect);
    // A refused key answers null: the other credential's objects must not stay listed as if they were its own.
    await (await bridge.nextHeld('GetStandardObjects')).release(null);
    expect(page.objects.value).toEqual([]);
  });

  it('changing the credential forgets the object, its definitions and the loaded rows', async () => {
    const { page } = await loadedPage(3);
    expect(page.tab.value).toBe('InputData');
    page.selectCredential(other);
    expect(page.object.value).toBeNull();
    expect(page.definitions.value).toEqual([]);
    expect(page.inputRows.value).toEqual([]);
    expect(page.tab.value).toBeNull();
    expect(page.showAppCard.value).toBe(true);
  });
});

describe('loading field definitions', () => {
  it.each([
    ['an empty list', () => [], 'No field definitions returned'],
    ['no list', () => null, 'No field definitions returned'],
    [
      'a failed call',
      () => {
        throw new Error('GetFieldDefinitions: boom');
      },
      'GetFieldDefinitions: boom',
    ],
  ])('gives up after 3 attempts, waiting 500 then 1000 ms, on %s', async (_name, answer, bannerText) => {
    const { bridge, deps, page } = openPage({ GetFieldDefinitions: answer as Handlers['GetFieldDefinitions'] });
    page.selectCredential(connect);
    page.selectObject(gadget);
    await flush();
    expect(bridge.argsOf('GetFieldDefinitions')).toHaveLength(3);
    expect(deps.waits).toEqual([500, 1000]);
    expect(page.definitionsLoading.value).toBe(false);
    expect(page.definitionsError.value).toBe(bannerText);
    expect(deps.notes).toEqual([
      { color: 'red', icon: 'warning', message: 'Failed loading field definitions after 3 attempts.', caption: bannerText },
    ]);
    expect(page.showTabs.value).toBe(false);
    expect(page.showAppCard.value).toBe(false);
  });

  it('counts attempts as it goes, and "Retry" starts again at attempt 1 of 3', async () => {
    const { bridge, deps, page } = openPage({ GetFieldDefinitions: () => [] });
    bridge.hold('GetFieldDefinitions');
    page.selectCredential(connect);
    page.selectObject(gadget);
    for (const attempt of [1, 2, 3]) {
      const held = await bridge.nextHeld('GetFieldDefinitions');
      expect(page.definitionsLoading.value).toBe(true);
      expect(page.definitionAttempt.value).toBe(attempt);
      await held.release();
    }
    expect(page.definitionsError.value).toBe('No field definitions returned');

    const retry = page.loadDefinitions();
    const held = await bridge.nextHeld('GetFieldDefinitions');
    expect(page.definitionAttempt.value).toBe(1);
    expect(page.definitionsError.value).toBeNull();
    await held.release([definition('gadget', 'Colour')]);
    await retry;
    expect(page.definitions.value).toHaveLength(1);
    expect(page.tab.value).toBe('Template');
    expect(deps.waits).toEqual([500, 1000]);
    expect(deps.notes).toHaveLength(1);
  });

  it('succeeds on a later attempt without a notification', async () => {
    let calls = 0;
    const { deps, page } = openPage({
      GetFieldDefinitions: () => (++calls < 3 ? null : [definition('gadget', 'Colour')]),
    });
    page.selectCredential(connect);
    page.selectObject(gadget);
    await flush();
    expect(deps.waits).toEqual([500, 1000]);
    expect(page.definitions.value).toHaveLength(1);
    expect(page.definitionsError.value).toBeNull();
    expect(deps.notes).toEqual([]);
  });

  it.each([
    ['the first answer comes last', [1, 0]],
    ['the first answer comes first', [0, 1]],
  ])('shows only the second object\'s definitions when it was chosen while the first loaded (%s)', async (_n, order) => {
    const { bridge, deps, page } = openPage();
    bridge.hold('GetFieldDefinitions');
    page.selectCredential(connect);
    page.selectObject(gadget);
    const held = [await bridge.nextHeld('GetFieldDefinitions')];
    page.selectObject(widget);
    held.push(await bridge.nextHeld('GetFieldDefinitions'));
    for (const i of order) await held[i].release();
    expect(page.definitions.value).toEqual([definition('widget', 'Colour')]);
    expect(page.definitionsLoading.value).toBe(false);
    expect(deps.waits).toEqual([]);
  });

  it('ignores a failing answer for an object no longer chosen: no retry, no banner', async () => {
    const { bridge, deps, page } = openPage();
    bridge.hold('GetFieldDefinitions');
    page.selectCredential(connect);
    page.selectObject(gadget);
    const first = await bridge.nextHeld('GetFieldDefinitions');
    page.selectObject(null);
    first.fail('late failure');
    await flush();
    expect(deps.waits).toEqual([]);
    expect(deps.notes).toEqual([]);
    expect(page.definitionsError.value).toBeNull();
    expect(bridge.argsOf('GetFieldDefinitions')).toHaveLength(1);
  });
});

describe('workbooks', () => {
  it('loads the rows of the upload and counts them', async () => {
    const { bridge, page } = await loadedPage(3);
    expect(bridge.argsOf('ReadCustomExcelFile')).toEqual([[gadget, [definition('gadget', 'Colour')]]]);
    expect(page.inputRows.value).toHaveLength(3);
    expect(page.recordCount.value).toBe(3);
    expect(page.tab.value).toBe('InputData');
  });

  it.each([
    [
      'a failed read names the "Upload Template" tab with its cause',
      'ReadExcelFile: getting rows: no sheet named "Upload Template"',
      [{ color: 'red', icon: 'warning', message: UPLOAD_TEMPLATE_MESSAGE, caption: 'ReadExcelFile: getting rows: no sheet named "Upload Template"' }],
    ],
    ['a cancelled open dialog says nothing', 'ReadExcelFile: no file selected', []],
  ])('%s and leaves the page reset', async (_what, error, notes) => {
    const { deps, page } = await loadedPage(3);
    deps.bridge.handle('ReadCustomExcelFile', () => {
      throw new Error(error);
    });
    await page.uploadFile();
    expect(deps.notes).toEqual(notes);
    expect(page.inputRows.value).toEqual([]);
    expect(page.tab.value).toBeNull();
  });

  it('saves the template and the results with what the page shows', async () => {
    const { bridge, page } = await loadedPage(1, {
      CreateCustomFieldsTemplateExcelFile: () => undefined,
      GenerateResultExcelFile: () => undefined,
    });
    await page.saveTemplate();
    expect(bridge.argsOf('CreateCustomFieldsTemplateExcelFile')).toEqual([[gadget, [definition('gadget', 'Colour')]]]);
    bridge.emit('CustomFieldResult', event(1));
    await page.downloadResults();
    const [[columns, resultRows]] = bridge.argsOf('GenerateResultExcelFile');
    expect(columns).toEqual(['row_id', 'GadgetNo', 'sent', 'success', 'sendcode', 'message', 'customfieldsCode', 'outcome']);
    expect(resultRows).toEqual([{ GadgetNo: '1', success: true, row_id: 1, sent: true, outcome: 'Success' }]);
  });
});

describe('sending', () => {
  it('sends 12,000 rows as chunks of 5000, 5000 and 2000, each awaited before the next', async () => {
    const { bridge, page } = await loadedPage(12_000);
    page.environment.value = 'false';
    bridge.hold('SendCustomFieldChunkToTest');
    const done = page.sendData();
    const expected = [[1, 5000], [5001, 10_000], [10_001, 12_000]];
    for (const [index, [first, last]] of expected.entries()) {
      const held = await bridge.nextHeld('SendCustomFieldChunkToTest');
      const [credential, chunk, object] = held.args;
      expect(credential.id).toBe(7);
      expect(object.standardObjectName).toBe('gadget');
      expect([chunk[0].row_id, chunk.at(-1)!.row_id, chunk.length]).toEqual([first, last, last - first + 1]);
      await flush();
      // The next chunk waits for this one's call to return.
      expect(bridge.argsOf('SendCustomFieldChunkToTest')).toHaveLength(index + 1);
      expect(page.sending.value).toBe(true);
      await held.release();
    }
    await done;
    expect(bridge.argsOf('SendCustomFieldChunkToTest')).toHaveLength(3);
    expect(page.sending.value).toBe(false);
    expect(page.tab.value).toBe('Result');
  });

  it('offers "Test Send" but not "Send Data" until an environment is chosen', async () => {
    const { page } = await loadedPage(2);
    expect([page.showTestSend.value, page.showSendData.value, page.showCancel.value]).toEqual([true, false, false]);
    page.environment.value = 'true';
    expect([page.showTestSend.value, page.showSendData.value]).toEqual([true, true]);
  });

  it('"Test Send" sends only the first row, to Test, even with Production chosen', async () => {
    const { bridge, deps, page } = await loadedPage(3);
    page.environment.value = 'true';
    await page.testSend();
    expect(bridge.argsOf('SendCustomFieldChunkToTest').map(([, chunk]) => chunk.map((r) => r.row_id))).toEqual([[1]]);
    expect(bridge.argsOf('SendCustomFieldChunkToProduction')).toEqual([]);
    expect(deps.questions).toEqual([]);
  });

  it.each([
    [true, [[1, 2, 3]]],
    [false, []],
  ])('asks before a production send; OK %s', async (answer, sent) => {
    const { bridge, deps, page } = await loadedPage(3);
    page.environment.value = 'true';
    deps.answers.push(answer);
    await page.sendData();
    expect(deps.questions).toEqual([
      {
        title: 'Confirm Production Send',
        message: 'Send 3 rows of gadget to PRODUCTION with Connect PROD?',
        okColor: 'negative',
        cancelColor: 'grey-7',
      },
    ]);
    expect(bridge.argsOf('SendCustomFieldChunkToProduction').map(([, chunk]) => chunk.map((r) => r.row_id))).toEqual(sent);
  });

  it('counts each event by its outcome and lists it, sending or not, and restarts the counts with the next send', async () => {
    const { bridge, page } = await loadedPage(4);
    page.environment.value = 'false';
    bridge.hold('SendCustomFieldChunkToTest');
    const done = page.sendData();
    const held = await bridge.nextHeld('SendCustomFieldChunkToTest');
    const versionBefore = page.resultsVersion.value;
    bridge.emit('CustomFieldResult', event(1));
    bridge.emit('CustomFieldResult', event(2, true, { message: 'refused', code: '400' }));
    bridge.emit('CustomFieldResult', event(3, false));
    bridge.emit('CustomFieldResult', null);
    expect([page.successCount.value, page.errorCount.value]).toEqual([1, 2]);
    expect(page.progress.value).toBe(3 / 4);
    expect(page.resultRows.map((row) => row.success)).toEqual([true, false, false]);
    expect(page.resultsVersion.value).toBe(versionBefore + 3);
    await held.release();
    await done;
    bridge.emit('CustomFieldResult', event(4));
    expect([page.successCount.value, page.errorCount.value, page.resultRows.length]).toEqual([2, 2, 4]);

    bridge.unhold('SendCustomFieldChunkToTest');
    await page.testSend();
    expect([page.successCount.value, page.errorCount.value, page.resultRows.length]).toEqual([0, 0, 0]);
    expect(page.recordCount.value).toBe(4);
  });

  it('"ErrorMessage" is shown in red and opens the Data tab', async () => {
    const { bridge, deps, page } = await loadedPage(2);
    page.tab.value = 'Result';
    bridge.emit('ErrorMessage', 'Invalid Primary Keys detected. Please check the keys and try again.');
    expect(deps.notes).toEqual([
      { color: 'red', icon: 'warning', message: 'Invalid Primary Keys detected. Please check the keys and try again.' },
    ]);
    expect(page.tab.value).toBe('InputData');
  });

  it('a failed chunk call ends the send and says why', async () => {
    const { bridge, deps, page } = await loadedPage(6000, {
      SendCustomFieldChunkToTest: () => {
        throw new Error('SendCustomFieldChunkToTest: lost');
      },
    });
    page.environment.value = 'false';
    await page.sendData();
    expect(bridge.argsOf('SendCustomFieldChunkToTest')).toHaveLength(1);
    expect(page.sending.value).toBe(false);
    expect(deps.notes).toEqual([
      { color: 'red', icon: 'warning', message: 'The send stopped: a chunk of rows could not be sent', caption: 'SendCustomFieldChunkToTest: lost' },
    ]);
  });
});

describe('stopping', () => {
  it('"Cancel" stops before the next chunk; the chunk in flight still reports, and no new send starts until it returns', async () => {
    const { bridge, page } = await loadedPage(12_000);
    page.environment.value = 'false';
    bridge.hold('SendCustomFieldChunkToTest');
    const done = page.sendData();
    const first = await bridge.nextHeld('SendCustomFieldChunkToTest');
    expect(page.showCancel.value).toBe(true);

    await page.cancel();
    expect(bridge.argsOf('StopCustomFieldSend')).toHaveLength(1);
    expect(page.sending.value).toBe(false);
    expect(page.chunkInFlight.value).toBe(true);
    expect([page.showCancel.value, page.showSendData.value, page.showTestSend.value]).toEqual([false, false, false]);

    // Neither a new send nor a forgotten stop may let the old send go on while its chunk call is out.
    await page.testSend();
    await page.sendData();
    expect(bridge.argsOf('SendCustomFieldChunkToTest')).toHaveLength(1);

    bridge.emit('CustomFieldResult', event(1));
    expect(page.successCount.value).toBe(1);
    await first.release();
    await done;
    expect(bridge.argsOf('SendCustomFieldChunkToTest')).toHaveLength(1);
    expect(page.showSendData.value).toBe(true);

    bridge.unhold('SendCustomFieldChunkToTest');
    await page.sendData();
    expect(bridge.argsOf('SendCustomFieldChunkToTest')).toHaveLength(4);
  });

  it.each([
    ['another object is chosen', (page: ReturnType<typeof openPage>['page']) => page.selectObject(widget)],
    ['another credential is chosen', (page: ReturnType<typeof openPage>['page']) => page.selectCredential(other)],
    ['another workbook is loaded', (page: ReturnType<typeof openPage>['page']) => void page.uploadFile()],
  ])('when %s is tried during a send, it is refused and the send goes on', async (_name, change) => {
    const { bridge, page } = await loadedPage(12_000);
    page.environment.value = 'false';
    bridge.hold('SendCustomFieldChunkToTest');
    const done = page.sendData();
    const first = await bridge.nextHeld('SendCustomFieldChunkToTest');
    change(page);
    page.environment.value = 'true';
    await flush();
    expect(bridge.argsOf('StopCustomFieldSend')).toHaveLength(0);
    expect([page.credential.value?.id, page.object.value?.standardObjectName, page.environment.value]).toEqual([7, 'gadget', 'false']);
    bridge.unhold('SendCustomFieldChunkToTest');
    await first.release();
    await done;
    const sent = bridge.argsOf('SendCustomFieldChunkToTest');
    expect(sent).toHaveLength(3);
    expect(sent.every(([chosen, , object]) => chosen.id === 7 && object.standardObjectName === 'gadget')).toBe(true);
    expect(bridge.argsOf('ReadCustomExcelFile')).toHaveLength(1);
  });

  it('leaving the page stops its send: the chunk in flight reports, no further chunk goes out', async () => {
    const { bridge, page, scope } = await loadedPage(12_000);
    bridge.hold('SendCustomFieldChunkToTest');
    page.environment.value = 'false';
    const done = page.sendData();
    const first = await bridge.nextHeld('SendCustomFieldChunkToTest');
    scope.stop();
    await first.release();
    await done;
    expect(bridge.argsOf('SendCustomFieldChunkToTest')).toHaveLength(1);
    expect(bridge.argsOf('StopCustomFieldSend')).toHaveLength(1);
    expect(bridge.argsOf('CloseRun')).toEqual([[1, true]]);
  });

  it('a change while nothing is sent calls no stop', async () => {
    const { bridge, page } = await loadedPage(2);
    page.selectObject(widget);
    await flush();
    expect(bridge.argsOf('StopCustomFieldSend')).toEqual([]);
  });
});

describe('event subscriptions', () => {
  it('end when the page\'s scope ends', async () => {
    const { bridge, deps, page, scope } = await loadedPage(2);
    expect([bridge.subscriberCount('CustomFieldResult'), bridge.subscriberCount('ErrorMessage')]).toEqual([1, 1]);
    scope.stop();
    expect([bridge.subscriberCount('CustomFieldResult'), bridge.subscriberCount('ErrorMessage')]).toEqual([0, 0]);
    bridge.emit('CustomFieldResult', event(1));
    bridge.emit('ErrorMessage', 'late');
    expect(page.successCount.value).toBe(0);
    expect(deps.notes).toEqual([]);
  });
});

describe('pre-send check and the pace of a send', () => {
  const FINDINGS: RowFinding[] = [
    { row_id: 2, field: 'GadgetNo', severity: 'error', message: '"x" is not a whole number within the range of INT.' },
    { row_id: 4, field: 'Colour', severity: 'warning', message: 'The cell is empty; it will be sent as 0.' },
  ];

  it('checks the workbook it reads against the object and its definitions', async () => {
    const { bridge, page } = await loadedPage(5, { CheckCustomFieldRows: () => FINDINGS });
    await vi.waitFor(() => expect(page.check.value.state).toBe('done'));
    expect(bridge.argsOf('CheckCustomFieldRows')).toEqual([[rows(5), gadget, [definition('gadget', 'Colour')]]]);
    expect([page.check.value.errorRows, page.check.value.warningRows]).toEqual([1, 1]);
  });

  it('"Skip rows with errors" leaves those rows out of the chunks, and success, errors and skipped add up', async () => {
    const { bridge, page } = await loadedPage(5, { CheckCustomFieldRows: () => FINDINGS });
    await vi.waitFor(() => expect(page.check.value.state).toBe('done'));
    page.environment.value = 'true';
    page.skipErrors.value = true;
    bridge.handle('SendCustomFieldChunkToProduction', (_credential, chunk) => {
      for (const sent of chunk) bridge.emit('CustomFieldResult', { input_row: sent, sent: true, result: null });
    });
    await page.sendData();
    const [[, chunk]] = bridge.argsOf('SendCustomFieldChunkToProduction');
    expect(chunk.map((row) => row.row_id)).toEqual([1, 3, 4, 5]);
    expect([page.recordCount.value, page.successCount.value, page.errorCount.value, page.skippedCount.value]).toEqual([
      5, 4, 0, 1,
    ]);
    // The row left out is listed first, skipped and never sent, and counted as such; the journal keeps it.
    const skippedId = [1, 2, 3, 4, 5].find((id) => !chunk.some((row) => row.row_id === id))!;
    expect(page.resultRows[0]).toMatchObject({ row_id: skippedId, sent: false, success: false });
    expect(page.results.marks[0]).toMatchObject({ outcome: 'Skipped', workbookRow: skippedId + 1 });
    expect(page.results.marks[0].reason).not.toBe('');
    expect(page.results.counts.Skipped).toBe(page.skippedCount.value);
    expect(bridge.argsOf('RecordSkippedRows').map(([, kept]) => kept.map((k) => k.row.row_id))).toEqual([[skippedId]]);
  });

  it('names the rows with errors in the production question; a plain send sends every row', async () => {
    const opened = await loadedPage(5, { CheckCustomFieldRows: () => FINDINGS });
    const { bridge, page, deps } = opened;
    await vi.waitFor(() => expect(page.check.value.state).toBe('done'));
    page.environment.value = 'true';
    await page.sendData();
    expect(deps.questions.map((q) => q.message)).toEqual([
      'Send 5 rows of gadget to PRODUCTION with Connect PROD? 1 row has errors that Plex will likely refuse.',
    ]);
    expect(bridge.argsOf('SendCustomFieldChunkToProduction')[0][1]).toHaveLength(5);
    expect(page.skippedCount.value).toBe(0);
  });

  it('measures rows per minute from the events, and the time the send took', async () => {
    let now = 0;
    const bridge = createFakeBridge({
      GetCredentialsList: () => [connect],
      GetStandardObjects: () => [gadget],
      GetFieldDefinitions: (_id, name) => [definition(name, 'Colour')],
      ReadCustomExcelFile: () => rows(4),
      CheckCustomFieldRows: () => [],
      SendCustomFieldChunkToTest: (_credential, chunk) => {
        for (const sent of chunk.slice(0, 2)) {
          now += 30_000; // two rows a minute
          bridge.emit('CustomFieldResult', { input_row: sent, sent: true, result: null });
        }
        expect(page.pace.rowsPerMinute).toBeCloseTo(2);
        expect(page.pace.msLeft).toBeCloseTo(60_000);
        for (const sent of chunk.slice(2)) bridge.emit('CustomFieldResult', { input_row: sent, sent: true, result: null });
        now += 5_000;
      },
    });
    const scope = effectScope();
    const page = scope.run(() => useCustomFieldsPage(fakeDeps(bridge, { now: () => now })))!;
    onTestFinished(() => scope.stop());
    await page.open();
    page.selectCredential(connect);
    page.selectObject(gadget);
    await flush();
    await page.uploadFile();
    page.environment.value = 'false';
    await page.sendData();
    expect(page.pace.running).toBe(false);
    expect(page.pace.tookMs).toBe(65_000);
  });
});

describe('a send that ends', () => {
  it("says so with the journal's counts and the way back to the results, on screen and on the desktop", async () => {
    const desktop: string[] = [];
    const { bridge, deps, page } = await loadedPage(3, {
      CloseRun: (runId, stopped) => ({ run_id: runId, state: stopped ? 'stopped' : 'finished', success_count: 2, error_count: 1 }) as RunSummary,
    });
    deps.desktopNotice = (title, body) => desktop.push(`${title}: ${body}`);
    page.environment.value = 'false';
    await page.sendData();
    expect(deps.notes.map((note) => note.message)).toEqual(['Sent 3 rows of gadget to Test: 2 succeeded, 1 failed']);
    expect(desktop).toEqual(['Quelvorin: send finished: Sent 3 rows of gadget to Test: 2 succeeded, 1 failed']);
    expect(deps.actions.map((action) => [action.label, action.route])).toEqual([['Open results', '/CustomFields']]);
    page.tab.value = 'InputData';
    deps.actions[0].run();
    expect(page.tab.value).toBe('Result');

    // A test send of the first row, and a send stopped before its end, say nothing of the kind.
    await page.testSend();
    bridge.hold('SendCustomFieldChunkToTest');
    const done = page.sendData();
    const held = await bridge.nextHeld('SendCustomFieldChunkToTest');
    await page.cancel();
    await held.release();
    await done;
    expect(deps.notes.filter((note) => note.message.startsWith('Sent '))).toHaveLength(1);
    expect(desktop).toHaveLength(1);
  });
});

describe('load journal', () => {
  it('a send is one run for the object, closed finished; a stopped one closes stopped after its chunk returns', async () => {
    const { bridge, page } = await loadedPage(12_000);
    page.environment.value = 'false';
    await page.sendData();
    expect(bridge.argsOf('OpenRun')).toEqual([
      [{ kind: 'custom fields', credential_key: 7, production: false, standard_object: 'gadget', row_count: 12_000 }],
    ]);
    expect(bridge.argsOf('CloseRun')).toEqual([[1, false]]);

    bridge.hold('SendCustomFieldChunkToTest');
    const done = page.sendData();
    const first = await bridge.nextHeld('SendCustomFieldChunkToTest');
    await page.cancel();
    expect(bridge.argsOf('CloseRun')).toHaveLength(1);  // the chunk in flight still belongs to the run
    await first.release();
    await done;
    expect(bridge.argsOf('CloseRun')).toEqual([[1, false], [2, true]]);

    bridge.unhold('SendCustomFieldChunkToTest');
    await page.testSend();
    expect(bridge.argsOf('OpenRun')[2][0]).toMatchObject({ kind: 'test send', row_count: 1 });
  });
});

describe('stopping a send of one chunk', () => {
  it('"Cancel" during the only chunk closes the run stopped once that chunk returns', async () => {
    const { bridge, page } = await loadedPage(3);
    page.environment.value = 'false';
    bridge.hold('SendCustomFieldChunkToTest');
    const done = page.sendData();
    const only = await bridge.nextHeld('SendCustomFieldChunkToTest');
    await page.cancel();
    await only.release();
    await done;
    expect(bridge.argsOf('SendCustomFieldChunkToTest')).toHaveLength(1);
    expect(bridge.argsOf('CloseRun')).toEqual([[1, true]]);
  });

  it('a stop call that fails leaves the page sending with "Cancel" offered, until the chunk returns', async () => {
    const { bridge, deps, page } = await loadedPage(3, {
      StopCustomFieldSend: () => {
        throw new Error('StopCustomFieldSend: the back end is busy');
      },
    });
    page.environment.value = 'false';
    bridge.hold('SendCustomFieldChunkToTest');
    const done = page.sendData();
    const only = await bridge.nextHeld('SendCustomFieldChunkToTest');
    await page.cancel();
    expect(deps.failures).toEqual(['StopCustomFieldSend: the back end is busy']);
    expect([page.sending.value, page.showCancel.value]).toEqual([true, true]);
    await only.release();
    await done;
    expect([page.sending.value, page.showCancel.value]).toEqual([false, false]);
    expect(bridge.argsOf('CloseRun')).toEqual([[1, true]]);
  });
});
