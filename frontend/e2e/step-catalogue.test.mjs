// The step dialog of the routines page picks a step's data source from a credential's catalogue, by name
// and id, against the real host and an HTTPS stand-in for Plex; typing the id still works beside it.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { eventually, settles } from './harness.mjs';
import { startUploadWorld } from './uploadPage.mjs';

const field = (name) => ({ name, type: 'string', required: true, nullable: false });
const SOURCES = [
  { id: 4410, name: 'Part_Add', description: 'Adds a part', inputs: [field('Part_No')], outputs: [], columns: [] },
  { id: 5120, name: 'Order_Update', description: 'Updates an order', inputs: [field('Order_No')], outputs: [], columns: [] },
];

describe('the step dialog\'s data-source picker', () => {
  let world;

  before(async () => {
    world = await startUploadWorld(SOURCES, () => ({ json: {} }));
    await world.host.call('AddRoutine', { id: null, name: 'Daily', description: '', routines_remote_id: null });
  });

  after(async () => {
    await world?.stop();
  });

  it('fills "Data Source ID" from the credential\'s catalogue, and the step is stored with that id', async () => {
    const page = await world.browser.newPage();
    await page.goto(world.host.at('/Routines'));
    await page.locator('.qv-search-card').getByRole('button', { name: 'Search' }).click();
    await page.getByRole('button', { name: 'Edit Routine' }).click();
    await page.locator('[data-test="routine-steps"]').getByRole('button', { name: 'Add Sequence' }).click();
    await eventually('the step dialog', async () => (await page.locator('.q-dialog').count()) === 2);
    const dialog = page.locator('.q-dialog').last();
    await dialog.getByText('Add New Sequence').waitFor();

    await dialog.locator('[data-test="step-credential-picker"]').click();
    await page.locator('.q-menu .q-item', { hasText: 'PCN Seven' }).click();
    await dialog.locator('[data-test="step-source-picker"]').click();
    const options = page.locator('.q-menu .q-item');
    await settles(async () =>
      assert.deepEqual((await options.allInnerTexts()).map((text) => text.trim()).sort(), ['Order_Update (5120)', 'Part_Add (4410)']),
    );
    await options.filter({ hasText: 'Order_Update' }).click();
    const id = dialog.getByLabel('Data Source ID *', { exact: true });
    await eventually('the id filled in', async () => (await id.inputValue()) === '5120');

    // Typing an id of the catalogue shows its name; the step goes with what the field holds.
    await id.fill('4410');
    await dialog.locator('.qv-selection-box', { hasText: 'Part_Add (4410)' }).waitFor();
    await dialog.getByLabel('Sequence Name *', { exact: true }).fill('Parts');
    await dialog.getByLabel('Routine Order *', { exact: true }).fill('1');
    await dialog.getByRole('button', { name: 'Add Sequence' }).click();
    await eventually('one dialog left', async () => (await page.locator('.q-dialog').count()) === 1);
    const [routine] = await world.host.call('GetRoutineByName', 'Daily');
    const steps = await world.host.call('GetAllRoutineSequences', routine.id);
    assert.deepEqual(steps.map((step) => [step.title, step.data_source]), [['Parts', 4410]]);
    assert.deepEqual(page.problems, []);
    await page.close();
  });
});
