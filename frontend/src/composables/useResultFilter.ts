// Which rows a results table lists: all of them, or those of one outcome. A send can bring 100,000 rows while a
// planner looks at its errors, so the rows of each outcome are kept as a list of row indexes that only grows:
// a row that arrives costs one push, and the table shown is a slice of one list, whatever was there before.
import { computed, ref } from 'vue';
import { ROW_OUTCOMES, type ResultTableData, type RowOutcome } from './resultTableData';

export type ResultFilter = 'All' | RowOutcome;

/** What a results table reads of its `ResultTableData`; pages may hand it over through their reactive page. */
export type ShownTable = Readonly<Pick<ResultTableData, 'columns' | 'rows' | 'marks' | 'counts'>>;

export interface FilterOption {
  value: ResultFilter;
  label: string;
  count: number;
}

const FILTER_LABELS: Readonly<Record<ResultFilter, string>> = {
  All: 'All',
  Error: 'Errors',
  Success: 'Success',
  Skipped: 'Skipped',
  Unknown: 'Unknown',
};
/** The filters always offered, in their order; "Unknown" joins them when a row's outcome is not known. */
const ALWAYS_OFFERED: readonly ResultFilter[] = ['All', 'Error', 'Success', 'Skipped'];

/** The row indexes of each outcome of one table, grown as its rows arrive. */
export class OutcomeIndex {
  private readonly byOutcome = {} as Record<RowOutcome, number[]>;
  private table: ShownTable | null = null;
  private seen = 0;
  /** The last row taken in: a table emptied and filled again has another object there. */
  private lastRow: object | undefined;

  constructor() {
    this.restart(null);
  }

  /** Takes in the rows added since the last call; starts over for another table or one emptied meanwhile. */
  sync(table: ShownTable): void {
    const { rows, marks } = table;
    if (table !== this.table || marks.length < this.seen || (this.seen > 0 && rows[this.seen - 1] !== this.lastRow)) {
      this.restart(table);
    }
    for (let i = this.seen; i < marks.length; i++) this.byOutcome[marks[i].outcome].push(i);
    this.seen = marks.length;
    this.lastRow = rows[this.seen - 1];
  }

  /** The indexes of the rows with `outcome`, in the table's order. */
  rowsOf(outcome: RowOutcome): readonly number[] {
    return this.byOutcome[outcome];
  }

  private restart(table: ShownTable | null): void {
    this.table = table;
    this.seen = 0;
    this.lastRow = undefined;
    for (const outcome of ROW_OUTCOMES) this.byOutcome[outcome] = [];
  }
}

/**
 * The filter above a results table and the rows it lets through, read again whenever `version` moves. The
 * counts are the table's own; `rowsIn(from, size)` gives the indexes of the listed rows in that range.
 */
export function useResultFilter(source: () => { table: ShownTable; version: number }) {
  const filter = ref<ResultFilter>('All');
  const index = new OutcomeIndex();

  const synced = computed(() => {
    const { table, version } = source();
    void version;
    index.sync(table);
    return { table, total: table.rows.length, counts: { ...table.counts } };
  });

  const options = computed<FilterOption[]>(() => {
    const { total, counts } = synced.value;
    const offered = counts.Unknown > 0 ? [...ALWAYS_OFFERED, 'Unknown' as const] : ALWAYS_OFFERED;
    return offered.map((value) => ({ value, label: FILTER_LABELS[value], count: value === 'All' ? total : counts[value] }));
  });

  /** The filter in force: one no longer offered (no rows of unknown outcome left) lists every row. */
  const shown = computed<ResultFilter>(() =>
    options.value.some((option) => option.value === filter.value) ? filter.value : 'All',
  );

  // The index's lists grow in place, so what reads them also reads `synced`, which changes with every version.
  const listed = () => (shown.value === 'All' ? null : index.rowsOf(shown.value));

  const rowCount = computed(() => {
    const { total } = synced.value;
    return listed()?.length ?? total;
  });

  const rowsIn = computed(() => {
    void synced.value;
    const ids = listed();
    if (ids) return (from: number, size: number): number[] => ids.slice(from, from + size);
    const { total } = synced.value;
    return (from: number, size: number): number[] => {
      const all: number[] = [];
      for (let i = from; i < Math.min(from + size, total); i++) all.push(i);
      return all;
    };
  });

  return { filter, options, shown, rowCount, rowsIn };
}
