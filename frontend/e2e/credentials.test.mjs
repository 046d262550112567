// The credentials page against the real back end: the stored credentials, the dialogs and their rules, and a
// refresh of a credential's data sources from the HTTPS stand-in for Plex.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { eventually, openBrowser, settles, startHost } from './harness.mjs';
import { heldReply, startFakePlex } from './fakePlex.mjs';

const ACTIONS = 'sync\nedit\ndelete';
const stored = (host) => host.call('GetCredentials', null, null);

async function openPage(browser, host) {
  const page = await browser.newPage();
  await page.goto(host.at('/Credentials'));
  await page.locator('[data-test="page-title"]').waitFor();
  return page;
}

/** The rows of the results table, each as its cell texts (the "Actions" cell reads as its buttons' icon names). */
const tableRows = (page) =>
  page.locator('.qv-results-card tbody tr').evaluateAll((rows) => rows.map((tr) => [...tr.cells].map((td) => td.innerText.trim())));

const resultsTitle = (page) => page.locator('[data-test="results-title"]').innerText();

async function search(page, expectedCount) {
  await page.locator('.qv-search-card').getByRole('button', { name: 'Search' }).click();
  await eventually(`Credentials (${expectedCount})`, async () => (await resultsTitle(page)) === `Credentials (${expectedCount})`);
}

/** A select by its label; its value is the text of its input. */
const select = (container, label) => container.getByRole('combobox', { name: label, exact: true });

async function choose(page, combobox, option) {
  await combobox.click();
  await page.locator('.q-menu .q-item').filter({ hasText: new RegExp(`^${option}$`) }).click();
  await eventually(`the option ${option}`, async () => (await combobox.inputValue()) === option);
}

const openDialog = (page) => page.locator('.q-dialog').last();
const field = (dialog, label) => dialog.getByLabel(label, { exact: true });

/**
 * Presses Escape in the open dialog and resolves once the dialog has answered it: a persistent dialog refuses
 * to close by shaking (Quasar adds q-animate--scale), which is watched for from before the key is pressed.
 */
async function escapeRefused(page) {
  await page.locator('.q-dialog__inner').last().evaluate((inner) => {
    window.__shaken = false;
    new MutationObserver(() => {
      if (inner.classList.contains('q-animate--scale')) window.__shaken = true;
    }).observe(inner, { attributes: true, attributeFilter: ['class'] });
  });
  await page.keyboard.press('Escape');
  await eventually('the dialog to refuse Escape', () => page.evaluate(() => window.__shaken));
}

async function dialogClosed(page) {
  await eventually('the dialog to close', async () => (await page.locator('.q-dialog').count()) === 0);
}

describe('credentials page', () => {
  let host;
  let browser;

  before(async () => {
    host = await startHost();
    browser = await openBrowser();
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  it('adds a credential of each kind, searches by name and kind, edits and deletes; secrets stay masked', async () => {
    const page = await openPage(browser, host);
    assert.equal(await page.locator('.qv-results-card').count(), 0, 'no search runs by itself');

    // A "Data Source" credential: the kind is chosen when the page opens.
    await page.getByRole('button', { name: 'Add New' }).click();
    let dialog = openDialog(page);
    await dialog.getByText('Add New Credential').waitFor();
    await settles(async () => assert.equal(await select(dialog, 'API Type *').inputValue(), 'Data Source'));
    await field(dialog, 'Credential Name *').fill('Plant East');
    await field(dialog, 'Colo Name').fill('east');
    await field(dialog, 'User Name').fill('east_ws');
    await field(dialog, 'Password').fill('pa55-east');
    assert.equal(await field(dialog, 'Password').getAttribute('type'), 'password');
    await escapeRefused(page);
    assert.equal(await page.locator('.q-dialog').count(), 1, 'Escape leaves the dialog open');
    await field(dialog, 'Password').press('Enter');
    await dialogClosed(page);
    await eventually('the results', async () => (await resultsTitle(page)) === 'Credentials (1)');

    // An "API" credential: after a successful add no kind is chosen, and the rules stop an empty form.
    await page.getByRole('button', { name: 'Add New' }).click();
    dialog = openDialog(page);
    await dialog.getByRole('button', { name: 'Add Credential' }).click();
    await dialog.getByText('Select an API Type').waitFor();
    await dialog.getByText('Enter a credential name').waitFor();
    assert.equal((await stored(host)).length, 1, 'nothing was sent');

    await choose(page, select(dialog, 'API Type *'), 'API');
    await settles(async () => {
      assert.equal(await field(dialog, 'User Name').count(), 0);
      assert.equal(await field(dialog, 'Password').count(), 0);
    });
    await field(dialog, 'API Key').fill('key-0001');
    assert.equal(await field(dialog, 'API Key').getAttribute('type'), 'password');
    // Switching the kind hides fields without losing them; both sides come back as typed and are sent.
    await choose(page, select(dialog, 'API Type *'), 'Data Source');
    await settles(async () => assert.equal(await field(dialog, 'API Key').count(), 0));
    await field(dialog, 'User Name').fill('left_over');
    await choose(page, select(dialog, 'API Type *'), 'API');
    await settles(async () => assert.equal(await field(dialog, 'API Key').inputValue(), 'key-0001'));
    await field(dialog, 'Credential Name *').fill('Connect');
    await dialog.getByRole('button', { name: 'Add Credential' }).click();
    await dialogClosed(page);
    await eventually('the results', async () => (await resultsTitle(page)) === 'Credentials (2)');

    const all = await stored(host);
    assert.deepEqual(
      all.map(({ id, ...rest }) => rest),
      [
        { name: 'Connect', user_name: 'left_over', password: '', api_key: 'key-0001', api_type: 'API' },
        { name: 'Plant East', colo_name: 'east', user_name: 'east_ws', password: 'pa55-east', api_type: 'Data Source' },
      ],
    );
    const [connect, east] = all;
    await settles(async () => {
      assert.deepEqual(await tableRows(page), [
        [String(connect.id), 'Connect', '', 'left_over', 'API', ACTIONS],
        [String(east.id), 'Plant East', 'east', 'east_ws', 'Data Source', ACTIONS],
      ]);
      const headings = await page.locator('.qv-results-card thead th').allInnerTexts();
      assert.deepEqual(headings.map((h) => h.replace(/\s*arrow_upward\s*/, '').trim()), [
        'credential Key', 'Credential Name', 'Colo Name', 'User Name', 'API Type', 'Actions',
      ]);
    });

    // Search by name and kind.
    const searchCard = page.locator('.qv-search-card');
    await searchCard.getByLabel('Credential Name').fill('plant east');
    await search(page, 1);
    await settles(async () => assert.equal((await tableRows(page))[0][1], 'Plant East'));
    await choose(page, select(searchCard, 'API Type'), 'API');
    await search(page, 0);
    await searchCard.getByLabel('Credential Name').fill('');
    await search(page, 1);
    await settles(async () => assert.equal((await tableRows(page))[0][1], 'Connect'));
    await searchCard.locator('.q-select .q-field__focusable-action').click();
    await search(page, 2);

    // Edit: the table shows what is typed at once; "Update Credential" stores it.
    await page.getByRole('button', { name: 'Edit Credential' }).nth(1).click();
    dialog = openDialog(page);
    await dialog.getByText('Edit Credential').first().waitFor();
    await settles(async () => {
      assert.equal(await field(dialog, 'Password').inputValue(), 'pa55-east');
      assert.equal(await field(dialog, 'Password').getAttribute('type'), 'password');
    });
    await field(dialog, 'User Name').fill('east_ws2');
    await settles(async () => assert.equal((await tableRows(page))[1][3], 'east_ws2'));
    await field(dialog, 'Credential Name *').fill('');
    await dialog.getByRole('button', { name: 'Update Credential' }).click();
    await dialog.getByText('Enter a credential name').waitFor();
    assert.equal((await stored(host))[1].user_name, 'east_ws', 'nothing was sent');
    await field(dialog, 'Credential Name *').fill('Plant East');
    await dialog.getByRole('button', { name: 'Update Credential' }).click();
    await dialogClosed(page);
    await eventually('the stored edit', async () => (await stored(host))[1].user_name === 'east_ws2');

    // No secret shows anywhere as text.
    const text = await page.locator('body').innerText();
    assert.ok(!text.includes('pa55-east') && !text.includes('key-0001'));

    // Delete.
    await page.getByRole('button', { name: 'Delete Credential' }).first().click();
    dialog = openDialog(page);
    await dialog.getByText('Are you sure you want to delete this credential?').waitFor();
    await settles(async () => assert.match(await dialog.locator('.q-chip').innerText(), /Connect/));
    await dialog.getByRole('button', { name: 'Delete' }).click();
    await dialogClosed(page);
    await eventually('the results', async () => (await resultsTitle(page)) === 'Credentials (1)');
    assert.deepEqual((await stored(host)).map((c) => c.name), ['Plant East']);
    assert.deepEqual(page.problems, []);
    await page.close();
  });

  it('"Cancel" in the edit dialog stores nothing; the typed value stays in the table until the next search', async () => {
    await host.call('CreateCredential', { name: 'Cancel Me', user_name: 'before', password: 'x', api_type: 'Data Source' });
    const page = await openPage(browser, host);
    await page.locator('.qv-search-card').getByLabel('Credential Name').fill('Cancel Me');
    await search(page, 1);
    await page.getByRole('button', { name: 'Edit Credential' }).click();
    const dialog = openDialog(page);
    await field(dialog, 'User Name').fill('typed');
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialogClosed(page);
    await settles(async () => assert.equal((await tableRows(page))[0][3], 'typed'));
    await search(page, 1);
    await settles(async () => assert.equal((await tableRows(page))[0][3], 'before'));
    assert.deepEqual(page.problems, []);
    await page.close();
  });
});

describe('credentials page: refresh of data sources', () => {
  let plex;
  let host;
  let browser;

  before(async () => {
    plex = await startFakePlex();
    host = await startHost(plex.hostArgs());
    browser = await openBrowser();
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
    await plex?.stop();
  });

  const plexField = (name, type) => ({ name, type, required: true, nullable: false });
  const CATALOGUE = [
    { id: 4410, name: 'Part_Add', description: 'Adds a part', inputs: [plexField('Part_No', 'string')], outputs: [plexField('Part_Key', 'int')], columns: [] },
    { id: 5120, name: 'Order_Update', description: 'Updates an order', inputs: [plexField('Order_No', 'string'), plexField('Qty', 'decimal')], outputs: [], columns: [] },
  ];

  it('covers the search card while Plex answers, then the credential lists the data sources found', async () => {
    const id = await host.call('CreateCredential', { name: 'Plant West', user_name: 'west_ws', password: 'pw', api_type: 'Data Source' });
    const reply = heldReply();
    plex.handle('GET', '/api/datasources/search', reply.answer);
    const page = await openPage(browser, host);
    await search(page, 1);

    await page.getByRole('button', { name: 'Refresh Data Sources for this Credential' }).click();
    const request = await reply.arrival;
    assert.equal(request.headers.authorization, `Basic ${Buffer.from('west_ws:pw').toString('base64')}`);
    const searchCard = page.locator('.qv-search-card');
    await searchCard.locator('.q-inner-loading').waitFor();
    await settles(async () => {
      assert.ok(await searchCard.getByRole('button', { name: 'Search' }).isDisabled());
      assert.ok(await searchCard.getByRole('button', { name: 'Add New' }).isDisabled());
      // The row buttons stay usable while a refresh runs.
      assert.ok(await page.getByRole('button', { name: 'Edit Credential' }).isEnabled());
    });

    reply.release({ json: CATALOGUE });
    await searchCard.locator('.q-inner-loading').waitFor({ state: 'detached' });
    await settles(async () => assert.ok(await searchCard.getByRole('button', { name: 'Search' }).isEnabled()));
    const found = await host.call('GetDataSourcesForCredential', id);
    assert.deepEqual(found.map((d) => [d.id, d.name]).sort(), [[4410, 'Part_Add'], [5120, 'Order_Update']]);
    await page.locator('.q-notification', { hasText: '2 data sources found for Plant West' }).waitFor();
    assert.deepEqual(page.problems, []);
    await page.close();
  });

  it('ends the busy state and shows the cause when Plex refuses the credential', async () => {
    const id = await host.call('CreateCredential', { name: 'Refused', user_name: 'nobody', password: 'bad', api_type: 'Data Source' });
    plex.handle('GET', '/api/datasources/search', () => ({ status: 401, json: { message: 'unauthorized' } }));
    const page = await openPage(browser, host);
    await page.locator('.qv-search-card').getByLabel('Credential Name').fill('Refused');
    await search(page, 1);
    const warnings = [];
    page.on('console', (message) => warnings.push(message.text()));
    await page.getByRole('button', { name: 'Refresh Data Sources for this Credential' }).click();
    await eventually('the failure to be logged', () => warnings.some((w) => w.includes('unexpected status code: 401')));
    await page.locator('.qv-search-card .q-inner-loading').waitFor({ state: 'detached' });
    await settles(async () => assert.ok(await page.locator('.qv-search-card').getByRole('button', { name: 'Search' }).isEnabled()));
    const shown = page.locator('.q-notification', { hasText: 'The data sources of Refused could not be refreshed' });
    await shown.waitFor();
    await settles(async () => assert.match(await shown.innerText(), /unexpected status code: 401/));
    assert.equal((await host.call('GetDataSourcesForCredential', id) ?? []).length, 0);
    assert.deepEqual(page.problems, []);
    await page.close();
  });
});
