import { describe, expect, it } from 'vitest';
import type { Credential } from '../../bridge/api';
import { createFakeBridge, fakeDeps } from '../../testing/fakeBridge';
import { createStepCatalogue, sourceLabel } from './stepCatalogue';

const WEST: Credential = { id: 1, name: 'Plant West', api_type: 'Data Source' };
const EAST: Credential = { id: 2, name: 'Plant East', api_type: 'Data Source' };

describe('the catalogue a step picks its data source from', () => {
  it('lists the credentials, then the chosen one\'s data sources by name and id; a late answer is dropped', async () => {
    const bridge = createFakeBridge({
      GetCredentialsList: () => [WEST, EAST],
      GetDataSourcesForCredential: (id) => (id === 1 ? [{ id: 4410, name: 'Part_Add' }] : [{ id: 5120, name: 'Order_Update' }]),
    });
    const catalogue = createStepCatalogue(fakeDeps(bridge));
    await catalogue.open();
    expect(bridge.argsOf('GetCredentialsList')).toEqual([['Data Source']]);
    expect(catalogue.credentials.value).toEqual([WEST, EAST]);

    bridge.hold('GetDataSourcesForCredential');
    const west = catalogue.choose(WEST);
    const slow = await bridge.nextHeld('GetDataSourcesForCredential');
    const east = catalogue.choose(EAST);
    await (await bridge.nextHeld('GetDataSourcesForCredential')).release();
    await east;
    await slow.release();
    await west;
    expect(catalogue.sources.value.map(sourceLabel)).toEqual(['Order_Update (5120)']);
    expect(catalogue.sourceWithId(5120)?.name).toBe('Order_Update');
    expect(catalogue.sourceWithId(4410)).toBeNull();
  });

  it('a catalogue that cannot be read says why and lists nothing', async () => {
    const bridge = createFakeBridge({
      GetDataSourcesForCredential: () => {
        throw 'GetDataSourcesForCredential: database is locked';
      },
    });
    const deps = fakeDeps(bridge);
    const catalogue = createStepCatalogue(deps);
    await catalogue.choose(WEST);
    expect(catalogue.sources.value).toEqual([]);
    expect(deps.notes).toEqual([
      { color: 'red', icon: 'warning', message: 'The data sources of Plant West could not be loaded', caption: 'GetDataSourcesForCredential: database is locked' },
    ]);
  });
});
