// The two tables that hold whole workbooks: what they show, and that they render only a screenful of rows.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import type { DataRow, ResultRow } from '../bridge/api';
import { createResultTableData, markOf } from '../composables/resultTableData';
import { indexFindings } from '../composables/rowCheck';
import { OUTCOME_LOOK } from '../utils/outcomeLook';
import DataRowsTable from './DataRowsTable.vue';
import ResultTable from './ResultTable.vue';

const field = (name: string, value?: string) => ({
  column_number: 0, name, type: 'string', required: false, nullable: true, ...(value === undefined ? {} : { field_value: value }),
});

let wrapper: VueWrapper | undefined;
afterEach(() => {
  wrapper?.unmount();
  wrapper = undefined;
});

const headers = () => wrapper!.findAll('thead th').map((th) => th.text());
const bodyRows = () => wrapper!.findAll('tbody.q-virtual-scroll__content tr');
const cellsOf = (index: number) => bodyRows()[index].findAll('td').map((td) => td.text());

describe('ResultTable', () => {
  // What the table settles into after a click or a hover can take a while on a busy machine.
  const PATIENCE = { timeout: 10_000 };
  const SLOW_TEST_MS = 20_000;
  type Outcome = 'Success' | 'Error' | 'Skipped' | 'Unknown';
  /** A table of the given rows, each with its outcome; row_id n sits in workbook row n + 1. */
  function tableOf(columns: string[], rows: [ResultRow, Outcome][], table = createResultTableData()) {
    for (const column of columns) table.addColumn(column);
    for (const [row, outcome] of rows) {
      const mark = outcome === 'Skipped' ? { outcome, workbookRow: Number(row.row_id) + 1, reason: 'Template row' } : markOf(outcome, Number(row.row_id));
      table.pushRow(row, mark);
    }
    return table;
  }
  const filterCounts = () => wrapper!.findAll('[data-test="result-filter"] button').map((b) => b.text().replace(/\s+/g, ' '));
  const pressed = () => wrapper!.find('[data-test="result-filter"] button[aria-pressed="true"]').text().replace(/\s+/g, ' ');

  it('leads with the outcome and the workbook row, then each column as text; Plex\'s errors as their messages', async () => {
    const table = tableOf(['row_id', 'sent', 'errors', 'msg_error'], [
      [{ row_id: 1, sent: true, errors: [] }, 'Success'],
      [{ row_id: 2, msg_error: 'refused', sent: false }, 'Error'],
      [{ row_id: 3, sent: false, errors: [{ field: 'Part_No', message: 'already exists' }] }, 'Error'],
      [{ row_id: 4 }, 'Skipped'],
      [{ row_id: 5, sent: true }, 'Unknown'],
    ]);
    wrapper = mount(ResultTable, { props: { table } });
    await flushPromises();
    expect(headers()).toEqual(['Outcome', 'Row', 'row_id', 'sent', 'errors', 'msg_error']);
    expect(cellsOf(0)).toEqual(['Success', '2', '1', 'true', '', '']);
    expect(cellsOf(1)).toEqual(['Error', '3', '2', 'false', '', 'refused']);
    expect(cellsOf(2)).toEqual(['Error', '4', '3', 'false', 'Part_No: already exists', '']);
    expect(cellsOf(3)).toEqual(['Skipped — Template row', '5', '4', '', '', '']);
    expect(cellsOf(4)).toEqual(['Unknown', '6', '5', 'true', '', '']);
    // Error rows are tinted; each outcome has its icon (an SVG, no text) and its colour.
    expect(bodyRows().map((tr) => tr.classes('qv-result-row--error'))).toEqual([false, true, true, false, false]);
    const outcomeCell = (index: number) => bodyRows()[index].find('td');
    expect(outcomeCell(0).classes()).toContain(`text-${OUTCOME_LOOK.Success.color}`);
    expect(outcomeCell(1).classes()).toContain(`text-${OUTCOME_LOOK.Error.color}`);
    expect(outcomeCell(3).classes()).toContain(`text-${OUTCOME_LOOK.Skipped.color}`);
    expect(outcomeCell(1).find('svg').exists()).toBe(true);
  });

  it('filters by outcome with the table\'s counts, and takes in rows that arrive while filtered', async () => {
    const table = tableOf(['row_id'], [
      [{ row_id: 1 }, 'Success'],
      [{ row_id: 2 }, 'Error'],
      [{ row_id: 3 }, 'Skipped'],
    ]);
    wrapper = mount(ResultTable, { props: { table, version: 0 } });
    await flushPromises();
    expect(filterCounts()).toEqual(['All 3', 'Errors 1', 'Success 1', 'Skipped 1']);
    expect(pressed()).toBe('All 3');

    await wrapper.find('[data-test="result-filter-Error"]').trigger('click');
    await flushPromises();
    expect(pressed()).toBe('Errors 1');
    expect(bodyRows().map((tr) => tr.findAll('td')[2].text())).toEqual(['2']);

    tableOf([], [
      [{ row_id: 4 }, 'Error'],
      [{ row_id: 5 }, 'Success'],
      [{ row_id: 6 }, 'Unknown'],
    ], table);
    await wrapper.setProps({ version: 1 });
    await flushPromises();
    expect(filterCounts()).toEqual(['All 6', 'Errors 2', 'Success 2', 'Skipped 1', 'Unknown 1']);
    expect(bodyRows().map((tr) => tr.findAll('td')[2].text())).toEqual(['2', '4']);

    await wrapper.find('[data-test="result-filter-Skipped"]').trigger('click');
    await flushPromises();
    expect(bodyRows().map((tr) => tr.findAll('td')[2].text())).toEqual(['3']);
    await wrapper.find('[data-test="result-filter-All"]').trigger('click');
    await vi.waitFor(() => expect(bodyRows()).toHaveLength(6), PATIENCE);
   }, SLOW_TEST_MS);

  it('renders a screenful of 100,000 rows, filtered or not, and sees rows and columns appended in place when the version moves', async () => {
    const table = tableOf(['row_id'], Array.from({ length: 100_000 }, (_, i): [ResultRow, Outcome] => [{ row_id: i + 1 }, i % 2 ? 'Error' : 'Success']));
    wrapper = mount(ResultTable, { props: { table, version: 0 } });
    await flushPromises();
    const rendered = bodyRows().length;
    expect(rendered).toBeGreaterThan(0);
    expect(rendered).toBeLessThan(200);
    await wrapper.find('[data-test="result-filter-Error"]').trigger('click');
    await flushPromises();
    expect(bodyRows().length).toBeLessThan(200);
    expect(bodyRows()[0].findAll('td')[2].text()).toBe('2');
    expect(filterCounts()[1]).toBe('Errors 50,000');

    table.clear();
    tableOf(['row_id', 'msg_error'], [[{ row_id: 7, msg_error: 'x' }, 'Error']], table);
    await wrapper.setProps({ version: 1 });
    await flushPromises();
    expect(headers()).toEqual(['Outcome', 'Row', 'row_id', 'msg_error']);
    expect(bodyRows()).toHaveLength(1);
    expect(cellsOf(0)).toEqual(['Error', '8', '7', 'x']);
  });

  it('shows a cell that one line cannot hold whole in the one tooltip of the table', async () => {
    const table = tableOf(['row_id', 'rows'], [[{ row_id: 1, rows: [{ a: 1 }] }, 'Success']]);
    wrapper = mount(ResultTable, { props: { table }, attachTo: document.body });
    await flushPromises();
    await bodyRows()[0].findAll('td')[3].trigger('mouseover');
    await flushPromises();
    await vi.waitFor(() => expect(document.querySelector('[data-test="cell-tooltip"]')?.textContent?.trim()).toBe('[\n  {\n    "a": 1\n  }\n]'), PATIENCE);
    await bodyRows()[0].findAll('td')[2].trigger('mouseover');
    await flushPromises();
    await vi.waitFor(() => expect(document.querySelectorAll('[data-test="cell-tooltip"]')).toHaveLength(0), PATIENCE);
   }, SLOW_TEST_MS);

  it('keeps the last column clear of the floating buttons where the page has them', async () => {
    wrapper = mount(ResultTable, { props: { table: tableOf(['row_id'], []), besideFloatingButtons: true } });
    expect(wrapper.find('[data-test="result-table"]').classes()).toContain('qv-result-table--beside-buttons');
  });
});

describe('DataRowsTable', () => {
  it('heads with "#", "Row" and the first row\'s fields; a shorter row leaves its last cells empty', async () => {
    const rows: DataRow[] = [
      { row_id: 1, inputs: [field('Part_No', 'A-1'), field('Qty', '5')] },
      { row_id: 2, inputs: [field('Part_No', 'B-2')] },
    ];
    wrapper = mount(DataRowsTable, { props: { rows, boldRowId: true } });
    await flushPromises();
    expect(headers()).toEqual(['#', 'Row', 'Part_No', 'Qty']);
    // "Row" is the workbook's own number of the row: row_id counts the header row as 0, the sheet as 1.
    expect(cellsOf(0)).toEqual(['1', '2', 'A-1', '5']);
    expect(cellsOf(1)).toEqual(['2', '3', 'B-2', '']);
    expect(bodyRows()[0].find('td').classes()).toContain('text-weight-bold');
  });

  it('renders only a screenful of 100,000 rows', async () => {
    const rows: DataRow[] = Array.from({ length: 100_000 }, (_, i) => ({ row_id: i + 1, inputs: [field('A', String(i))] }));
    wrapper = mount(DataRowsTable, { props: { rows } });
    await flushPromises();
    expect(bodyRows().length).toBeGreaterThan(0);
    expect(bodyRows().length).toBeLessThan(200);
  });

  it('marks the cells with findings, sums them up above, and can list only the rows that have some', async () => {
    const rows: DataRow[] = Array.from({ length: 100_000 }, (_, i) => ({
      row_id: i + 1,
      inputs: [field('Part_No', `P-${i + 1}`), field('Qty', String(i))],
    }));
    const check = indexFindings([
      { row_id: 1, field: '', severity: 'error', message: 'This is the template\'s "Type: …" row, not data.' },
      { row_id: 2, field: 'Qty', severity: 'error', message: '"x" is not a whole number.' },
      { row_id: 2, field: 'Qty', severity: 'warning', message: 'Second sentence.' },
      { row_id: 3, field: 'Part_No', severity: 'warning', message: 'Odd.' },
      { row_id: 4, field: 'Plant', severity: 'error', message: 'The record identifier Plant is missing.' },
      { row_id: 90_000, field: 'Qty', severity: 'warning', message: 'Far down.' },
    ]);
    wrapper = mount(DataRowsTable, { props: { rows, check } });
    await flushPromises();
    expect(wrapper.find('[data-test="check-summary"]').text()).toBe('3 rows with errors, 2 with warnings');
    const severities = (index: number) => bodyRows()[index].findAll('td').map((td) => td.attributes('data-severity') ?? '');
    expect(severities(0)).toEqual(['error', '', '', '']);
    expect(severities(1)).toEqual(['', '', '', 'error']);
    expect(severities(2)).toEqual(['', '', 'warning', '']);
    expect(severities(3)).toEqual(['error', '', '', '']); // a field without a column marks the row's number
    expect(severities(4)).toEqual(['', '', '', '']);
    expect(bodyRows()[1].findAll('td')[3].classes()).toContain('qv-cell--error');

    await wrapper.find('[data-test="only-findings"]').trigger('click');
    await flushPromises();
    expect(bodyRows().map((tr) => tr.find('td').text())).toEqual(['1', '2', '3', '4', '90000']);
  });
});
