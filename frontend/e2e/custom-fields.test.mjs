// The custom fields page against the real host and an HTTPS stand-in for Plex Connect: template saved, filled
// with openpyxl, loaded and sent; definitions that never come; keys that Plex does not know.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, beforeEach, describe, it } from 'node:test';
import { startFakePlex, heldReply } from './fakePlex.mjs';
import { PATIENCE_MS, eventually, openBrowser, settles, startHost } from './harness.mjs';

const CONNECT = '/platform/custom-fields/v1';
const GADGET = {
  standardObjectName: 'gadget',
  standardObjectLabel: 'Gadget',
  tableName: 'gadgets',
  recordIdentifiers: { keyCount: 1, keys: [{ IdentityName: 'GadgetNo', IdentityType: 'INT' }] },
};
const BARE = { standardObjectName: 'bare', standardObjectLabel: 'Bare', recordIdentifiers: { keyCount: 0, keys: [] } };
const GADGET_FIELDS = [
  {
    standardObjectName: 'gadget', fieldTypeName: 'String', fieldName: 'Colour', fieldLabel: 'Colour',
    description: 'Paint colour', constraints: { unique: false, required: true, allowedValues: ['Red', 'Blue'], maximumLength: 12 },
  },
  {
    standardObjectName: 'gadget', fieldTypeName: 'String', fieldName: 'Shelf', fieldLabel: 'Shelf',
    description: 'Where it is kept', constraints: { unique: false, required: false, allowedValues: [], maximumLength: 0 },
  },
];
const INVALID_KEYS = 'Invalid Primary Keys detected. Please check the keys and try again.';

/** Writes data rows under the header of a saved template, dropping its description rows, as a user would. */
function fillTemplate(path, rows) {
  const script = `
import json, sys
from openpyxl import load_workbook
book = load_workbook(sys.argv[1])
sheet = book["Upload Template"]
sheet.delete_rows(2, sheet.max_row)
for row in json.loads(sys.argv[2]):
    sheet.append(row)
book.save(sys.argv[1])
`;
  execFileSync('/usr/bin/python3', ['-c', script, path, JSON.stringify(rows)]);
}

function templateHeader(path) {
  const script = `
import json, sys
from openpyxl import load_workbook
sheet = load_workbook(sys.argv[1])["Upload Template"]
print(json.dumps([[c.value for c in row] for row in sheet.iter_rows(max_row=2)]))
`;
  return JSON.parse(execFileSync('/usr/bin/python3', ['-c', script, path]).toString());
}

/** Current values of the fields a workbook leaves out: every gadget sits on shelf S-<its number>. */
function currentShelves(record) {
  const body = JSON.parse(record.body);
  const numbers = JSON.stringify(body).match(/"GadgetNo":\s*"?(\d+)/g) ?? [];
  return {
    json: numbers.map((m) => {
      const no = Number(m.match(/(\d+)$/)[1]);
      return { standardObjectName: 'gadget', recordIdentifiers: { GadgetNo: no }, customFields: { Shelf: `S-${no}` } };
    }),
  };
}

const saves = (plex) => plex.requests.filter((r) => r.path === `${CONNECT}/field-values/save`);
const definitionReads = (plex, name) =>
  plex.requests.filter((r) => r.path === `${CONNECT}/field-definitions` && r.query === `?standardObjectName=${name}`);

async function choose(page, pickerTest, optionText) {
  await page.locator(`[data-test="${pickerTest}"]`).click();
  await page.locator('.q-menu .q-item', { hasText: optionText }).first().click();
}

// Quasar hands the attribute to the field's input element.
const count = (page, name) => page.locator(`input[data-test="${name}"]`).inputValue();

async function notifications(page) {
  return page.locator('.q-notification').allInnerTexts();
}

describe('custom fields page', () => {
  let plex;
  let host;
  let browser;
  let folder;
  let definitionsFor;

  before(async () => {
    plex = await startFakePlex();
    plex.handle('GET', `${CONNECT}/standard-objects`, () => ({ json: [GADGET, BARE] }));
    plex.handle('GET', `${CONNECT}/field-definitions`, (record) => definitionsFor(record));
    plex.handle('POST', `${CONNECT}/field-values/search`, currentShelves);
    plex.handle('POST', `${CONNECT}/field-values/save`, (record) =>
      JSON.parse(record.body)[0]?.customFields?.Colour === 'Mauve'
        ? {
            status: 400,
            json: {
              code: 'VALIDATION', message: 'Colour refused',
              errors: [{ code: 'E1', message: 'bad value', metadata: { customFields: [{ success: false, errors: ['not allowed'] }] } }],
            },
          }
        : { json: {} },
    );
    host = await startHost(plex.hostArgs());
    await host.call('CreateCredential', { id: null, name: 'Data PCN', user_name: 'u', password: 'p', api_type: 'Data Source' });
    await host.call('CreateCredential', { id: null, name: 'Connect PCN', api_key: 'k', api_type: 'API' });
    browser = await openBrowser();
    folder = mkdtempSync(join(tmpdir(), 'qv-e2e-custom-fields-'));
  });

  beforeEach(() => {
    definitionsFor = (record) => ({ json: record.query.includes('gadget') ? GADGET_FIELDS : [] });
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
    await plex?.stop();
    if (folder) rmSync(folder, { recursive: true, force: true });
  });

  async function openPage() {
    const page = await browser.newPage();
    await page.goto(host.at('/CustomFields'));
    await page.locator('[data-test="page-title"]').waitFor();
    return page;
  }

  /** Chooses the gadget, saves its template, fills it with `rows` and loads it, as a user would. */
  async function loadGadgetRows(page, name, rows) {
    await choose(page, 'credential-picker', 'Connect PCN');
    await choose(page, 'object-picker', 'gadget');
    await page.locator('[data-test="field-template"]').waitFor();
    const workbook = join(folder, name);
    await host.queueDialog(workbook);
    await page.getByRole('button', { name: 'Template', exact: true }).click();
    await eventually('the template to be saved', () => existsSync(workbook));
    fillTemplate(workbook, rows);
    await host.queueDialog(workbook);
    await page.getByRole('button', { name: 'Upload File', exact: true }).click();
    await page.locator('[data-test="data-rows-table"]').waitFor();
  }

  it('saves the template, loads it filled in, sends it to Test and lists every row\'s outcome', async () => {
    const page = await openPage();
    await settles(async () => assert.match(await page.locator('.qv-options-card').innerText(), /Custom Fields Manager/));
    await page.locator('.qv-app-card').waitFor();

    // Only "API" credentials are offered: the menu is read once its options are in.
    await page.locator('[data-test="credential-picker"]').click();
    const offered = page.locator('.q-menu .q-item');
    await offered.first().waitFor();
    await settles(async () => assert.deepEqual(await offered.allInnerTexts(), ['Connect PCN']));
    await page.locator('.q-menu .q-item', { hasText: 'Connect PCN' }).click();
    await choose(page, 'object-picker', 'gadget');
    assert.equal(plex.requests.find((r) => r.path === `${CONNECT}/standard-objects`).env, 'production');

    const template = page.locator('[data-test="field-template"]');
    await template.waitFor();
    await settles(async () => {
      assert.deepEqual(await template.locator('th').allInnerTexts(), ['#', 'GadgetNo', 'Colour', 'Shelf']);
      const rows = await template.locator('tbody tr').evaluateAll((trs) =>
        trs.map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent.trim())),
      );
      assert.deepEqual(rows, [
        ['Data Type', 'INT', 'String', 'String'],
        ['Required', 'true', 'true', 'false'],
        ['Unique', 'true', 'false', 'false'],
        ['Max Length', '-', '12', '-'],
        ['Allowed Values', '-', 'Red, Blue', '-'],
        ['Description', '', 'Paint colour', 'Where it is kept'],
      ]);
      assert.equal(await page.locator('.qv-app-card').count(), 0);
    });

    const workbook = join(folder, 'gadgets.xlsx');
    await host.queueDialog(workbook);
    await page.getByRole('button', { name: 'Template', exact: true }).click();
    await eventually('the template to be saved', () => existsSync(workbook));
    const saveDialog = await eventually('the save dialog', async () => (await host.dialogs()).find((d) => d.kind === 'save'));
    assert.equal(saveDialog.default_name, 'Quelvorin_Template_CustomFields_Gadget.xlsx');
    assert.deepEqual(templateHeader(workbook)[0], ['GadgetNo', 'Colour', 'Shelf']);

    // Shelf is left out: the back end fills it with each gadget's current value.
    fillTemplate(workbook, [[101, 'Red'], [102, 'Mauve'], [103, 'Blue']]);
    await host.queueDialog(workbook);
    await page.getByRole('button', { name: 'Upload File', exact: true }).click();
    const data = page.locator('[data-test="data-rows-table"]');
    await data.waitFor();
    await settles(async () => {
      assert.equal(await page.locator('.q-tab--active').innerText(), 'Data');
      assert.equal(await count(page, 'records'), '3');
      // "#", then "Row": the workbook's own number of the row.
      assert.match(await data.locator('.q-virtual-scroll__content').innerText(), /1\s+2\s+101\s+Red\s+2\s+3\s+102\s+Mauve/);
    });

    // Without an environment only the test send of the first row is offered.
    await page.getByRole('button', { name: 'Test Send' }).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Send Data' }).count(), 0);
    await page.locator('.q-radio', { hasText: 'Test' }).click();
    await settles(async () => assert.equal(await page.locator('[data-test="targeted-chip"]').innerText(), 'bedtime\nTest Targeted'));
    await page.getByRole('button', { name: 'Send Data' }).click();

    await eventually('three outcomes counted', async () => (await count(page, 'success')) === '2' && (await count(page, 'errors')) === '1');
    const results = page.locator('.qv-result-table');
    await results.waitFor();
    await settles(async () => {
      assert.equal(await page.locator('.q-tab--active').innerText(), 'Results');
      assert.deepEqual(await results.locator('th').allInnerTexts(), [
        'Outcome', 'Row', 'row_id', 'GadgetNo', 'Colour', 'Shelf', 'sent', 'success', 'sendcode', 'message', 'customfieldsCode',
      ]);
      const refused = results.locator('.q-virtual-scroll__content tr', { hasText: 'Mauve' });
      assert.match(await refused.innerText(), /^Error\s+3\s+2\s+102\s+Mauve\s+S-102\s+true\s+false\s+VALIDATION\s+Colour refused/);
      // Plex's field outcomes show as their messages, not as JSON.
      assert.equal(await refused.locator('td').last().innerText(), 'not allowed');
      assert.equal(await page.locator('[data-test="progress"]').getAttribute('aria-valuenow'), '1');
    });
    assert.deepEqual(saves(plex).map((r) => r.env), ['test', 'test', 'test']);

    const resultBook = join(folder, 'results.xlsx');
    await host.queueDialog(resultBook);
    await page.getByRole('button', { name: 'Download', exact: true }).click();
    await eventually('the result workbook', () => existsSync(resultBook));
    await eventually('the run to be closed', () => page.answers.count('CloseRun') === 1);
    assert.deepEqual(page.problems, []);
    await page.close();
  });

  it('the History page lists that send as a custom-field run with its counts and opens its rows', async () => {
    const page = await browser.newPage();
    await page.goto(host.at('/History'));
    await page.locator('[data-test="results-title"]').waitFor();
    const run = page.locator('.qv-results-card tbody tr').first();
    await settles(async () => {
      assert.equal(await page.locator('[data-test="results-title"]').innerText(), 'Runs (1)');
      const cells = (await run.locator('td').allInnerTexts()).map((text) => text.replace(/\s+/g, ' ').trim());
      // Kind, Loaded, Environment, PCN; then Success, Errors, Unknown, State.
      assert.deepEqual(cells.slice(1, 6), ['custom fields', 'window', 'gadget', 'Test', 'Connect PCN']);
      assert.deepEqual(cells.slice(8, 12), ['2', '1', '0', 'check_circle finished']);
    });

    await run.getByRole('button', { name: 'Open Run' }).click();
    const table = page.locator('[data-test="run-detail"] [data-test="result-table"]');
    await table.waitFor();
    const shown = () =>
      table.locator('tbody:not(.q-virtual-scroll__padding) tr').evaluateAll((trs) =>
        trs.map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent.trim())),
      );
    const rows = await eventually('the run\'s rows', async () => ((await shown()).length === 3 ? shown() : null));
    assert.deepEqual(rows.map((row) => [row[3], row[4], row.at(-1)]), [
      ['101', 'Red', 'answered'],
      ['102', 'Mauve', 'answered'],
      ['103', 'Blue', 'answered'],
    ]);
    assert.deepEqual(page.problems, []);
    await page.close();
  });

  it('asks before sending to Production; a second visit starts with nothing chosen', async () => {
    const page = await openPage();
    await choose(page, 'credential-picker', 'Connect PCN');
    await choose(page, 'object-picker', 'gadget');
    await page.locator('[data-test="field-template"]').waitFor();
    await page.goto(host.at('/'));
    await page.locator('[data-test="page-title"]', { hasText: 'Data Source APIs' }).waitFor();
    await page.goto(host.at('/CustomFields'));
    await page.locator('.qv-app-card').waitFor();
    await settles(async () => assert.equal(await page.locator('[data-test="selection-box"]').count(), 0));

    await loadGadgetRows(page, 'two.xlsx', [[201, 'Red', 'A-1'], [202, 'Blue', 'A-2']]);

    await page.locator('.q-radio', { hasText: 'Production' }).click();
    const before = saves(plex).length;
    await page.getByRole('button', { name: 'Send to Production' }).click();
    const dialog = page.locator('.q-dialog');
    await dialog.waitFor();
    await settles(async () => assert.match(await dialog.innerText(), /Confirm Production Send[\s\S]*Send 2 rows of gadget to PRODUCTION with Connect PCN\?/));
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.equal(saves(plex).length, before);

    await page.getByRole('button', { name: 'Send to Production' }).click();
    await page.locator('.q-dialog').getByRole('button', { name: 'OK' }).click();
    await eventually('both rows counted', async () => (await count(page, 'success')) === '2');
    await page.locator('.qv-result-table').waitFor();
    const shown = page.locator('.qv-result-table .q-virtual-scroll__content tr');
    await eventually('both result rows', async () => (await shown.count()) === 2);
    await settles(async () => assert.equal(await count(page, 'errors'), '0'));
    assert.deepEqual(saves(plex).slice(before).map((r) => r.env), ['production', 'production']);
    assert.deepEqual(page.problems, []);
    await page.close();
  });

  it('"Cancel" stops the send after the row in flight; that row is still counted', async () => {
    const page = await openPage();
    await loadGadgetRows(page, 'stopped.xlsx', [301, 302, 303, 304].map((no) => [no, 'Red', 'C-1']));
    await page.locator('.q-radio', { hasText: 'Test' }).click();

    const before = saves(plex).length;
    const second = heldReply();
    let seen = 0;
    plex.handle('POST', `${CONNECT}/field-values/save`, (record) => (++seen === 2 ? second.answer(record) : { json: {} }));
    await page.getByRole('button', { name: 'Send Data' }).click();
    await second.arrival;
    await page.locator('[data-test="processing"]').waitFor();
    await page.getByRole('button', { name: 'Cancel' }).click();
    await page.getByRole('button', { name: 'Cancel' }).waitFor({ state: 'detached' });
    // The stopped chunk call is still out (its row is being saved): no new send may start yet.
    await settles(async () => assert.equal(await page.getByRole('button', { name: /Send Data|Test Send/ }).count(), 0));
    second.release({ json: {} });

    await eventually('the send buttons to return', async () => (await page.getByRole('button', { name: 'Send Data' }).count()) === 1);
    await eventually('two rows counted', async () => (await count(page, 'success')) === '2');
    assert.equal(saves(plex).length - before, 2);
    await settles(async () => {
      assert.equal(await count(page, 'records'), '4');
      assert.equal(await count(page, 'errors'), '0');
    });
    assert.deepEqual(page.problems, []);
    await page.close();
  });

  it('shows the banner after 3 attempts for an object without definitions, and "Retry" starts again', async () => {
    const page = await openPage();
    await choose(page, 'credential-picker', 'Connect PCN');
    await choose(page, 'object-picker', 'bare');
    const banner = page.locator('[data-test="definitions-error"]');
    await banner.waitFor({ timeout: PATIENCE_MS });
    await settles(async () => {
      assert.match(await banner.innerText(), /Failed to load field definitions\s+No field definitions returned/);
      assert.ok((await notifications(page)).some((t) => t.includes('Failed loading field definitions after 3 attempts.')));
    });
    assert.equal(definitionReads(plex, 'bare').length, 3);

    const held = heldReply();
    definitionsFor = held.answer;
    await banner.getByRole('button', { name: 'Retry' }).click();
    await held.arrival;
    await settles(async () =>
      assert.match(await page.locator('[data-test="definitions-loading"]').innerText(), /Loading field definitions \(Attempt 1 of 3\)\.\.\./),
    );
    held.release({ json: [{ ...GADGET_FIELDS[1], standardObjectName: 'bare' }] });
    await page.locator('[data-test="field-template"]').waitFor();
    await settles(async () => assert.deepEqual(await page.locator('[data-test="field-template"] th').allInnerTexts(), ['#', 'Shelf']));
    assert.equal(definitionReads(plex, 'bare').length, 4);
    assert.deepEqual(page.problems, []);
    await page.close();
  });

  it('shows the back end\'s message when Plex does not know the keys, and sends nothing', async () => {
    plex.handle('POST', `${CONNECT}/field-values/search`, () => ({
      status: 400,
      json: [{ code: 'NOT_FOUND', message: 'unknown record', errors: [] }],
    }));
    const page = await openPage();
    await loadGadgetRows(page, 'unknown.xlsx', [[999, 'Red', 'Z-9']]);

    const before = saves(plex).length;
    await page.getByRole('button', { name: 'Test Send' }).click();
    await eventually('the invalid keys notification', async () => (await notifications(page)).some((t) => t.includes(INVALID_KEYS)));
    await eventually('the Data tab', async () => (await page.locator('.q-tab--active').innerText()) === 'Data');
    await eventually('the send to end', async () => (await page.getByRole('button', { name: 'Test Send' }).count()) === 1);
    assert.equal(saves(plex).length, before);
    await settles(async () => {
      assert.equal(await count(page, 'success'), '0');
      assert.equal(await count(page, 'errors'), '0');
    });
    assert.deepEqual(page.problems, []);
    await page.close();
  });

  it('marks the cells Plex would refuse, and with "Skip rows with errors" saves only the other rows', async () => {
    plex.handle('POST', `${CONNECT}/field-values/search`, currentShelves);
    const page = await openPage();
    await loadGadgetRows(page, 'checked.xlsx', [[101, 'Red'], [102, 'Mauve'], [null, 'Blue'], [104, 'Blue']]);
    const summary = page.locator('[data-test="check-summary"]');
    const data = page.locator('[data-test="data-rows-table"]');
    await settles(async () => {
      assert.equal((await summary.innerText()).trim(), '2 rows with errors, 0 with warnings');
      assert.deepEqual(
        await data.locator('td[data-severity]').evaluateAll((tds) => tds.map((td) => `${td.closest('tr').querySelector('td').innerText.trim()}:${td.innerText.trim()}`)),
        ['2:Mauve', '3:'],
      );
    });
    await data.locator('td[data-severity]').first().hover();
    await page.locator('.q-tooltip', { hasText: '"Mauve" is not one of the allowed values (Red, Blue).' }).waitFor();

    const before = saves(plex).length;
    await page.locator('.q-radio', { hasText: 'Test' }).click();
    await page.locator('[data-test="skip-errors"]').click();
    await page.getByRole('button', { name: 'Send Data' }).click();
    await eventually('two rows saved', async () => (await count(page, 'success')) === '2');
    assert.deepEqual(
      saves(plex).slice(before).map((r) => JSON.parse(r.body)[0].recordIdentifiers.GadgetNo),
      [101, 104],
    );
    await settles(async () => {
      assert.equal(await count(page, 'skipped'), '2');
      assert.equal(await count(page, 'errors'), '0');
    });
    assert.deepEqual(page.problems, []);
    await page.close();
  });
});
