import { afterEach, describe, expect, it } from 'vitest';
import { mount, type VueWrapper } from '@vue/test-utils';
import ResultTable from '../components/ResultTable.vue';
import { cellText } from './cellText';
import { createResultTableData, markOf } from '../composables/resultTableData';

describe('cellText', () => {
  it.each([
    ['a text as it is', 'Part 12 / "A"', 'Part 12 / "A"'],
    ['an empty text', '', ''],
    ['an integer in decimal', 42, '42'],
    ['a negative fraction', -3.25, '-3.25'],
    ['a large integer without exponent', 1e21, '1000000000000000000000'],
    ['a tiny fraction without exponent', 1.5e-7, '0.00000015'],
    ['a large fraction without exponent', -1.25e22, '-12500000000000000000000'],
    ['true', true, 'true'],
    ['false', false, 'false'],
    ['null as empty', null, ''],
    ['undefined as empty', undefined, ''],
    ['an empty list', [], '[]'],
    ['a list indented by two', [1, 'a'], '[\n  1,\n  "a"\n]'],
    ['an object indented by two', { b: [true], a: null }, '{\n  "b": [\n    true\n  ],\n  "a": null\n}'],
  ])('shows %s', (_name, value, expected) => {
    expect(cellText(value)).toBe(expected);
  });
});

describe('ResultTable', () => {
  // Unmounted after each test: the table's scroll timers must not outlive the test's document.
  let wrapper: VueWrapper | undefined;
  afterEach(() => {
    wrapper?.unmount();
    wrapper = undefined;
  });

  function tableOf(columns: string[], rows: Record<string, unknown>[]) {
    const table = createResultTableData();
    for (const column of columns) table.addColumn(column);
    rows.forEach((row, i) => table.pushRow(row, markOf('Success', i + 1)));
    return table;
  }
  const bodyCells = () =>
    wrapper!
      .findAll('tbody.q-virtual-scroll__content tr')
      .map((tr) => tr.findAll('td').map((td) => td.element.textContent));

  it('shows every column of every row in column order after outcome and row, a missing key as an empty cell', () => {
    wrapper = mount(ResultTable, {
      props: {
        table: tableOf(
          ['id', 'ok', 'tags', 'errors', 'note'],
          [
            { note: 'first', id: 7, ok: true, tags: ['E1', 'E2'], errors: ['E1', 'E2'] },
            { id: 8, ok: false, note: null },
          ],
        ),
      },
    });
    expect(wrapper.findAll('th').map((th) => th.text())).toEqual(['Outcome', 'Row', 'id', 'ok', 'tags', 'errors', 'note']);
    // The table renders rows in view inside its content body, between two padding bodies. A list shows as
    // indented JSON (its tooltip shows it so), except Plex's errors, which show as their messages.
    expect(bodyCells()).toEqual([
      ['Success', '2', '7', 'true', '[\n  "E1",\n  "E2"\n]', 'E1; E2', 'first'],
      ['Success', '3', '8', 'false', '', '', ''],
    ]);
  });

  it('does not read values a row only inherits', () => {
    const row = Object.create({ inherited: 'x' }) as Record<string, unknown>;
    wrapper = mount(ResultTable, { props: { table: tableOf(['inherited', 'toString'], [row]) } });
    expect(bodyCells()).toEqual([['Success', '2', '', '']]);
  });
});
