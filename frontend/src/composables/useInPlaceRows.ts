import { computed, toRaw } from 'vue';

/**
 * What a virtual table needs of rows that its page grows in place: their number and a slice of them, both read
 * again whenever `version` changes (the rows themselves are not watched, so appending costs nothing here).
 */
export function useInPlaceRows<Row>(source: () => { rows: readonly Row[]; version: number }) {
  const rowCount = computed(() => {
    const { rows, version } = source();
    void version;
    return toRaw(rows).length;
  });
  const rowsIn = computed(() => {
    const { rows, version } = source();
    void version;
    const raw = toRaw(rows);
    return (from: number, size: number) => raw.slice(from, from + size);
  });
  return { rowCount, rowsIn };
}
