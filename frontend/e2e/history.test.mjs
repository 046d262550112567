// The run history against the real host: a send from the upload page is on record with its counts and rows,
// its failed rows come back as an upload workbook and its results as the result workbook, a stopped send
// shows as stopped, a run can be deleted, and the number of days runs are kept is saved.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { heldReply } from './fakePlex.mjs';
import { eventually, settles } from './harness.mjs';
import { chooseOption, countsOf, readWorkbook, startUploadWorld, tableCells, writeUploadWorkbook } from './uploadPage.mjs';

const partOf = (record) => JSON.parse(record.body).Part_No;

const field = (name, type = 'string') => ({ name, type, required: true, nullable: false });
const PART_ADD = { id: 42, name: 'Part_Add', description: '', inputs: [field('Part_No'), field('Qty', 'int')], outputs: [], columns: [] };
const ANSWERS = {
  'P-1': { outputs: { ResultCode: 1 }, transactionNo: 11, rows: [], errors: [] },
  'P-2': { outputs: { ResultCode: 0, Message: 'Part type unknown' }, transactionNo: 12, rows: [], errors: [] },
  'P-3': { outputs: { ResultCode: 1 }, transactionNo: 13, rows: [], errors: [] },
};

describe('run history', () => {
  let world;
  let host;
  let browser;
  let threeRows;
  const special = new Map();

  before(async () => {
    world = await startUploadWorld([PART_ADD], (record) => {
      const part = partOf(record);
      return special.has(part) ? special.get(part)(record) : { json: ANSWERS[part] };
    });
    ({ host, browser } = world);
    threeRows = join(world.folder, 'three-rows.xlsx');
    writeUploadWorkbook(threeRows, ['Part_No', 'Qty'], [['P-1', 5], ['P-2', 6], ['P-3', 7]]);
  });

  after(async () => {
    await world?.stop();
  });

  /** Loads the three rows on the upload page and sends them to Test; `during` runs while the send is out. */
  async function sendThreeRows(page) {
    await page.goto(host.url);
    await page.locator('.qv-app-card img').waitFor();
    await chooseOption(page, 'credential-picker', 'PCN Seven');
    await chooseOption(page, 'data-source-picker', 'Part_Add');
    await host.queueDialog(threeRows);
    await page.locator('.q-page-sticky button[aria-label="Upload File"]').click();
    await page.locator('[data-test="data-rows-table"]').waitFor();
    await page.locator('.q-radio', { hasText: 'Test' }).click();
    await page.getByRole('button', { name: 'Send', exact: true }).click();
  }

  async function openHistory(page) {
    await page.goto(host.at('/History'));
    await page.locator('[data-test="results-title"]').waitFor();
  }

  const runRows = (page) => page.locator('.qv-results-card tbody tr');

  it('lists a send with its counts, opens its rows, and exports its failed rows and its results', async () => {
    const page = await browser.newPage();
    await sendThreeRows(page);
    await page.locator('[data-test="result-table"]').waitFor();
    await settles(async () => assert.deepEqual(await countsOf(page), [3, 2, 1]));
    await eventually('the run to be closed', () => page.answers.count('CloseRun') === 1);

    await openHistory(page);
    await settles(async () => {
      assert.equal(await page.locator('[data-test="results-title"]').innerText(), 'Runs (1)');
      const listed = (await runRows(page).first().locator('td').allInnerTexts()).map((text) => text.replace(/\s+/g, ' ').trim());
      // Started, Kind, Loaded, Environment, PCN, Workbook, Records, Success, Errors, Unknown, State
      assert.deepEqual(listed.slice(1, 12), ['data source', 'window', 'Part_Add', 'Test', 'PCN Seven', 'three-rows.xlsx', '3', '2', '1', '0', 'check_circle finished']);
    });

    await runRows(page).first().getByRole('button', { name: 'Open Run' }).click();
    const detail = page.locator('[data-test="run-detail"]');
    await detail.locator('[data-test="result-table"]').waitFor();
    // The run's rows arrive after its table is shown.
    await settles(async () => {
      assert.deepEqual(await countsOf(detail), [3, 2, 1]);
      const cells = await tableCells(detail.locator('[data-test="result-table"]'));
      assert.deepEqual(await detail.locator('[data-test="result-table"] thead th').allInnerTexts(), [
        'Outcome', 'Row', 'row_id', 'Part_No', 'Qty', 'ResultCode', 'sent', 'transactionNo', 'rows', 'errors', 'Message', 'Journal State',
      ]);
      assert.deepEqual(cells.map((row) => [row[0], row[2], row[3], row.at(-1)]), [
        ['Success', '1', 'P-1', 'answered'],
        ['Error', '2', 'P-2', 'answered'],
        ['Success', '3', 'P-3', 'answered'],
      ]);
    });

    const failed = join(world.folder, 'failed.xlsx');
    await host.queueDialog(failed);
    await detail.getByRole('button', { name: 'Failed Rows Workbook' }).click();
    await eventually('the failed rows to be saved', () => existsSync(failed));
    const sheet = readWorkbook(failed, 'Upload Template');
    assert.deepEqual(sheet[0], ['Part_No', 'Qty', 'Quelvorin Load Error', 'Quelvorin Workbook Row']);
    assert.equal(sheet.length, 2);
    assert.deepEqual(sheet[1].slice(0, 2), ['P-2', '6']);
    assert.match(sheet[1][2], /Part type unknown/);
    assert.equal(sheet[1][3], 3); // row_id 2: the loaded workbook's row 3

    const results = join(world.folder, 'results.xlsx');
    await host.queueDialog(results);
    await detail.getByRole('button', { name: 'Download Results' }).click();
    await eventually('the results to be saved', () => existsSync(results));
    const saved = readWorkbook(results, 'Quelvorin Result Download');
    assert.deepEqual(saved[0], ['row_id', 'Part_No', 'Qty', 'ResultCode', 'sent', 'transactionNo', 'rows', 'errors', 'Message', 'outcome']);
    assert.deepEqual(saved.slice(1).map((row) => [row[0], row[1], row[3], row[9]]), [
      [1, 'P-1', 1, 'Success'],
      [2, 'P-2', 0, 'Error'],
      [3, 'P-3', 1, 'Success'],
    ]);
    assert.deepEqual(page.problems, []);
    await page.close();
  });

  it('a stopped send shows as stopped with the rows that went out; a run can be deleted', async () => {
    const page = await browser.newPage();
    const held = heldReply();
    special.set('P-2', held.answer);
    try {
      await sendThreeRows(page);
      await held.arrival;
      await page.getByRole('button', { name: 'Cancel' }).click();
      held.release({ json: ANSWERS['P-2'] });
      await page.locator('[data-test="result-table"]').waitFor();
      await eventually('the run to be closed', () => page.answers.count('CloseRun') === 1);
    } finally {
      special.delete('P-2');
    }

    await openHistory(page);
    await settles(async () => {
      assert.equal(await page.locator('[data-test="results-title"]').innerText(), 'Runs (2)');
      const newest = (await runRows(page).first().locator('td').allInnerTexts()).map((text) => text.replace(/\s+/g, ' ').trim());
      assert.deepEqual(newest.slice(7, 12), ['3', '1', '1', '0', 'stop_circle stopped']);
    });

    await runRows(page).first().getByRole('button', { name: 'Delete Run' }).click();
    const dialog = page.locator('.q-dialog');
    await dialog.getByText('Confirm Deletion').waitFor();
    await settles(async () => assert.match(await dialog.innerText(), /Are you sure you want to delete this run\?/));
    await dialog.getByRole('button', { name: 'Delete' }).click();
    await eventually('the run to be gone', async () => (await page.locator('[data-test="results-title"]').innerText()) === 'Runs (1)');
    assert.deepEqual(page.problems, []);
    await page.close();
  });

  it('saves the number of days runs are kept, which a reload shows again; a number out of range is refused', async () => {
    const page = await browser.newPage();
    await openHistory(page);
    const days = page.locator('input[data-test="retention-days"]');
    await eventually('the kept days to show', async () => (await days.inputValue()) === '90');

    await days.fill('4000');
    await page.locator('[data-test="retention-save"]').click();
    await page.locator('.q-notification', { hasText: 'Keep runs for a whole number of days from 1 to 3650' }).waitFor();

    await days.fill('45');
    await page.locator('[data-test="retention-save"]').click();
    await page.locator('.q-notification', { hasText: 'Runs are kept for 45 days' }).waitFor();
    await page.reload();
    await page.locator('[data-test="results-title"]').waitFor();
    await eventually('the saved days to show after the reload', async () => (await days.inputValue()) === '45');
    assert.deepEqual(page.problems, []);
    await page.close();
  });
});
