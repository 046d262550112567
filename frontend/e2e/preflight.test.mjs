// The pre-send check on the upload page against the real host and the HTTPS stand-in for Plex: a workbook
// saved straight from the template (its description rows kept) with one word in a number field and one empty
// required cell; the findings show on the loaded rows by the workbook's own row numbers, and with "Skip rows
// with errors" only the good rows reach Plex, the others staying in the results and their workbook as skipped.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { eventually, settles } from './harness.mjs';
import { appendToTemplate, chooseOption, countsOf, readWorkbook, startUploadWorld, tableCells } from './uploadPage.mjs';

const field = (name, type) => ({ name, type, required: true, nullable: false });
const PART_ADD = {
  id: 42,
  name: 'Part_Add',
  description: 'Adds a part',
  inputs: [field('Part_No', 'string'), field('Qty', 'int')],
  outputs: [field('ResultCode', 'int')],
  columns: [],
};

describe('pre-send check on the upload page', () => {
  let world;
  let plex;
  let host;
  let browser;
  let folder;

  before(async () => {
    world = await startUploadWorld([PART_ADD], () => ({
      json: { outputs: { ResultCode: 1 }, transactionNo: 1, rows: [], errors: [] },
    }));
    ({ plex, host, browser, folder } = world);
  });

  after(() => world?.stop());

  const fab = (page, name) => page.locator(`.q-page-sticky button[aria-label="${name}"]`);
  const executedBodies = () => plex.requests.filter((r) => r.method === 'POST').map((r) => r.body);

  it('shows the findings of a workbook straight from the template and sends only the good rows when asked', async () => {
    const page = await browser.newPage();
    await page.goto(host.url);
    await chooseOption(page, 'credential-picker', 'PCN Seven');
    await chooseOption(page, 'data-source-picker', 'Part_Add');

    await page.getByRole('button', { name: 'Template', exact: true }).first().click();
    await page.locator('[data-test="template-table"]').waitFor();
    const template = join(folder, 'template.xlsx');
    await host.queueDialog(template);
    await fab(page, 'Template').click();
    await eventually('the template to be saved', () => existsSync(template));
    // Sheet rows 5 to 8 give rows 4 to 7; the template's rows 2 to 4 are read as rows 1 to 3.
    const filled = join(folder, 'filled.xlsx');
    appendToTemplate(template, filled, [['P-1', 5], ['P-2', 'five'], [null, 7], ['P-4', 8]]);

    await host.queueDialog(filled);
    await fab(page, 'Upload File').click();
    const table = page.locator('[data-test="data-rows-table"]');
    await table.waitFor();
    const summary = page.locator('[data-test="check-summary"]');
    await settles(async () => {
      assert.equal((await summary.innerText()).trim(), '5 rows with errors, 0 with warnings');
      // Every marked cell, by row number and column.
      const marked = await table.evaluate((element) =>
        [...element.querySelectorAll('td[data-severity]')].map((td) => {
          const tr = td.closest('tr');
          return `${tr.querySelector('td').innerText.trim()}:${[...tr.children].indexOf(td)}:${td.dataset.severity}`;
        }),
      );
      assert.deepEqual(marked, ['1:0:error', '2:0:error', '3:0:error', '5:3:error', '6:2:error']);
      // Beside each row_id, the row as the workbook numbers it: "five" stands in the sheet's row 6.
      assert.deepEqual(
        (await tableCells(table)).map((cells) => cells.slice(0, 3)),
        [['1', '2', 'Type: string'], ['2', '3', 'Required: true'], ['3', '4', 'Nullable: false'], ['4', '5', 'P-1'],
          ['5', '6', 'P-2'], ['6', '7', ''], ['7', '8', 'P-4']],
      );
    });
    await table.locator('tr', { hasText: 'five' }).locator('td').nth(3).hover();
    const tip = page.locator('.q-tooltip', { hasText: '"five" is not a whole number, which this field (int) takes.' });
    await tip.waitFor();
    // The finding says where the user finds the cell: the sheet row that holds "five".
    assert.equal(readWorkbook(filled, 'Upload Template')[5][1], 'five');
    assert.match(await tip.innerText(), /^Qty in row 6 of the workbook\n/);
    await page.mouse.move(0, 0);

    await page.locator('[data-test="only-findings"]').click();
    await settles(async () => assert.deepEqual((await tableCells(table)).map((cells) => cells[0]), ['1', '2', '3', '5', '6']));

    // Production names the rows with errors before anything is sent; "Cancel" sends nothing. The template's
    // three description rows are never sent, so they are neither counted nor named.
    await page.locator('.q-radio', { hasText: 'Production' }).click();
    await page.getByRole('button', { name: 'Send to Production' }).click();
    const dialog = page.locator('.q-dialog');
    await dialog.waitFor();
    await settles(async () =>
      assert.match(
        await dialog.innerText(),
        /Send 4 rows of Part_Add to PRODUCTION with PCN Seven\? 2 rows have errors that Plex will likely refuse\./,
      ),
    );
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });

    await page.locator('.q-radio', { hasText: 'Test' }).click();
    const skip = page.locator('[data-test="skip-errors"]');
    assert.equal(await skip.getAttribute('aria-checked'), 'false');
    await skip.click();
    await eventually('rows with errors to be skipped', async () => (await skip.getAttribute('aria-checked')) === 'true');
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await eventually('the good rows sent', async () => (await countsOf(page)).join() === '7,2,0');
    assert.deepEqual(
      executedBodies().map((body) => JSON.parse(body)),
      [{ Part_No: 'P-1', Qty: 5 }, { Part_No: 'P-4', Qty: 8 }],
    );
    await settles(async () => {
      assert.equal(await page.locator('input[data-test="skipped"]').inputValue(), '5');
      assert.match(await page.locator('[data-test="send-pace"]').innerText(), /^Took \d+ s$/);
    });

    // The rows left out are in the result workbook, skipped with why, under an added "outcome" header.
    const saved = join(folder, 'results.xlsx');
    await host.queueDialog(saved);
    await fab(page, 'Download').click();
    await eventually('the result workbook', () => existsSync(saved));
    const sheet = readWorkbook(saved, 'Quelvorin Result Download');
    assert.deepEqual(sheet[0], ['row_id', 'Part_No', 'Qty', 'sent', 'transactionNo', 'rows', 'errors', 'ResultCode', 'outcome', 'reason']);
    const outcomes = sheet.slice(1).map((row) => [row[0], row[3], row[8], row[9]]);
    assert.deepEqual(outcomes.slice(0, 3), [
      [1, false, 'Skipped', 'template row'],
      [2, false, 'Skipped', 'template row'],
      [3, false, 'Skipped', 'template row'],
    ]);
    assert.deepEqual(outcomes.slice(3, 5).map((row) => row.slice(0, 3)), [[5, false, 'Skipped'], [6, false, 'Skipped']]);
    assert.match(outcomes[3][3], /^Qty: "five" is not a whole number/);
    assert.match(outcomes[4][3], /^Part_No: /);
    assert.deepEqual(outcomes.slice(5), [[4, true, 'Success', null], [7, true, 'Success', null]]);

    // The history keeps them: the run counts them apart and lists them in the journal's state "skipped".
    await eventually('the run to be closed', () => page.answers.count('CloseRun') === 1);
    await page.goto(host.at('/History'));
    await page.locator('[data-test="results-title"]').waitFor();
    await page.locator('.qv-results-card tbody tr').first().getByRole('button', { name: 'Open Run' }).click();
    const detail = page.locator('[data-test="run-detail"]');
    await detail.locator('[data-test="result-table"]').waitFor();
    await settles(async () => {
      assert.equal((await detail.locator('[data-test="run-skipped"]').innerText()).trim(), 'Skipped: 5');
      const states = (await tableCells(detail.locator('[data-test="result-table"]'))).map((row) => row.at(-1));
      assert.deepEqual(states, ['skipped', 'skipped', 'skipped', 'skipped', 'skipped', 'answered', 'answered']);
    });
    assert.deepEqual(page.problems, []);
    await page.close();
  });
});
