import { describe, expect, it } from 'vitest';
import { createFakeBridge, fakeDeps, flush } from '../testing/fakeBridge';
import { OPEN_FOLDER_FAILURE, settleSaved } from './pageDeps';

const PATH = '/home/planner/Quelvorin Result.xlsx';

describe('a save says where it went', () => {
  it('offers "Open folder" for the path the save answered, and opens only that path', async () => {
    const bridge = createFakeBridge();
    bridge.handle('GenerateResultExcelFile', () => PATH);
    bridge.handle('OpenSavedFolder', () => undefined);
    const deps = fakeDeps(bridge, { opensFolders: true });
    await settleSaved(deps, bridge.call('GenerateResultExcelFile', ['a'], [{ a: 1 }]), 'The results could not be saved');
    expect(deps.notes).toEqual([{ color: 'positive', icon: 'check_circle', message: `Saved to ${PATH}` }]);
    expect(deps.actions.map((action) => action.label)).toEqual(['Open folder']);
    expect(deps.actions[0].route).toBeUndefined();
    deps.actions[0].run();
    await flush();
    expect(bridge.argsOf('OpenSavedFolder')).toEqual([[PATH]]);
  });

  it.each([
    ['a cancelled dialog', () => { throw new Error('GenerateResultExcelFile: no file selected'); }, []],
    ['a save that wrote nothing', () => '', []],
    ['a failed save', () => { throw new Error('GenerateResultExcelFile: saving Excel file: disk full'); }, ['The results could not be saved']],
  ])('says nothing of a folder after %s', async (_, answer, messages) => {
    const bridge = createFakeBridge();
    bridge.handle('GenerateResultExcelFile', answer);
    const deps = fakeDeps(bridge, { opensFolders: true });
    await settleSaved(deps, bridge.call('GenerateResultExcelFile', ['a'], []), 'The results could not be saved');
    expect(deps.notes.map((note) => note.message)).toEqual(messages);
    expect(deps.actions).toEqual([]);
  });

  it('says where it went without "Open folder" where the host cannot show folders', async () => {
    const bridge = createFakeBridge();
    bridge.handle('CreateTemplateExcelFile', () => PATH);
    const deps = fakeDeps(bridge);
    await settleSaved(deps, bridge.call('CreateTemplateExcelFile', { id: 1, name: 'x' } as never), 'x');
    expect(deps.notes.map((note) => note.message)).toEqual([`Saved to ${PATH}`]);
    expect(deps.actions).toEqual([]);
  });

  it('shows why when the folder cannot be opened', async () => {
    const bridge = createFakeBridge();
    bridge.handle('GenerateResultExcelFile', () => PATH);
    bridge.handle('OpenSavedFolder', () => {
      throw new Error(`OpenSavedFolder: opening /home/planner: no application for folders`);
    });
    const deps = fakeDeps(bridge, { opensFolders: true });
    await settleSaved(deps, bridge.call('GenerateResultExcelFile', ['a'], []), 'x');
    deps.actions[0].run();
    await flush();
    expect(deps.notes[1]).toEqual({
      color: 'red',
      icon: 'warning',
      message: OPEN_FOLDER_FAILURE,
      caption: 'OpenSavedFolder: opening /home/planner: no application for folders',
    });
  });
});
