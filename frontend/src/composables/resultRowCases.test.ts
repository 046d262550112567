// The result-row cases the back end's tests read too: a run's result workbook made from the journal and the one
// a page saves must hold the same rows, columns and outcomes.
import { describe, expect, it } from 'vitest';
import type { RunKind, RunRow, RunSummary } from '../bridge/api';
import { workbookOf } from './resultTableData';
import { JOURNAL_STATE_COLUMN, runTable } from './useRunHistoryPage';
import table from '../../../tests/fixtures/outcome/result_row_cases.json';

interface CaseRow {
  row_id: number;
  inputs: [string, string][];
  state: RunRow['state'];
  outcome: RunRow['outcome'];
  sent: boolean;
  answer: Record<string, unknown> | null;
  error_text?: string;
}

interface ResultRowCase {
  what: string;
  rule: 'data source' | 'custom fields';
  rows: CaseRow[];
  headers: string[];
  cells: unknown[][];
}

const cases = table.cases as unknown as ResultRowCase[];

/** The row as the journal hands it over: an empty cell's value is left out of its JSON. */
function runRow(c: CaseRow, seq: number): RunRow {
  const inputs = c.inputs.map(([name, value]) => ({
    column_number: 0,
    name,
    type: 'string',
    required: false,
    nullable: true,
    ...(value === '' ? {} : { field_value: value }),
  }));
  return {
    seq,
    step: 0,
    row_id: c.row_id,
    input_row: { row_id: c.row_id, inputs },
    request_body: '',
    state: c.state,
    outcome: c.outcome,
    sent: c.sent,
    answer: c.answer,
    error_text: c.error_text ?? '',
    sent_at: 0,
    answered_at: 0,
  };
}

function runOf(rule: ResultRowCase['rule']): RunSummary {
  const kind: RunKind = rule;
  return { kind, standard_object: rule === 'custom fields' ? 'gadget' : '' } as RunSummary;
}

/** A cell as the workbook holds it: missing, null and the empty text are all an empty cell. */
const cellOf = (value: unknown) => (value === undefined || value === null || value === '' ? null : value);

describe('result rows, as the back end builds a run\'s workbook', () => {
  it('reads a table with cases of both rules in it', () => {
    expect(new Set(cases.map((c) => c.rule))).toEqual(new Set(['data source', 'custom fields']));
  });

  it.each(cases.map((c) => [c.what, c] as const))('%s', (_what, c) => {
    const built = runTable(runOf(c.rule), c.rows.map(runRow));
    const saved = workbookOf(built);
    const headers = saved.columns.filter((column) => column !== JOURNAL_STATE_COLUMN);
    expect(headers).toEqual(c.headers);
    expect(saved.rows.map((row) => headers.map((header) => cellOf(row[header])))).toEqual(c.cells);
    expect(built.counts.Skipped).toBe(c.rows.filter((row) => row.outcome === 'skipped').length);
  });
});
