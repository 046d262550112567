import { describe, expect, it } from 'vitest';
import type { FieldDefinition, StandardObject } from '../../bridge/api';
import { templateTable } from './templateTable';

const part: StandardObject = {
  standardObjectName: 'part',
  recordIdentifiers: {
    keyCount: 2,
    keys: [
      { IdentityName: 'PartNo', IdentityType: 'BIGINT' },
      { IdentityName: 'Revision', IdentityType: 'VARCHAR' },
    ],
  },
};

function definition(fieldName: string, constraints: FieldDefinition['constraints'], description = ''): FieldDefinition {
  return { standardObjectName: 'part', fieldTypeName: 'String', fieldName, description, constraints };
}

describe('templateTable', () => {
  it('describes the keys, then every field, row by row', () => {
    const table = templateTable(part, [
      definition('Colour', { unique: false, required: true, allowedValues: ['Red', 'Green'], maximumLength: 20 }, 'Paint'),
      definition('Shelf', { unique: true, required: false, allowedValues: null, maximumLength: 0 }),
      definition('Note', null),
    ]);
    expect(table.header).toEqual(['#', 'PartNo', 'Revision', 'Colour', 'Shelf', 'Note']);
    expect(table.rows.map((row) => [row.label, ...row.cells])).toEqual([
      ['Data Type', 'BIGINT', 'VARCHAR', 'String', 'String', 'String'],
      ['Required', 'true', 'true', 'true', 'false', 'false'],
      ['Unique', 'true', 'true', 'false', 'true', 'false'],
      ['Max Length', '-', '-', '20', '-', '-'],
      ['Allowed Values', '-', '-', 'Red, Green', '-', '-'],
      ['Description', '', '', 'Paint', '', ''],
    ]);
  });

  it('has only the "#" column and labels for an object without keys or fields', () => {
    const table = templateTable({ standardObjectName: 'bare', recordIdentifiers: null }, []);
    expect(table.header).toEqual(['#']);
    expect(table.rows.every((row) => row.cells.length === 0)).toBe(true);
    expect(table.rows).toHaveLength(6);
  });
});
