import { describe, expect, it } from 'vitest';
import { ref, shallowRef } from 'vue';
import { createResultTableData, markOf, type ResultTableData, type RowOutcome } from './resultTableData';
import { OutcomeIndex, useResultFilter } from './useResultFilter';

/** Appends one row per outcome given; row ids follow on from the rows already there. */
function push(table: ResultTableData, outcomes: readonly RowOutcome[]): void {
  for (const outcome of outcomes) {
    const rowId = table.rows.length + 1;
    table.pushRow({ row_id: rowId }, outcome === 'Skipped' ? { outcome, workbookRow: rowId + 1, reason: 'template row' } : markOf(outcome, rowId));
  }
}

function filtered(initial: readonly RowOutcome[]) {
  const table = createResultTableData();
  push(table, initial);
  const version = ref(0);
  const source = shallowRef(table);
  const view = useResultFilter(() => ({ table: source.value, version: version.value }));
  const listedIds = () => view.rowsIn.value(0, 1000);
  const counts = () => Object.fromEntries(view.options.value.map((option) => [option.label, option.count]));
  return { table, version, source, view, listedIds, counts };
}

describe('useResultFilter', () => {
  it('offers All, Errors, Success and Skipped with the table\'s counts, and Unknown only when there are some', () => {
    const { table, version, counts } = filtered(['Success', 'Error', 'Success', 'Skipped']);
    expect(counts()).toEqual({ All: 4, Errors: 1, Success: 2, Skipped: 1 });
    push(table, ['Unknown']);
    version.value++;
    expect(counts()).toEqual({ All: 5, Errors: 1, Success: 2, Skipped: 1, Unknown: 1 });
  });

  it('lists the rows of the chosen outcome in table order, and every row again under All', () => {
    const { view, listedIds } = filtered(['Success', 'Error', 'Skipped', 'Error', 'Success']);
    expect([view.rowCount.value, listedIds()]).toEqual([5, [0, 1, 2, 3, 4]]);
    view.filter.value = 'Error';
    expect([view.rowCount.value, listedIds()]).toEqual([2, [1, 3]]);
    expect(view.rowsIn.value(1, 5)).toEqual([3]);
    view.filter.value = 'Skipped';
    expect(listedIds()).toEqual([2]);
    view.filter.value = 'All';
    expect(view.rowsIn.value(3, 5)).toEqual([3, 4]);
  });

  it('takes in rows that arrive while a filter is chosen, with their counts', () => {
    const { table, version, view, listedIds, counts } = filtered(['Error', 'Success']);
    view.filter.value = 'Error';
    expect(listedIds()).toEqual([0]);
    push(table, ['Success', 'Error', 'Success']);
    version.value++;
    expect([view.rowCount.value, listedIds()]).toEqual([2, [0, 3]]);
    expect(counts()).toEqual({ All: 5, Errors: 2, Success: 3, Skipped: 0 });
  });

  it('starts over when the table is emptied and filled again, or another table is shown', () => {
    const { table, version, source, view, listedIds } = filtered(['Error', 'Success', 'Error']);
    view.filter.value = 'Error';
    expect(listedIds()).toEqual([0, 2]);

    // Emptied and refilled to the same length before the version moved: the old indexes must not stay.
    table.clear();
    push(table, ['Success', 'Success', 'Error']);
    version.value++;
    expect(listedIds()).toEqual([2]);

    table.clear();
    push(table, ['Error']);
    version.value++;
    expect(listedIds()).toEqual([0]);

    const other = createResultTableData();
    push(other, ['Success', 'Error', 'Error', 'Error']);
    source.value = other;
    expect([view.rowCount.value, listedIds()]).toEqual([3, [1, 2, 3]]);
  });

  it('lists every row when the chosen Unknown filter is no longer offered', () => {
    const { table, version, view, listedIds } = filtered(['Unknown', 'Success']);
    view.filter.value = 'Unknown';
    expect(listedIds()).toEqual([0]);
    table.clear();
    push(table, ['Success', 'Error']);
    version.value++;
    expect([view.shown.value, listedIds()]).toEqual(['All', [0, 1]]);
  });
});

describe('OutcomeIndex', () => {
  it('reads only the marks of new rows when a row arrives after 100,000', () => {
    const table = createResultTableData();
    push(table, Array.from({ length: 100_000 }, (_, i): RowOutcome => (i % 10 === 0 ? 'Error' : 'Success')));
    const index = new OutcomeIndex();
    index.sync(table);
    expect(index.rowsOf('Error')).toHaveLength(10_000);

    let reads = 0;
    const marks = table.marks;
    const counted = new Proxy(marks, {
      get(target, key, receiver) {
        if (typeof key === 'string' && /^\d+$/.test(key)) reads++;
        return Reflect.get(target, key, receiver);
      },
    });
    Object.defineProperty(table, 'marks', { value: counted });
    push(table, ['Error']);
    index.sync(table);
    expect(reads).toBe(1);
    expect(index.rowsOf('Error').at(-1)).toBe(100_000);
  });
});
