// The rows and columns of a result table, grown one outcome at a time. Both send pages build theirs with this;
// each has its own rule for what goes into a row.
//
// A load can return 100,000 results, so the lists are plain arrays that grow in place (the table is told by a
// version number) and a column's presence is looked up in a Set: adding one outcome costs as much as that
// outcome's own fields, never more as the table grows.
import { markRaw } from 'vue';
import type { ResultRow } from '../bridge/api';

export class ResultTableData {
  readonly columns: string[] = [];
  readonly rows: ResultRow[] = [];
  private readonly known = new Set<string>();

  /** Adds the column unless it is there: columns keep the order in which they first appeared. */
  addColumn(name: string): void {
    if (this.known.has(name)) return;
    this.known.add(name);
    this.columns.push(name);
  }

  clear(): void {
    this.columns.length = 0;
    this.rows.length = 0;
    this.known.clear();
  }
}

/** A table held outside Vue's reactivity. */
export function createResultTableData(): ResultTableData {
  return markRaw(new ResultTableData());
}
