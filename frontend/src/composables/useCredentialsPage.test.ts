import { describe, expect, it } from 'vitest';
import type { Credential } from '../bridge/api';
import { createFakeBridge, fakeDeps, flush } from '../testing/fakeBridge';
import { credentialRules, useCredentialsPage } from './useCredentialsPage';

const ACME: Credential = { id: 1, name: 'Acme', colo_name: 'east', user_name: 'acme_ws', password: 's3cret', api_type: 'Data Source' };
const CONNECT: Credential = { id: 2, name: 'Connect', user_name: '', password: '', api_key: 'k-123', api_type: 'API' };

function setup() {
  const bridge = createFakeBridge({ GetCredentials: () => [structuredClone(ACME), structuredClone(CONNECT)] });
  const deps = fakeDeps(bridge);
  return { bridge, deps, page: useCredentialsPage(deps) };
}

describe('search', () => {
  it.each([
    ['nothing typed or chosen', '', null, [null, null]],
    ['a cleared name field', null, '', [null, null]],
    ['a name and a type', 'ac%', 'API', ['ac%', 'API']],
    ['a name with spaces, unchanged', ' Acme ', null, [' Acme ', null]],
  ])('sends %s as %j', async (_, name, apiType, sent) => {
    const { bridge, page } = setup();
    page.searchName.value = name;
    page.searchApiType.value = apiType;
    await page.search();
    expect(bridge.argsOf('GetCredentials')).toEqual([sent]);
    expect(page.rows.value.map((r) => r.name)).toEqual(['Acme', 'Connect']);
    expect(page.resultsShown.value).toBe(true);
  });

  it('hides the results while it runs, and a failed search leaves them hidden and empty', async () => {
    const { bridge, deps, page } = setup();
    await page.search();
    bridge.hold('GetCredentials');
    const running = page.search();
    expect(page.resultsShown.value).toBe(false);
    expect(page.rows.value).toEqual([]);
    (await bridge.nextHeld('GetCredentials')).fail('GetCredentials: querying credentials: database is locked');
    await running;
    expect(page.resultsShown.value).toBe(false);
    expect(page.rows.value).toEqual([]);
    expect(deps.failures).toEqual(['GetCredentials: querying credentials: database is locked']);
    expect(deps.notes).toEqual([
      {
        color: 'red',
        icon: 'warning',
        message: 'The credentials could not be searched',
        caption: 'GetCredentials: querying credentials: database is locked',
      },
    ]);
  });

  it('shows an empty list when the back end answers null', async () => {
    const { bridge, page } = setup();
    bridge.handle('GetCredentials', () => null);
    await page.search();
    expect(page.resultsShown.value).toBe(true);
    expect(page.rows.value).toEqual([]);
  });
});

describe('add', () => {
  it('sends the six fields of the form, then empties it (API type included), closes and searches again', async () => {
    const { bridge, page } = setup();
    bridge.handle('CreateCredential', () => 3);
    expect(page.newCredential.api_type).toBe('Data Source');
    page.searchName.value = 'A%';
    page.openAdd();
    Object.assign(page.newCredential, { name: 'Plant 2', colo_name: 'west', user_name: 'ws', password: 'pw' });
    // Switching kinds hides fields without emptying them; what was typed is sent as it is.
    page.newCredential.api_type = 'API';
    page.newCredential.api_key = 'key-9';
    await page.add();

    expect(bridge.argsOf('CreateCredential')).toEqual([
      [{ name: 'Plant 2', colo_name: 'west', user_name: 'ws', password: 'pw', api_key: 'key-9', api_type: 'API' }],
    ]);
    expect({ ...page.newCredential }).toEqual({ name: '', colo_name: '', user_name: '', password: '', api_key: '', api_type: null });
    expect(page.addOpen.value).toBe(false);
    expect(bridge.argsOf('GetCredentials')).toEqual([['A%', null]]);
    expect(page.resultsShown.value).toBe(true);
  });

  it('after a failure keeps the dialog open with what was typed and does not search', async () => {
    const { bridge, deps, page } = setup();
    bridge.handle('CreateCredential', () => {
      throw 'CreateCredential: InsertCredential: inserting credential: disk I/O error';
    });
    page.openAdd();
    Object.assign(page.newCredential, { name: 'Plant 2', user_name: 'ws', password: 'pw' });
    await page.add();
    expect(page.addOpen.value).toBe(true);
    expect({ ...page.newCredential }).toEqual({ name: 'Plant 2', colo_name: '', user_name: 'ws', password: 'pw', api_key: '', api_type: 'Data Source' });
    expect(bridge.argsOf('GetCredentials')).toEqual([]);
    expect(deps.failures).toHaveLength(1);
    expect(page.saving.value).toBe(false);
  });

  it('ignores a second submit while the first call runs', async () => {
    const { bridge, page } = setup();
    bridge.handle('CreateCredential', () => 3);
    bridge.hold('CreateCredential');
    page.newCredential.name = 'Plant 2';
    const first = page.add();
    await page.add();
    expect(page.saving.value).toBe(true);
    await (await bridge.nextHeld('CreateCredential')).release();
    await first;
    expect(bridge.argsOf('CreateCredential')).toHaveLength(1);
  });

  it('"Cancel" empties the form, API type included, and closes without a call', () => {
    const { bridge, page } = setup();
    page.openAdd();
    Object.assign(page.newCredential, { name: 'half typed', password: 'pw' });
    page.cancelAdd();
    expect(page.addOpen.value).toBe(false);
    expect({ ...page.newCredential }).toEqual({ name: '', colo_name: '', user_name: '', password: '', api_key: '', api_type: null });
    expect(bridge.calls).toEqual([]);
  });
});

describe('edit and delete', () => {
  it('edits the table row itself and sends it whole with its key, then searches and closes', async () => {
    const { bridge, page } = setup();
    bridge.handle('UpdateCredentials', () => undefined);
    await page.search();
    page.openEdit(page.rows.value[0]);
    page.selected.value!.user_name = 'renamed';
    expect(page.rows.value[0].user_name).toBe('renamed');
    await page.update();
    expect(bridge.argsOf('UpdateCredentials')).toEqual([[{ ...ACME, user_name: 'renamed' }]]);
    expect(bridge.argsOf('GetCredentials')).toHaveLength(2);
    expect(page.editOpen.value).toBe(false);
  });

  it('"Cancel" in the edit dialog closes it without a call; the typed value stays in the row until the next search', async () => {
    const { bridge, page } = setup();
    await page.search();
    page.openEdit(page.rows.value[1]);
    page.selected.value!.name = 'Typed';
    page.cancelEdit();
    expect(page.editOpen.value).toBe(false);
    expect(page.rows.value[1].name).toBe('Typed');
    expect(bridge.calls.map((c) => c.method)).toEqual(['GetCredentials']);
  });

  it('deletes the selected credential by its key, then searches and closes', async () => {
    const { bridge, page } = setup();
    bridge.handle('DeleteCredential', () => undefined);
    await page.search();
    page.openDelete(page.rows.value[1]);
    expect(page.deleteOpen.value).toBe(true);
    await page.remove();
    expect(bridge.argsOf('DeleteCredential')).toEqual([[2]]);
    expect(bridge.argsOf('GetCredentials')).toHaveLength(2);
    expect(page.deleteOpen.value).toBe(false);
  });

  it.each([
    ['UpdateCredentials', 'editOpen', (page: ReturnType<typeof useCredentialsPage>) => page.update()],
    ['DeleteCredential', 'deleteOpen', (page: ReturnType<typeof useCredentialsPage>) => page.remove()],
  ] as const)('a failed %s leaves its dialog open and the table as it was', async (method, dialog, act) => {
    const { bridge, page } = setup();
    bridge.handle(method, () => {
      throw `${method}: database is locked`;
    });
    await page.search();
    const shown = page.rows.value;
    if (dialog === 'editOpen') page.openEdit(shown[0]);
    else page.openDelete(shown[0]);
    page.selected.value!.name = 'Typed';
    await act(page);
    expect(page[dialog].value).toBe(true);
    expect(page.rows.value).toBe(shown);
    expect(page.rows.value[0].name).toBe('Typed');
    expect(bridge.argsOf('GetCredentials')).toHaveLength(1);
  });
});

describe('refresh of data sources', () => {
  it.each([
    [
      'succeeds, saying how many data sources the credential now has',
      (call: { release(): Promise<void> }) => call.release(),
      [{ color: 'positive', icon: 'check_circle', message: '2 data sources found for Acme' }],
    ],
    [
      'fails, showing its cause',
      (call: { fail(text: string): void }) => call.fail('SyncMetaForCredential: CallPlexMeta: unexpected status code: 401'),
      [
        {
          color: 'red',
          icon: 'warning',
          message: 'The data sources of Acme could not be refreshed',
          caption: 'SyncMetaForCredential: CallPlexMeta: unexpected status code: 401',
        },
      ],
    ],
  ])('is busy while the call runs and ends when it %s', async (_, end, notes) => {
    const { bridge, deps, page } = setup();
    bridge.handle('SyncMetaForCredential', () => undefined);
    bridge.handle('GetDataSourcesForCredential', () => [{ id: 1, name: 'a' }, { id: 2, name: 'b' }]);
    bridge.hold('SyncMetaForCredential');
    await page.search();
    const running = page.refresh(page.rows.value[0]);
    expect(page.refreshRunning.value).toBe(true);
    const call = await bridge.nextHeld('SyncMetaForCredential');
    expect(call.args).toEqual([ACME]);
    await end(call);
    await running;
    expect(page.refreshRunning.value).toBe(false);
    expect(deps.notes).toEqual(notes);
    expect(page.resultsShown.value).toBe(true);
    expect(bridge.argsOf('GetCredentials')).toHaveLength(1);
  });

  it('with two refreshes running, the busy state ends when the first of them ends', async () => {
    const { bridge, page } = setup();
    bridge.handle('SyncMetaForCredential', () => undefined);
    bridge.handle('GetDataSourcesForCredential', () => []);
    bridge.hold('SyncMetaForCredential');
    await page.search();
    const first = page.refresh(page.rows.value[0]);
    const second = page.refresh(page.rows.value[1]);
    const [a, b] = [await bridge.nextHeld('SyncMetaForCredential'), await bridge.nextHeld('SyncMetaForCredential')];
    await b.release();
    await second;
    expect(page.refreshRunning.value).toBe(false);
    const third = page.refresh(page.rows.value[1]);
    expect(page.refreshRunning.value).toBe(true);
    await a.release();
    await first;
    expect(page.refreshRunning.value).toBe(false);
    await (await bridge.nextHeld('SyncMetaForCredential')).release();
    await third;
    await flush();
  });
});

describe('form rules', () => {
  it.each([
    ['apiType', null, 'Select an API Type'],
    ['apiType', '', 'Select an API Type'],
    ['apiType', 'API', true],
    ['apiType', 'Data Source', true],
    ['name', '', 'Enter a credential name'],
    ['name', null, 'Enter a credential name'],
    ['name', ' ', true],
  ] as const)('%s rule on %j gives %j', (rule, value, expected) => {
    expect(credentialRules[rule](value)).toBe(expected);
  });
});
