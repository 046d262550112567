// The routines page against the real back end: routines and their steps through the dialogs, the rules, and a
// routine's way out to a file and back in through the host's scripted file dialogs.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { eventually, openBrowser, settles, startHost } from './harness.mjs';

const NAME = 'Nightly & weekly';

const resultsTitle = (page) => page.locator('[data-test="results-title"]').innerText();
const topDialog = (page) => page.locator('.q-dialog').last();
const field = (dialog, label) => dialog.getByLabel(label, { exact: true });
const dialogCount = (page) => page.locator('.q-dialog').count();

/** Cell texts of a table's body rows, the "Actions" cell left out. */
const rowsOf = (table) =>
  table.locator('tbody tr').evaluateAll((rows) => rows.map((tr) => [...tr.cells].slice(0, -1).map((td) => td.innerText.trim())));

async function waitForResults(page, count) {
  await eventually(`Routines (${count})`, async () => (await resultsTitle(page)) === `Routines (${count})`);
}

async function waitForDialogs(page, count) {
  await eventually(`${count} open dialogs`, async () => (await dialogCount(page)) === count);
}

async function addStep(page, { title, description, order, dataSource }) {
  await page.locator('[data-test="routine-steps"]').getByRole('button', { name: 'Add Sequence' }).click();
  await waitForDialogs(page, 2);
  const dialog = topDialog(page);
  await field(dialog, 'Sequence Name *').fill(title);
  await field(dialog, 'Sequence Description').fill(description);
  await field(dialog, 'Routine Order *').fill(String(order));
  await field(dialog, 'Data Source ID *').fill(String(dataSource));
  await field(dialog, 'Data Source ID *').press('Enter');
  await waitForDialogs(page, 1);
}

describe('routines page', () => {
  let host;
  let browser;
  let folder;

  before(async () => {
    host = await startHost();
    browser = await openBrowser();
    folder = mkdtempSync(join(tmpdir(), 'qv-e2e-routines-'));
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
    rmSync(folder, { recursive: true, force: true });
  });

  it('adds a routine and steps out of order, exports it, deletes it and imports it again with its steps', async () => {
    const page = await browser.newPage();
    await page.goto(host.at('/Routines'));
    await page.locator('[data-test="page-title"]').waitFor();
    assert.equal(await page.locator('.qv-results-card').count(), 0, 'no search runs by itself');

    // The rule stops an empty name; then the routine is added and listed.
    await page.locator('.qv-search-card').getByRole('button', { name: 'Add Routine' }).click();
    let dialog = topDialog(page);
    await dialog.getByText('Add New Routine').waitFor();
    await dialog.getByRole('button', { name: 'Add Routine' }).click();
    await dialog.getByText('Enter a routine name').waitFor();
    assert.equal(((await host.call('GetRoutineByName', null)) ?? []).length, 0, 'nothing was sent');
    await field(dialog, 'Routine Name *').fill(NAME);
    await field(dialog, 'Routine Description').fill('parts, shipments, orders');
    await field(dialog, 'Routine Name *').press('Enter');
    await waitForDialogs(page, 0);
    await waitForResults(page, 1);
    const [routine] = await host.call('GetRoutineByName', null);
    await settles(async () =>
      assert.deepEqual(await rowsOf(page.locator('.qv-results-card')), [[String(routine.id), NAME, 'parts, shipments, orders']]),
    );

    // Steps: the number rules refuse the untouched form; added out of order, they are listed by order.
    await page.getByRole('button', { name: 'Edit Routine' }).click();
    await waitForDialogs(page, 1);
    const steps = page.locator('[data-test="routine-steps"]');
    await steps.getByText('Routine Sequences').waitFor();
    await steps.getByRole('button', { name: 'Add Sequence' }).click();
    await waitForDialogs(page, 2);
    dialog = topDialog(page);
    await dialog.getByText('Add New Sequence').waitFor();
    await settles(async () => assert.equal(await field(dialog, 'Routine Order *').inputValue(), '0'));
    await dialog.getByRole('button', { name: 'Add Sequence' }).click();
    for (const message of ['Enter a Sequence Title', 'Enter a Sequence Order', 'Enter a Sequence Data Source']) {
      await dialog.getByText(message).waitFor();
    }
    await field(dialog, 'Sequence Name *').fill('Not sent');
    await field(dialog, 'Routine Order *').fill('-1');
    await field(dialog, 'Data Source ID *').fill('5');
    await dialog.getByRole('button', { name: 'Add Sequence' }).click();
    await dialog.getByText('Enter a Sequence Order').waitFor();
    assert.equal(((await host.call('GetAllRoutineSequences', routine.id)) ?? []).length, 0, 'nothing was sent');
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await waitForDialogs(page, 1);

    await addStep(page, { title: 'Orders', description: 'last', order: 3, dataSource: 5120 });
    // The form is empty again after an add: "Cancel" above kept it, a successful add clears it.
    await steps.getByRole('button', { name: 'Add Sequence' }).click();
    await waitForDialogs(page, 2);
    await settles(async () => {
      assert.equal(await field(topDialog(page), 'Sequence Name *').inputValue(), '');
      assert.equal(await field(topDialog(page), 'Routine Order *').inputValue(), '0');
    });
    await topDialog(page).getByRole('button', { name: 'Cancel' }).click();
    await waitForDialogs(page, 1);
    await addStep(page, { title: 'Parts', description: 'first', order: 1, dataSource: 4410 });
    await addStep(page, { title: 'Shipments', description: 'middle', order: 2, dataSource: 4720 });
    // The steps are listed anew once the add is stored.
    await settles(async () => {
      const listed = await rowsOf(steps);
      assert.deepEqual(listed.map(([, title, description, dataSource, order]) => [title, description, dataSource, order]), [
        ['Parts', 'first', '4410', '1'],
        ['Shipments', 'middle', '4720', '2'],
        ['Orders', 'last', '5120', '3'],
      ]);
    });

    // Export through the save dialog: the file holds the stored routine with its steps by order.
    const file = join(folder, 'routine.json');
    await host.queueDialog(file);
    await steps.getByRole('button', { name: 'Export' }).click();
    const exported = await eventually('the exported file', () => JSON.parse(readFileSync(file, 'utf8')));
    assert.equal(exported.name, NAME);
    assert.deepEqual(exported.routine_list.map((s) => [s.title, s.order, s.data_source]), [
      ['Parts', 1, 4410],
      ['Shipments', 2, 4720],
      ['Orders', 3, 5120],
    ]);
    const saveDialog = (await host.dialogs()).at(-1);
    assert.equal(saveDialog.kind, 'save');
    assert.equal(saveDialog.default_name, `Quelvorin - ${NAME}.json`);
    await settles(async () => assert.equal(await dialogCount(page), 1, 'Export does not submit the routine form'));

    await topDialog(page).getByRole('button', { name: 'Cancel' }).click();
    await waitForDialogs(page, 0);

    // Delete, then import the file: listed again with every step.
    await page.getByRole('button', { name: 'Delete Routine' }).click();
    dialog = topDialog(page);
    await dialog.getByText('Are you sure you want to delete this routine?').waitFor();
    await settles(async () => assert.match(await dialog.locator('.q-chip').innerText(), new RegExp(NAME)));
    await dialog.getByRole('button', { name: 'Delete' }).click();
    await waitForDialogs(page, 0);
    await waitForResults(page, 0);

    await host.queueDialog(file);
    await page.getByRole('button', { name: 'Import' }).click();
    await waitForResults(page, 1);
    const [imported] = await host.call('GetRoutineByName', null);
    assert.deepEqual([imported.name, imported.description], [NAME, 'parts, shipments, orders']);
    await page.getByRole('button', { name: 'Edit Routine' }).click();
    await waitForDialogs(page, 1);
    await eventually('the imported steps', async () => (await rowsOf(steps)).length === 3);
    assert.deepEqual((await rowsOf(steps)).map((row) => row[1]), ['Parts', 'Shipments', 'Orders']);
    await topDialog(page).getByRole('button', { name: 'Cancel' }).click();
    await waitForDialogs(page, 0);

    // A cancelled import changes nothing: read once the page has the import's answer.
    const importsAnswered = page.answers.count('ImportRoutineSequence');
    await host.queueDialog('');
    await page.getByRole('button', { name: 'Import' }).click();
    await eventually('the open dialog to be shown', async () => (await host.dialogs()).filter((d) => d.kind === 'open').length === 2);
    await eventually('the import to be answered', () => page.answers.count('ImportRoutineSequence') === importsAnswered + 1);
    assert.equal(((await host.call('GetRoutineByName', null)) ?? []).length, 1);
    await settles(async () => assert.equal(await resultsTitle(page), 'Routines (1)'));
    assert.deepEqual(page.problems, []);
    await page.close();
  });

  it('edits and deletes a step, and keeps typed routine changes out of the store on "Cancel"', async () => {
    const id = await host.call('AddRoutine', { id: null, name: 'Edit me', description: 'before', routines_remote_id: null });
    for (const [order, title] of [[1, 'Alpha'], [2, 'Beta']]) {
      await host.call('AddSequence', { id: null, routine_id: id, order, data_source: 100 + order, title, description: '' });
    }
    const page = await browser.newPage();
    await page.goto(host.at('/Routines'));
    await page.locator('.qv-search-card').getByLabel('Routine Name').fill('edit ME');
    await page.locator('.qv-search-card').getByLabel('Routine Name').press('Enter');
    await waitForResults(page, 1);
    await page.getByRole('button', { name: 'Edit Routine' }).click();
    await waitForDialogs(page, 1);
    const steps = page.locator('[data-test="routine-steps"]');
    await eventually('the steps', async () => (await rowsOf(steps)).length === 2);

    // Moving "Alpha" behind "Beta": the table lists the steps by their new order.
    await steps.getByRole('button', { name: 'Edit Sequence' }).first().click();
    await waitForDialogs(page, 2);
    let dialog = topDialog(page);
    await dialog.getByText('Edit Sequence').first().waitFor();
    await field(dialog, 'Routine Order *').fill('5');
    await dialog.getByRole('button', { name: 'Update Sequence' }).click();
    await waitForDialogs(page, 1);
    await eventually('the new order', async () => (await rowsOf(steps)).map((r) => r[1]).join() === 'Beta,Alpha');

    await steps.getByRole('button', { name: 'Delete Sequence' }).first().click();
    await waitForDialogs(page, 2);
    dialog = topDialog(page);
    await dialog.getByText('Are you sure you want to delete this sequence?').waitFor();
    await settles(async () => assert.match(await dialog.locator('.q-chip').innerText(), /Beta/));
    await dialog.getByRole('button', { name: 'Delete' }).click();
    await waitForDialogs(page, 1);
    await eventually('one step left', async () => (await rowsOf(steps)).map((r) => r[1]).join() === 'Alpha');
    assert.deepEqual((await host.call('GetAllRoutineSequences', id)).map((s) => [s.title, s.order]), [['Alpha', 5]]);

    // Typed routine changes show in the table at once; "Cancel" stores nothing, and a search shows the stored row.
    await field(topDialog(page), 'Routine Description').fill('typed');
    await topDialog(page).getByRole('button', { name: 'Cancel' }).click();
    await waitForDialogs(page, 0);
    await settles(async () => assert.deepEqual(await rowsOf(page.locator('.qv-results-card')), [[String(id), 'Edit me', 'typed']]));
    await page.locator('.qv-search-card').getByRole('button', { name: 'Search' }).click();
    await eventually('the stored row', async () => (await rowsOf(page.locator('.qv-results-card')))[0]?.[2] === 'before');
    assert.deepEqual(page.problems, []);
    await page.close();
  });
});
