// A send on the upload page that outlives the page, the choices it locks, and the question Production asks,
// against the real host and an HTTPS stand-in for Plex; and the custom fields page saying why a refused key
// lists no objects.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { heldReply } from './fakePlex.mjs';
import { eventually, settles } from './harness.mjs';
import {
  appendToTemplate,
  chooseOption,
  countsOf,
  openLoadedUploadPage,
  PART_ADD,
  startUploadWorld,
  tableCells,
  writeUploadWorkbook,
} from './uploadPage.mjs';


const partOf = (record) => JSON.parse(record.body).Part_No;


describe('a send the window keeps', () => {
  let world;
  let workbook;
  /** Replies held by part number; any other part answers ResultCode 1 at once. */
  const held = new Map();

  before(async () => {
    world = await startUploadWorld([PART_ADD], (record) => {
      const reply = held.get(partOf(record));
      return reply ? reply.answer(record) : { json: { outputs: { ResultCode: 1 }, rows: [], errors: [] } };
    });
    workbook = join(world.folder, 'three.xlsx');
    writeUploadWorkbook(workbook, ['Part_No', 'Qty'], [['P-1', 5], ['P-2', 6], ['P-3', 7]]);
  });

  after(async () => {
    await world?.stop();
  });

  const executed = (env) => world.plex.requests.filter((r) => r.method === 'POST' && r.env === env).map(partOf);
  const drawerEntry = (page, label) => page.locator('.q-drawer .q-item', { hasText: label });

  async function openDrawer(page) {
    await page.locator('[data-test="menu"]').click();
    await page.locator('.q-drawer .q-item').first().waitFor();
  }

  /** The upload page with PCN Seven, Part_Add and the three rows loaded. */
  const loadedPage = () => openLoadedUploadPage(world, workbook);

  it('goes on when another page is opened, shows its count in the drawer, and is whole when the user comes back', async () => {
    const page = await loadedPage();
    const reply = heldReply();
    held.set('P-2', reply);
    const before = executed('test').length;
    try {
      await page.locator('.q-radio', { hasText: 'Test' }).click();
      await page.getByRole('button', { name: 'Send', exact: true }).click();
      await reply.arrival;

      // Where the rows go and what they are cannot change while they go.
      const production = page.locator('.q-radio', { hasText: 'Production' });
      await settles(async () => assert.equal(await production.getAttribute('aria-disabled'), 'true'));
      await production.click({ force: true });
      await settles(async () => {
        assert.match(await page.locator('[data-test="environment-chip"]').innerText(), /Test Environment/);
        assert.equal(await page.locator('[data-test="production-band"]').count(), 0);
        assert.ok(await page.locator('[data-test="credential-picker"] button[aria-label="Clear PCN"]').isDisabled());
      });

      await openDrawer(page);
      await drawerEntry(page, 'Web Service Credentials').click();
      await page.locator('[data-test="page-title"]', { hasText: 'Credentials' }).waitFor();
      await openDrawer(page);
      const running = drawerEntry(page, 'Data Source APIs').locator('[data-test="nav-send"]');
      await running.locator('.q-spinner').waitFor();
      await settles(async () => assert.equal((await running.innerText()).trim(), '1 of 3'));

      reply.release({ json: { outputs: { ResultCode: 0, Message: 'Part type unknown' }, rows: [], errors: [] } });
      await running.waitFor({ state: 'detached' });
      await drawerEntry(page, 'Data Source APIs').click();

      // Every row was sent and counted while the page was away.
      await eventually('the counts of the finished send', async () => (await countsOf(page)).join() === '3,2,1');
      assert.deepEqual(executed('test').slice(before), ['P-1', 'P-2', 'P-3']);
      const results = page.locator('[data-test="result-table"]');
      await results.waitFor();
      assert.deepEqual((await tableCells(results)).map((cells) => [cells[0], cells[2]]), [['Success', '1'], ['Error', '2'], ['Success', '3']]);
      await page.locator('.qv-selection-box', { hasText: 'PCN Seven' }).waitFor();

      // Left again with nothing running, the page starts from nothing on the next visit.
      await openDrawer(page);
      await drawerEntry(page, 'Routine Maintenance').click();
      await page.locator('[data-test="page-title"]', { hasText: 'Routine' }).waitFor();
      await openDrawer(page);
      await drawerEntry(page, 'Data Source APIs').click();
      await page.locator('.qv-app-card').waitFor();
      assert.equal(await page.locator('.qv-selection-box', { hasText: 'PCN Seven' }).count(), 0);
      assert.deepEqual(page.problems, []);
    } finally {
      held.delete('P-2');
      reply.release({ json: { outputs: { ResultCode: 1 } } });
      await page.close();
    }
  });

  it('with Production chosen, the button and a band say so, and the question names rows, source and credential', async () => {
    const page = await loadedPage();
    await page.locator('.q-radio', { hasText: 'Test' }).click();
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await eventually('the Test send', async () => (await countsOf(page)).join() === '3,3,0');
    const results = page.locator('[data-test="result-table"]');
    await results.waitFor();

    await page.locator('.q-radio', { hasText: 'Production' }).click();
    await page.locator('[data-test="production-band"]').waitFor();
    const send = page.getByRole('button', { name: 'Send to Production' });
    await settles(async () => assert.match(await send.getAttribute('class'), /\bbg-negative\b/));
    await send.click();
    const dialog = page.locator('.q-dialog');
    await dialog.waitFor();
    await settles(async () => assert.match(await dialog.innerText(), /Confirm Production Push[\s\S]*Send 3 rows of Part_Add to PRODUCTION with PCN Seven\?/));
    assert.doesNotMatch(await dialog.getByRole('button', { name: 'Cancel' }).getAttribute('class'), /\bbg-negative\b/);

    // Calling it off sends nothing and keeps what the Test send showed.
    const before = executed('production').length;
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.deepEqual(await countsOf(page), [3, 3, 0]);
    // Outcome and workbook row lead; the row's own "row_id" follows.
    assert.deepEqual((await tableCells(results)).map((cells) => cells[2]), ['1', '2', '3']);
    assert.equal(executed('production').length, before);

    await send.click();
    await dialog.getByRole('button', { name: 'OK' }).click();
    await eventually('three rows sent to Production', () => executed('production').length === before + 3);
    await page.locator('.q-notification', { hasText: 'Sent 3 rows to Production: 3 succeeded, 0 failed' }).waitFor();

    // The saved results say where they went.
    const saved = join(world.folder, 'production-results.xlsx');
    await world.host.queueDialog(saved);
    await page.locator('.q-page-sticky button[aria-label="Download"]').click();
    await page.locator('.q-notification', { hasText: `Saved to ${saved}` }).waitFor();
    assert.ok(existsSync(saved));
    assert.deepEqual(page.problems, []);
    await page.close();
  });

  it('never sends the template\'s own description rows; "Test Send" tries the first row of data', async () => {
    const page = await world.browser.newPage();
    await page.goto(world.host.url);
    await chooseOption(page, 'credential-picker', 'PCN Seven');
    await chooseOption(page, 'data-source-picker', 'Part_Add');
    await page.getByRole('button', { name: 'Template', exact: true }).first().click();
    await page.locator('[data-test="template-table"]').waitFor();
    const template = join(world.folder, 'template.xlsx');
    await world.host.queueDialog(template);
    await page.locator('.q-page-sticky button[aria-label="Template"]').click();
    await eventually('the template to be saved', () => existsSync(template));
    const kept = join(world.folder, 'kept-description-rows.xlsx');
    appendToTemplate(template, kept, [['T-1', 1], ['T-2', 2]]);
    await world.host.queueDialog(kept);
    await page.locator('.q-page-sticky button[aria-label="Upload File"]').click();
    await page.locator('[data-test="data-rows-table"]').waitFor();
    await page.locator('[data-test="check-summary"]', { hasText: 'with errors' }).waitFor();

    const before = executed('test').length;
    await page.getByRole('button', { name: 'Test Send' }).click();
    await eventually('the test send', () => executed('test').length === before + 1);
    assert.deepEqual(executed('test').slice(before), ['T-1']);

    // "Skip rows with errors" is off: the description rows are left out all the same.
    await page.locator('.q-radio', { hasText: 'Test' }).click();
    assert.equal(await page.locator('[data-test="skip-errors"]').getAttribute('aria-checked'), 'false');
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await eventually('the two rows of data sent', async () => (await countsOf(page)).join() === '5,2,0');
    assert.deepEqual(executed('test').slice(before + 1), ['T-1', 'T-2']);
    assert.equal(await page.locator('input[data-test="skipped"]').inputValue(), '3');
    assert.deepEqual(page.problems, []);
    await page.close();
  });

  it('names the header\'s columns that no input field has, and the required fields without a column', async () => {
    const page = await world.browser.newPage();
    await page.goto(world.host.url);
    await chooseOption(page, 'credential-picker', 'PCN Seven');
    await chooseOption(page, 'data-source-picker', 'Part_Add');
    const misnamed = join(world.folder, 'misnamed.xlsx');
    writeUploadWorkbook(misnamed, ['part_no', 'Qty', 'Colour'], [['P-1', 5, 'red']]);
    await world.host.queueDialog(misnamed);
    await page.locator('.q-page-sticky button[aria-label="Upload File"]').click();
    const findings = page.locator('[data-test="header-finding"]');
    await settles(async () => {
      assert.deepEqual(await findings.allInnerTexts(), [
        'The column "part_no" names no input field of this data source; did you mean "Part_No"?',
        'The column "Colour" names no input field of this data source, so it is not sent.',
        'Part_No is required and the workbook has no column for it',
      ]);
      assert.match(await page.locator('[data-test="header-findings"]').innerText(), /The header of the workbook has 3 errors/);
    });

    // A workbook with a good header shows none.
    await world.host.queueDialog(workbook);
    await page.locator('.q-page-sticky button[aria-label="Upload File"]').click();
    await page.locator('[data-test="data-rows-table"] td', { hasText: 'P-3' }).waitFor();
    await page.locator('[data-test="header-findings"]').waitFor({ state: 'detached' });
    assert.deepEqual(page.problems, []);
    await page.close();
  });

  it('a workbook that cannot be read says why, and a cancelled open dialog says nothing', async () => {
    const page = await loadedPage();
    const dialogsBefore = (await world.host.dialogs()).length;
    await world.host.queueDialog('');
    await page.locator('.q-page-sticky button[aria-label="Upload File"]').click();
    await eventually('the dialog to be answered', async () => (await world.host.dialogs()).length > dialogsBefore);
    await world.host.queueDialog(join(world.folder, 'missing.xlsx'));
    await page.locator('.q-page-sticky button[aria-label="Upload File"]').click();
    const shown = page.locator('.q-notification');
    await shown.waitFor();
    await settles(async () => assert.match(await shown.innerText(), /Please ensure the excel file has a tab called "Upload Template"[\s\S]*ReadExcelFile: opening Excel file/));
    // The cancelled dialog before it showed nothing: this is the only notification.
    assert.equal(await shown.count(), 1);
    await page.close();
  });
});

describe('the custom fields page with a refused key', () => {
  let world;

  before(async () => {
    world = await startUploadWorld([], () => ({ json: {} }));
    world.plex.handle('GET', '/platform/custom-fields/v1/standard-objects', () => ({ status: 401, json: { message: 'bad key' } }));
    await world.host.call('CreateCredential', { id: null, name: 'Connect PCN', api_key: 'wrong', api_type: 'API' });
  });

  after(async () => {
    await world?.stop();
  });

  it('lists no objects and says why', async () => {
    const page = await world.browser.newPage();
    await page.goto(world.host.at('/CustomFields'));
    await chooseOption(page, 'credential-picker', 'Connect PCN');
    const shown = page.locator('.q-notification', { hasText: 'No standard objects could be loaded for Connect PCN' });
    await shown.waitFor();
    await settles(async () => assert.match(await shown.innerText(), /GetStandardObjects: .*401/));
    assert.deepEqual(page.problems, []);
    await page.close();
  });

  it('asks for the field definitions once when the key is refused, and shows why', async () => {
    world.plex.handle('GET', '/platform/custom-fields/v1/standard-objects', () => ({
      json: [{ standardObjectName: 'gadget', standardObjectLabel: 'Gadget' }],
    }));
    world.plex.handle('GET', '/platform/custom-fields/v1/field-definitions', () => ({ status: 403, json: { message: 'forbidden' } }));
    const page = await world.browser.newPage();
    await page.goto(world.host.at('/CustomFields'));
    await chooseOption(page, 'credential-picker', 'Connect PCN');
    await chooseOption(page, 'object-picker', 'gadget');
    await page.locator('.q-notification', { hasText: 'Failed loading field definitions after 1 attempt.' }).waitFor();
    await page.locator('.q-banner', { hasText: /FetchFieldDefinitions: received non-200 response code: 403/ }).waitFor();
    const asked = world.plex.requests.filter((r) => r.path === '/platform/custom-fields/v1/field-definitions');
    assert.equal(asked.length, 1);
    assert.deepEqual(page.problems, []);
    await page.close();
  });
});
