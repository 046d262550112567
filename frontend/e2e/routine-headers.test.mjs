// The header check of each routine step's workbook on the upload page, against the real host and an HTTPS
// stand-in for Plex: a step shows what is wrong with its own header, and a step with a good header shows none.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { settles } from './harness.mjs';
import { chooseOption, startUploadWorld, writeUploadWorkbook } from './uploadPage.mjs';

const field = (name, type = 'string') => ({ name, type, required: true, nullable: false });
const dataSource = (id, name, inputs) => ({ id, name, description: name, inputs, outputs: [], columns: [] });
const PART_ADD = dataSource(42, 'Part_Add', [field('Part_No'), field('Qty', 'int')]);
const PART_DELETE = dataSource(43, 'Part_Delete', [field('Part_No')]);

describe('header findings of a routine run', () => {
  let world;

  before(async () => {
    // Nothing is sent here.
    world = await startUploadWorld([PART_ADD, PART_DELETE], () => ({ status: 500, json: {} }));
    const routineId = await world.host.call('AddRoutine', { id: null, name: 'Morning load', description: '', routines_remote_id: null });
    for (const [order, source, title] of [[1, 42, 'Add parts'], [2, 43, 'Delete parts']]) {
      await world.host.call('AddSequence', { id: null, routine_id: routineId, order, data_source: source, title, description: '' });
    }
  });

  after(async () => {
    await world?.stop();
  });

  it('each step names the columns its data source has no input for and the required inputs without a column', async () => {
    const page = await world.browser.newPage();
    await page.goto(world.host.url);
    await chooseOption(page, 'credential-picker', 'PCN Seven');
    await page.locator('.q-radio', { hasText: 'Routines' }).click();
    await chooseOption(page, 'routine-picker', 'Morning load');
    const cards = page.locator('[data-test="step-card"]');
    await settles(async () => assert.equal(await cards.count(), 2));

    const adds = join(world.folder, 'adds.xlsx');
    const deletes = join(world.folder, 'deletes.xlsx');
    writeUploadWorkbook(adds, ['part_no', 'Qty'], [['A-1', 1]]);
    writeUploadWorkbook(deletes, ['Part_No'], [['D-1']]);
    await world.host.queueDialog(adds);
    await cards.nth(0).getByRole('button', { name: 'Open File' }).click();
    await world.host.queueDialog(deletes);
    await cards.nth(1).getByRole('button', { name: 'Open File' }).click();
    await settles(async () => {
      assert.deepEqual(await cards.nth(0).locator('[data-test="header-finding"]').allInnerTexts(), [
        'The column "part_no" names no input field of this data source; did you mean "Part_No"?',
        'Part_No is required and the workbook has no column for it',
      ]);
      assert.match(await cards.nth(1).locator('[data-test="step-check-summary"]').innerText(), /\S/);
      assert.equal(await cards.nth(1).locator('[data-test="header-findings"]').count(), 0);
    });

    // The first step read again with a good header shows none.
    const fixed = join(world.folder, 'adds-fixed.xlsx');
    writeUploadWorkbook(fixed, ['Part_No', 'Qty'], [['A-1', 1]]);
    await world.host.queueDialog(fixed);
    await cards.nth(0).getByRole('button', { name: 'Open File' }).click();
    await cards.nth(0).locator('[data-test="header-findings"]').waitFor({ state: 'detached' });
    assert.deepEqual(page.problems, []);
    await page.close();
  });
});
