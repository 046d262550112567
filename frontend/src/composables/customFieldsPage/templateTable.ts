// The "Field Template" table: what each column of the template workbook expects, read from the object's record
// identifier keys and its field definitions.
import type { FieldDefinition, StandardObject } from '../../bridge/api';

export interface TemplateRow {
  label: string;
  cells: string[];
}

export interface TemplateTable {
  header: string[];
  rows: TemplateRow[];
}

const flag = (value: boolean | undefined) => (value ? 'true' : 'false');

export function templateTable(object: StandardObject, definitions: readonly FieldDefinition[]): TemplateTable {
  const keys = object.recordIdentifiers?.keys ?? [];
  const row = (
    label: string,
    keyCell: (key: (typeof keys)[number]) => string,
    fieldCell: (definition: FieldDefinition) => string,
  ): TemplateRow => ({ label, cells: [...keys.map(keyCell), ...definitions.map(fieldCell)] });

  return {
    header: ['#', ...keys.map((key) => key.IdentityName), ...definitions.map((d) => d.fieldName)],
    rows: [
      row('Data Type', (key) => key.IdentityType, (d) => d.fieldTypeName),
      row('Required', () => 'true', (d) => flag(d.constraints?.required)),
      row('Unique', () => 'true', (d) => flag(d.constraints?.unique)),
      // 0 is what Plex reports for "no limit" as often as it leaves the member out.
      row('Max Length', () => '-', (d) => (d.constraints?.maximumLength ? String(d.constraints.maximumLength) : '-')),
      row('Allowed Values', () => '-', (d) => (d.constraints?.allowedValues?.length ? d.constraints.allowedValues.join(', ') : '-')),
      row('Description', () => '', (d) => d.description ?? ''),
    ],
  };
}
