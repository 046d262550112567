// Resuming from the Run History page against the real host and the fake Plex: a send stopped on the upload
// page is continued by "Resume", which sends the rows that never went out, and the history links the pair.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { heldReply } from './fakePlex.mjs';
import { eventually } from './harness.mjs';
import { chooseOption, startUploadWorld, writeUploadWorkbook } from './uploadPage.mjs';

const partOf = (record) => JSON.parse(record.body).Part_No;
const field = (name, type = 'string') => ({ name, type, required: true, nullable: false });
const PART_ADD = { id: 42, name: 'Part_Add', description: '', inputs: [field('Part_No'), field('Qty', 'int')], outputs: [], columns: [] };
const PARTS = ['P-1', 'P-2', 'P-3', 'P-4', 'P-5'];

describe('resume from the run history', () => {
  let world;
  let host;
  let browser;
  let workbook;
  const received = [];
  const special = new Map();

  before(async () => {
    world = await startUploadWorld([PART_ADD], (record) => {
      const part = partOf(record);
      received.push(part);
      return special.has(part) ? special.get(part)(record) : { json: { outputs: { ResultCode: 1 }, rows: [], errors: [] } };
    });
    ({ host, browser } = world);
    workbook = join(world.folder, 'five-rows.xlsx');
    writeUploadWorkbook(workbook, ['Part_No', 'Qty'], PARTS.map((part, index) => [part, index + 1]));
  });

  after(async () => {
    await world?.stop();
  });

  const runRows = (page) => page.locator('.qv-results-card tbody tr');
  const cellsOf = async (row) => (await row.locator('td').allInnerTexts()).map((text) => text.replace(/\s+/g, ' ').trim());

  it('a stopped send resumed from the page sends every row that never went out, each reaching Plex once', async () => {
    const page = await browser.newPage();
    const held = heldReply();
    special.set('P-2', held.answer);
    try {
      await page.goto(host.url);
      await page.locator('.qv-app-card img').waitFor();
      await chooseOption(page, 'credential-picker', 'PCN Seven');
      await chooseOption(page, 'data-source-picker', 'Part_Add');
      await host.queueDialog(workbook);
      await page.locator('.q-page-sticky button[aria-label="Upload File"]').click();
      await page.locator('[data-test="data-rows-table"]').waitFor();
      await page.locator('.q-radio', { hasText: 'Test' }).click();
      await page.getByRole('button', { name: 'Send', exact: true }).click();
      await held.arrival;
      await page.getByRole('button', { name: 'Cancel' }).click();
      held.release({ json: { outputs: { ResultCode: 1 }, rows: [], errors: [] } });
      await page.locator('[data-test="result-table"]').waitFor();
    } finally {
      special.delete('P-2');
    }
    assert.deepEqual(received, ['P-1', 'P-2']);

    await page.goto(host.at('/History'));
    const stopped = runRows(page).first();
    // The upload page closes its run once the row in flight is answered; the list is read when the page loads.
    await eventually('the stopped run to be listed', async () => {
      await page.reload();
      await page.locator('[data-test="results-title"]').waitFor();
      return (await cellsOf(stopped)).some((cell) => cell.includes('stopped'));
    }, 20000);
    await stopped.getByRole('button', { name: 'Resume' }).click();
    await page.locator('.q-notification', { hasText: /Run \d+ resumed as run \d+/ }).waitFor();

    assert.deepEqual(received, PARTS);
    await eventually('the pair to be listed linked', async () => (await page.locator('[data-test="results-title"]').innerText()) === 'Runs (2)');
    const [resumed, original] = [runRows(page).nth(0), runRows(page).nth(1)];
    await resumed.locator('[data-test="run-resumes-link"]').waitFor();
    await original.locator('[data-test="run-resumed-by-link"]').waitFor();
    const resumedCells = await cellsOf(resumed);
    // Records, Success, Errors, Unknown, State of the resume: the three rows left, all answered.
    assert.deepEqual(resumedCells.slice(7, 11), ['3', '3', '0', '0']);
    assert.match(resumedCells[11], /finished/);
    await original.getByRole('button', { name: 'Open Run' }).click();
    const pair = page.locator('[data-test="run-pair-counts"]');
    await eventually('the pair\'s counts together', async () => /together: 5 success, 0 errors of 5 rows/.test(await pair.innerText()));
    // A resumed run offers no second resume.
    assert.equal(await original.getByRole('button', { name: 'Resume' }).count(), 0);
    assert.deepEqual(page.problems, []);
    await page.close();
  });
});
