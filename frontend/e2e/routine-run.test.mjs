// A stored routine run from the upload page against the real host and an HTTPS stand-in for Plex: two steps
// with their own workbooks sent to Test and then to Production, and a third step whose data source Plex does
// not describe for this credential, shown locked and skipped.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startFakePlex } from './fakePlex.mjs';
import { eventually, openBrowser, settles, startHost } from './harness.mjs';
import { chooseOption, countsOf, createCredential, readWorkbook, tableCells, writeUploadWorkbook } from './uploadPage.mjs';

const field = (name, type = 'string') => ({ name, type, required: true, nullable: false });
const dataSource = (id, name, inputs) => ({ id, name, description: name, inputs, outputs: [], columns: [] });
const PART_ADD = dataSource(42, 'Part_Add', [field('Part_No'), field('Qty', 'int')]);
const PART_DELETE = dataSource(43, 'Part_Delete', [field('Part_No')]);

/** By part number: A-2 fails with code 0; D-1 answers code 0 with "success", a success in every routine send. */
const ANSWERS = {
  'A-1': { outputs: { ResultCode: 1 }, transactionNo: 21 },
  'A-2': { outputs: { ResultCode: 0 }, transactionNo: 22 },
  'D-1': { outputs: { ResultCode: 0, Message: 'Deleted with success' }, transactionNo: 23 },
};

describe('routine run on the upload page', () => {
  let plex;
  let host;
  let browser;
  let folder;

  before(async () => {
    folder = mkdtempSync(join(tmpdir(), 'qv-e2e-routine-'));
    plex = await startFakePlex();
    plex.handle('GET', '/api/datasources/search', () => ({ json: [PART_ADD, PART_DELETE] }));
    plex.handle('GET', '/api/datasources/42', () => ({ json: PART_ADD }));
    plex.handle('GET', '/api/datasources/43', () => ({ json: PART_DELETE }));
    // Data source 99 is not answered: the stand-in says 404, as Plex does for one the account may not use.
    plex.handle('POST', /^\/api\/datasources\/(42|43)\/execute$/, (record) => ({ json: ANSWERS[JSON.parse(record.body).Part_No] }));
    host = await startHost(plex.hostArgs());
    await createCredential(host, 'PCN Seven');
    const routineId = await host.call('AddRoutine', { id: null, name: 'Morning load', description: 'Parts in and out', routines_remote_id: null });
    const steps = [
      [1, 42, 'Add parts', 'Adds the new parts'],
      [2, 43, 'Delete parts', 'Removes parts no longer made'],
      [3, 99, 'Old interface', 'Retired data source'],
    ];
    for (const [order, source, title, description] of steps) {
      await host.call('AddSequence', { id: null, routine_id: routineId, order, data_source: source, title, description });
    }
    browser = await openBrowser();
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
    await plex?.stop();
    if (folder) rmSync(folder, { recursive: true, force: true });
  });

  const executed = (env) =>
    plex.requests.filter((r) => r.method === 'POST' && r.env === env).map((r) => `${r.path.split('/')[3]}:${JSON.parse(r.body).Part_No}`);

  it('runs every step with its own workbook, appends results across sends, and keeps steps when the routine is chosen again', async () => {
    const page = await browser.newPage();
    await page.goto(host.url);
    await chooseOption(page, 'credential-picker', 'PCN Seven');
    await page.locator('.q-radio', { hasText: 'Routines' }).click();
    await page.locator('[data-test="routine-picker"]').waitFor();
    assert.equal(await page.locator('[data-test="data-source-picker"]').count(), 0);
    await chooseOption(page, 'routine-picker', 'Morning load');
    const cards = page.locator('[data-test="step-card"]');
    const locked = cards.nth(2).locator('[data-test="step-locked"]');
    // The steps and what Plex says of their data sources arrive after the routine is chosen.
    await settles(async () => {
      assert.match(await page.locator('.qv-selection-box', { hasText: 'Morning load' }).innerText(), /^Routine\n/i);
      assert.match(await page.locator('[data-test="routine-run"]').innerText(), /Routine Execution/);
      assert.equal(await cards.count(), 3);
      assert.deepEqual(await page.locator('[data-test="step-title"]').allInnerTexts(), ['Add parts', 'Delete parts', 'Old interface']);
      assert.match(await cards.nth(0).innerText(), /Sequence: 1/i);
      assert.match(await cards.nth(0).locator('[data-test="step-enabled"]').innerText(), /verified\s+ID: 42/);
      assert.match(await locked.innerText(), /lock\s+ID: 99/);
      assert.ok(await cards.nth(2).getByRole('button', { name: 'Open File' }).isDisabled());
      assert.ok(await cards.nth(2).getByRole('button', { name: 'Template' }).isDisabled());
    });
    await locked.hover();
    await page.locator('.q-tooltip', { hasText: 'Data Source Not White Listed' }).waitFor();

    const template = join(folder, 'delete-template.xlsx');
    await host.queueDialog(template);
    await cards.nth(1).getByRole('button', { name: 'Template' }).click();
    await eventually('the step template', () => existsSync(template));
    assert.deepEqual(readWorkbook(template, 'Upload Template')[0], ['Part_No']);

    const adds = join(folder, 'adds.xlsx');
    const deletes = join(folder, 'deletes.xlsx');
    writeUploadWorkbook(adds, ['Part_No', 'Qty'], [['A-1', 1], ['A-2', 2]]);
    writeUploadWorkbook(deletes, ['Part_No'], [['D-1']]);
    await host.queueDialog(adds);
    await cards.nth(0).getByRole('button', { name: 'Open File' }).click();
    await host.queueDialog(deletes);
    await cards.nth(1).getByRole('button', { name: 'Open File' }).click();
    await eventually('both workbooks read', async () => (await countsOf(cards.nth(1)))[0] === 1);
    await settles(async () => assert.deepEqual(await countsOf(cards.nth(0)), [2, 0, 0]));
    assert.equal(await cards.nth(2).locator('input[data-test="records"]').count(), 0);

    await page.locator('.q-radio', { hasText: 'Test' }).click();
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await eventually('the routine sent to Test', async () => (await countsOf(cards.nth(1))).join() === '1,1,0');
    await settles(async () => assert.deepEqual(await countsOf(cards.nth(0)), [2, 1, 1]));
    assert.deepEqual(executed('test'), ['42:A-1', '42:A-2', '43:D-1']);
    await eventually('the run to be closed', () => page.answers.count('CloseRun') === 1);

    await page.locator('.q-radio', { hasText: 'Production' }).click();
    await page.getByRole('button', { name: 'Send to Production' }).click();
    await page.locator('.q-dialog', { hasText: 'Confirm Production Push' }).getByRole('button', { name: 'OK' }).click();
    await eventually('the routine sent to Production', () => executed('production').length === 3);
    await eventually('the counts of the second send', async () => (await countsOf(cards.nth(1))).join() === '1,1,0');
    await settles(async () => assert.deepEqual(await countsOf(cards.nth(0)), [2, 1, 1]));
    await eventually('the run to be closed', () => page.answers.count('CloseRun') === 2);

    // Results of both sends, one after the other, in the step's panel.
    await cards.nth(0).locator('[data-test="step-toggle"]').click();
    const results = cards.nth(0).locator('[data-test="result-table"]');
    await results.waitFor();
    await settles(async () =>
      assert.deepEqual((await tableCells(results)).map((cells) => cells.slice(2, 4)), [
        ['1', 'A-1'],
        ['2', 'A-2'],
        ['1', 'A-1'],
        ['2', 'A-2'],
      ]),
    );

    const saved = join(folder, 'delete-results.xlsx');
    await host.queueDialog(saved);
    await cards.nth(1).getByRole('button', { name: 'Download Results' }).click();
    await eventually('the step result workbook', () => existsSync(saved));
    const sheet = readWorkbook(saved, 'Quelvorin Result Download');
    assert.deepEqual(sheet[0], ['row_id', 'Part_No', 'Message', 'ResultCode', 'sent', 'transactionNo', 'rows', 'errors', 'outcome']);
    assert.deepEqual(sheet.slice(1).map((row) => row.slice(0, 4)), [
      [1, 'D-1', 'Deleted with success', 0],
      [1, 'D-1', 'Deleted with success', 0],
    ]);

    // Clearing the routine and choosing it again shows the steps as they were.
    await page.getByRole('button', { name: 'Clear Routine' }).click();
    await page.locator('.qv-app-card').waitFor();
    await chooseOption(page, 'routine-picker', 'Morning load');
    await settles(async () => {
      assert.deepEqual(await countsOf(cards.nth(0)), [2, 1, 1]);
      assert.equal(await cards.nth(0).locator('[data-test="result-table"] tbody:not(.q-virtual-scroll__padding) tr').count(), 4);
    });
    assert.deepEqual(page.problems, []);
    await page.close();
  });

  it('the History page lists both routine sends with their counts and opens a run on its first step with rows', async () => {
    const page = await browser.newPage();
    await page.goto(host.at('/History'));
    await page.locator('[data-test="results-title"]').waitFor();
    const listed = (row) => row.locator('td').allInnerTexts().then((cells) => cells.map((text) => text.replace(/\s+/g, ' ').trim()));
    const runs = page.locator('.qv-results-card tbody tr');
    await settles(async () => {
      assert.equal(await page.locator('[data-test="results-title"]').innerText(), 'Runs (2)');
      // Kind, Loaded, Environment, PCN (columns 1-5), then Success, Errors, Unknown, State (columns 8-11): newest first.
      for (const [index, environment] of [[0, 'Production'], [1, 'Test']]) {
        const cells = await listed(runs.nth(index));
        assert.deepEqual(cells.slice(1, 6), ['routine', 'window', 'Morning load', environment, 'PCN Seven']);
        assert.deepEqual(cells.slice(8, 12), ['2', '1', '0', 'check_circle finished']);
      }
    });

    await runs.nth(1).getByRole('button', { name: 'Open Run' }).click();
    const detail = page.locator('[data-test="run-detail"]');
    const table = detail.locator('[data-test="result-table"]');
    await table.waitFor();
    const cells = await eventually('the run\'s rows', async () => ((await tableCells(table)).length === 2 ? tableCells(table) : null));
    assert.deepEqual(cells.map((row) => [row[3], row.at(-1)]), [
      ['A-1', 'answered'],
      ['A-2', 'answered'],
    ]);
    assert.deepEqual(page.problems, []);
    await page.close();
  });
});
