import { describe, expect, it } from 'vitest';
import { filterOptions } from './filterOptions';

const credentials = [
  { id: 1, name: 'Northwind PROD' },
  { id: 2, name: 'northwind test' },
  { id: 3, name: 'Acme Ölwerk' },
  { id: 4, name: '' },
];

describe('filterOptions', () => {
  it.each([
    ['nothing typed keeps every option', '', [1, 2, 3, 4]],
    ['upper-case typing matches lower-case labels', 'NORTH', [1, 2]],
    ['the text may sit anywhere in the label', 'wind t', [2]],
    ['letters beyond ASCII compare lower-cased', 'ölw', [3]],
    ['no label contains it', 'zzz', []],
    ['a blank is typed text like any other', ' ', [1, 2, 3]],
  ])('%s', (_name, typed, ids) => {
    expect(filterOptions(credentials, 'name', typed).map((c) => c.id)).toEqual(ids);
  });

  it('reads the label through a function and treats a missing label as empty', () => {
    const options = [{ id: 1, meta: { title: 'Alpha' } }, { id: 2 }] as { id: number; meta?: { title: string } }[];
    expect(filterOptions(options, (o) => o.meta?.title, 'alp').map((o) => o.id)).toEqual([1]);
    expect(filterOptions(options, (o) => o.meta?.title, 'undefined')).toEqual([]);
  });
});
