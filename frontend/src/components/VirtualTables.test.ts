// The two tables that hold whole workbooks: what they show, and that they render only a screenful of rows.
import { afterEach, describe, expect, it } from 'vitest';
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import type { DataRow, ResultRow } from '../bridge/api';
import { indexFindings } from '../composables/rowCheck';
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
  it('shows each column of each row as text; missing values empty, lists as indented JSON', async () => {
    const rows: ResultRow[] = [
      { row_id: 1, sent: true, errors: [{ code: 4 }] },
      { row_id: 2, msg_error: 'refused', sent: false },
    ];
    wrapper = mount(ResultTable, { props: { columns: ['row_id', 'sent', 'errors', 'msg_error'], rows } });
    await flushPromises();
    expect(headers()).toEqual(['row_id', 'sent', 'errors', 'msg_error']);
    expect(cellsOf(0)).toEqual(['1', 'true', '[\n  {\n    "code": 4\n  }\n]', '']);
    expect(cellsOf(1)).toEqual(['2', 'false', '', 'refused']);
  });

  it('renders a screenful of 100,000 rows, and sees rows and columns appended in place when the version moves', async () => {
    const rows: ResultRow[] = Array.from({ length: 100_000 }, (_, i) => ({ row_id: i + 1 }));
    const columns = ['row_id'];
    wrapper = mount(ResultTable, { props: { columns, rows, version: 0 } });
    await flushPromises();
    const rendered = bodyRows().length;
    expect(rendered).toBeGreaterThan(0);
    expect(rendered).toBeLessThan(200);

    rows.length = 0;
    rows.push({ row_id: 7, msg_error: 'x' });
    columns.push('msg_error');
    await wrapper.setProps({ version: 1 });
    await flushPromises();
    expect(headers()).toEqual(['row_id', 'msg_error']);
    expect(bodyRows()).toHaveLength(1);
    expect(cellsOf(0)).toEqual(['7', 'x']);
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
