import { describe, expect, it } from 'vitest';
import { errorText } from './errorText';

describe('errorText', () => {
  it.each([
    ['no errors', [], ''],
    ['nothing', null, ''],
    ['texts one after another', ['Part exists', 'Qty too large'], 'Part exists; Qty too large'],
    ['an entry by its message', [{ code: 1, message: 'Part exists' }], 'Part exists'],
    ['an entry with its field', [{ field: 'Part_No', message: 'already exists' }], 'Part_No: already exists'],
    ['members in any letter case', [{ Field: 'Qty', Message: 'not a number' }], 'Qty: not a number'],
    ['one entry alone', { fieldName: 'Plant', error: 'unknown plant' }, 'Plant: unknown plant'],
    [
      'a Plex Connect field outcome, named by its data',
      [{ success: false, customFieldData: { Colour: 'Mauve' }, errors: ['not allowed'] }],
      'Colour: not allowed',
    ],
    [
      'field outcomes that succeeded left out',
      [{ success: true, customFieldData: { Shelf: 'A' }, errors: [] }, { success: false, customFieldData: { Colour: 'x' }, errors: ['too long'] }],
      'Colour: too long',
    ],
    [
      'an envelope entry with the field outcomes of its metadata',
      [{ code: 'E1', message: 'bad value', metadata: { customFields: [{ success: false, errors: ['not allowed'] }] } }],
      'bad value (not allowed)',
    ],
    ['an envelope entry with a text explanation', [{ code: 'E2', message: 'refused', metadata: { explanation: 'locked record' } }], 'refused (locked record)'],
    [
      'an envelope entry with both',
      [{ code: 'E2', message: 'gone', metadata: { explanation: 'record 417 is deleted', customFields: [{ success: false, customFieldData: { Colour: 'Mauve' }, errors: ['not allowed'] }] } }],
      'gone (Colour: not allowed; record 417 is deleted)',
    ],
    ['an entry with nothing readable, as one-line JSON', [{ code: 4 }], '{"code":4}'],
    ['an empty entry as nothing', [{}], ''],
    ['numbers and texts mixed', ['x', 7, null], 'x; 7'],
    ['a plain text as it is', 'Part exists', 'Part exists'],
  ])('shows %s', (_what, value, expected) => {
    expect(errorText(value)).toBe(expected);
  });
});
