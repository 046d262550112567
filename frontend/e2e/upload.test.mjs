// The data-source upload page against the real host and an HTTPS stand-in for Plex: a credential and its
// data source, the template saved and filled with openpyxl, the workbook loaded, rows sent to Test and to
// Production, a send stopped half way, and the result workbook read back.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { heldReply, startFakePlex } from './fakePlex.mjs';
import { eventually, openBrowser, settles, startHost } from './harness.mjs';
import {
  chooseOption,
  countsOf,
  createCredential,
  fillTemplate,
  PART_ADD,
  readWorkbook,
  tableCells,
  visibleTabs,
  writeUploadWorkbook,
} from './uploadPage.mjs';


/**
 * Plex's answer by part number: P-1 succeeds, P-2 fails with code 0, P-3 answers code 0 with a message
 * that says "success" (a success under Test, an error under Production).
 */
const ANSWERS = {
  'P-1': { outputs: { ResultCode: 1, Part_Key: 501 }, transactionNo: 11, rows: [], errors: [] },
  'P-2': { outputs: { ResultCode: 0, Message: 'Part type unknown' }, transactionNo: 12, rows: [], errors: [] },
  'P-3': { outputs: { ResultCode: 0, Message: 'Saved with success' }, transactionNo: 13, rows: [], errors: [] },
};

const partOf = (record) => JSON.parse(record.body).Part_No;

describe('data-source upload page', () => {
  let plex;
  let host;
  let browser;
  let folder;
  /** Three rows, written directly rather than from a saved template. */
  let threeRows;
  /** Replaces the answer of one part number, e.g. with a held reply. */
  const special = new Map();

  before(async () => {
    folder = mkdtempSync(join(tmpdir(), 'qv-e2e-upload-'));
    threeRows = join(folder, 'three-rows.xlsx');
    writeUploadWorkbook(threeRows, ['Part_No', 'Qty'], [['P-1', 5], ['P-2', 6], ['P-3', 7]]);
    plex = await startFakePlex();
    plex.handle('GET', '/api/datasources/search', () => ({ json: [PART_ADD] }));
    plex.handle('GET', '/api/datasources/42', () => ({ json: PART_ADD }));
    plex.handle('POST', '/api/datasources/42/execute', (record) => {
      const part = partOf(record);
      if (special.has(part)) return special.get(part)(record);
      return { json: ANSWERS[part] };
    });
    host = await startHost(plex.hostArgs());
    await createCredential(host, 'PCN Seven');
    browser = await openBrowser();
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
    await plex?.stop();
    if (folder) rmSync(folder, { recursive: true, force: true });
  });

  /** The page at "/" with PCN Seven and Part_Add chosen. */
  async function openWithDataSource() {
    const page = await browser.newPage();
    await page.goto(host.url);
    await page.locator('.qv-app-card img').waitFor();
    await chooseOption(page, 'credential-picker', 'PCN Seven');
    await chooseOption(page, 'data-source-picker', 'Part_Add');
    return page;
  }

  const fab = (page, name) => page.locator(`.q-page-sticky button[aria-label="${name}"]`);
  const executed = (env) => plex.requests.filter((r) => r.method === 'POST' && r.env === env).map(partOf);

  it('saves the template, loads the filled workbook, sends to Test and to Production, and saves the results', async () => {
    const page = await openWithDataSource();
    // Nothing loaded yet: the welcome card stays, only "Template" and "Upload File" are offered.
    await fab(page, 'Upload File').waitFor();
    assert.equal(await page.locator('.qv-app-card').count(), 1);
    assert.equal(await page.getByRole('button', { name: 'Send', exact: true }).count(), 0);

    await page.getByRole('button', { name: 'Template', exact: true }).first().click();
    await page.locator('[data-test="template-table"]').waitFor();
    await settles(async () => {
      assert.deepEqual(await visibleTabs(page), ['Template']);
      assert.equal(
        await page.locator('[data-test="template-table"]').innerText(),
        '#\tPart_No\tQty\nData Type\tstring\tint\nRequired\ttrue\ttrue\nNullable\tfalse\tfalse',
      );
    });

    const template = join(folder, 'template.xlsx');
    await host.queueDialog(template);
    await fab(page, 'Template').click();
    await eventually('the template to be saved', () => existsSync(template));
    const filled = join(folder, 'filled.xlsx');
    fillTemplate(template, filled, [['P-1', 5], ['P-2', 6], ['P-3', 7]]);

    await host.queueDialog(filled);
    await fab(page, 'Upload File').click();
    await page.locator('[data-test="data-rows-table"]').waitFor();
    const loaded = page.locator('[data-test="data-rows-table"]');
    await settles(async () => {
      assert.deepEqual(await visibleTabs(page), ['Template', 'Input Data']);
      assert.deepEqual(await loaded.locator('thead th').allInnerTexts(), ['#', 'Row', 'Part_No', 'Qty']);
      assert.deepEqual(await tableCells(loaded), [['1', '2', 'P-1', '5'], ['2', '3', 'P-2', '6'], ['3', '4', 'P-3', '7']]);
      assert.deepEqual(await countsOf(page), [3, 0, 0]);
    });
    // No environment chosen yet: only the first row can be tried.
    await page.getByRole('button', { name: 'Test Send' }).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Send', exact: true }).count(), 0);

    await page.locator('.q-radio', { hasText: 'Production' }).click();
    await page.getByRole('button', { name: 'Test Send' }).click();
    await page.locator('[data-test="result-table"]').waitFor();
    assert.deepEqual(executed('test'), ['P-1']);
    assert.deepEqual(executed('production'), []);
    await settles(async () => assert.deepEqual(await countsOf(page), [3, 0, 0]));
    await eventually('the test send\'s run to be closed', () => page.answers.count('CloseRun') === 1);

    await page.locator('.q-radio', { hasText: 'Test' }).click();
    const chip = page.locator('[data-test="environment-chip"]');
    await settles(async () => {
      assert.match(await chip.innerText(), /Test Environment/);
      assert.equal(await chip.locator('i').first().innerText(), 'science');
    });
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await eventually('three rows sent to Test', async () => (await countsOf(page)).join() === '3,2,1');
    assert.deepEqual(executed('test'), ['P-1', 'P-1', 'P-2', 'P-3']);
    const results = page.locator('[data-test="result-table"]');
    await results.waitFor();
    await settles(async () => {
      assert.equal(
        (await results.locator('thead th').allInnerTexts()).join('|'),
        'Outcome|Row|row_id|Part_No|Qty|Part_Key|ResultCode|sent|transactionNo|rows|errors|Message',
      );
      // The template's description rows were removed, so row_id n is the workbook's row n + 1.
      assert.deepEqual((await tableCells(results)).map((cells) => cells.slice(0, 3)), [
        ['Success', '2', '1'],
        ['Error', '3', '2'],
        ['Success', '4', '3'],
      ]);
    });
    await eventually('the run to be closed', () => page.answers.count('CloseRun') === 2);

    // Production asks first; "Cancel" sends nothing and keeps the results of the Test send.
    await page.locator('.q-radio', { hasText: 'Production' }).click();
    await page.getByRole('button', { name: 'Send to Production' }).click();
    const dialog = page.locator('.q-dialog');
    await dialog.waitFor();
    await settles(async () => assert.match(await dialog.innerText(), /Confirm Production Push[\s\S]*Send 3 rows of Part_Add to PRODUCTION with PCN Seven\?/));
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });
    await settles(async () => {
      assert.deepEqual(await visibleTabs(page), ['Template', 'Input Data', 'Results']);
      assert.deepEqual(await countsOf(page), [3, 2, 1]);
    });
    assert.deepEqual(executed('production'), []);

    await page.getByRole('button', { name: 'Send to Production' }).click();
    await dialog.getByRole('button', { name: 'OK' }).click();
    // Under Production a "success" message does not make up for code 0.
    await eventually('three rows sent to Production', async () => (await countsOf(page)).join() === '3,1,2');
    assert.deepEqual(executed('production'), ['P-1', 'P-2', 'P-3']);

    const saved = join(folder, 'results.xlsx');
    await host.queueDialog(saved);
    await fab(page, 'Download').click();
    await eventually('the result workbook', () => existsSync(saved));
    const sheet = readWorkbook(saved, 'Quelvorin Result Download');
    assert.deepEqual(sheet, [
      ['row_id', 'Part_No', 'Qty', 'Part_Key', 'ResultCode', 'sent', 'transactionNo', 'rows', 'errors', 'Message', 'outcome'],
      // openpyxl reads an empty text cell as None.
      [1, 'P-1', '5', 501, 1, true, 11, '[]', '[]', null, 'Success'],
      [2, 'P-2', '6', null, 0, true, 12, '[]', '[]', 'Part type unknown', 'Error'],
      [3, 'P-3', '7', null, 0, true, 13, '[]', '[]', 'Saved with success', 'Error'],
    ]);
    assert.deepEqual(page.problems, []);
    await page.close();
  });

  it('"Cancel" during a send lets the row in flight finish, sends no further row and says "Push Stopped"', async () => {
    const page = await openWithDataSource();
    await host.queueDialog(threeRows);
    await fab(page, 'Upload File').click();
    await page.locator('[data-test="data-rows-table"]').waitFor();
    const held = heldReply();
    special.set('P-2', held.answer);
    const before = executed('test').length;
    try {
      await page.locator('.q-radio', { hasText: 'Test' }).click();
      await page.getByRole('button', { name: 'Send', exact: true }).click();
      await held.arrival;
      await page.locator('[data-test="results-spinner"]').waitFor();
      await settles(async () => {
        assert.equal(await page.getByRole('button', { name: 'Test Send' }).count(), 0);
        assert.equal(await fab(page, 'Upload File').count(), 0);
      });
      await page.getByRole('button', { name: 'Cancel' }).click();
      await page.locator('.q-notification', { hasText: 'Push Stopped' }).waitFor();
      held.release({ json: ANSWERS['P-2'] });
      await page.locator('[data-test="result-table"]').waitFor();
      await settles(async () => {
        assert.deepEqual(await countsOf(page), [3, 1, 1]);
        assert.equal(await page.getByRole('button', { name: 'Cancel' }).count(), 0);
      });
      assert.deepEqual(executed('test').slice(before), ['P-1', 'P-2']);
      assert.equal(await page.locator('.q-notification', { hasText: 'Push Stopped' }).count(), 1);
    } finally {
      special.delete('P-2');
    }
    assert.deepEqual(page.problems, []);
    await page.close();
  });

  it('a workbook without the "Upload Template" sheet is refused with a notification', async () => {
    const page = await openWithDataSource();
    const other = join(folder, 'other.xlsx');
    execFileSync('/usr/bin/python3', ['-c', 'import openpyxl,sys; wb=openpyxl.Workbook(); wb.active.title="Data"; wb.save(sys.argv[1])', other]);
    await host.queueDialog(other);
    await fab(page, 'Upload File').click();
    await page.locator('.q-notification', { hasText: 'Please ensure the excel file has a tab called "Upload Template"' }).waitFor();
    await settles(async () => assert.equal(await page.locator('.qv-app-card').count(), 1));
    await page.close();
  });
});
