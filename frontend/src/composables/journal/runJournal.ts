// The brackets a send page puts around its sends so the back end's load journal groups them into one run:
// OpenRun before the first row, SetRunStep before each routine step's rows, CloseRun after the last.
//
// The journal must never change what a send does: a bracket call that fails is written to the failure log
// and the send goes on (its rows are then journaled as runs of their own by the back end).
import type { DataRow, PlannedRow, RunOpening, RunSummary, SkippedRow } from '../../bridge/api';
import { settle, type PageDeps } from '../pageDeps';

export interface JournalRun {
  /** The run's id, or null when it could not be opened. */
  readonly id: number | null;
  /** The rows that follow belong to the routine step at this position (counting from 1). */
  step(order: number): Promise<void>;
  /** Ends the run: stopped (by the user, or cut short) or finished. */
  /** Closes the run; resolves with its summary as the journal counted it (null when it could not be closed). */
  close(stopped: boolean): Promise<RunSummary | null>;
}

/**
 * Opens a run; `planned`, the rows it is to send in order, is kept beside it so that it can be resumed, and
 * `skipped`, the rows it leaves out, goes on record as such (after the plan, which is kept only while no row is).
 */
export async function openRun(
  deps: Pick<PageDeps, 'bridge' | 'logFailure'>,
  opening: RunOpening,
  planned: readonly PlannedRow[] = [],
  skipped: readonly SkippedRow[] = [],
): Promise<JournalRun> {
  const opened = await settle(deps, deps.bridge.call('OpenRun', opening));
  const id = opened.ok ? opened.value : null;
  // A run whose rows cannot be kept still sends them; it just cannot be resumed.
  if (id !== null && planned.length > 0) await settle(deps, deps.bridge.call('KeepRunRows', id, planned));
  // Nor do rows left out that the journal cannot take hold up the send: they were never to go.
  if (id !== null && skipped.length > 0) await settle(deps, deps.bridge.call('RecordSkippedRows', id, skipped));
  let closed = false;
  return {
    id,
    async step(order: number) {
      if (id === null) return;
      await settle(deps, deps.bridge.call('SetRunStep', id, order));
    },
    async close(stopped: boolean) {
      if (id === null || closed) return null;
      closed = true;
      const summary = await settle(deps, deps.bridge.call('CloseRun', id, stopped));
      return summary.ok ? summary.value : null;
    },
  };
}

/** Runs `body` inside a run, closing it as stopped unless the body reports that every row went out. */
export async function inRun(
  deps: Pick<PageDeps, 'bridge' | 'logFailure'>,
  opening: RunOpening,
  body: (run: JournalRun) => Promise<'done' | 'stopped' | 'failed'>,
  planned: readonly PlannedRow[] = [],
  skipped: readonly SkippedRow[] = [],
): Promise<void> {
  const run = await openRun(deps, opening, planned, skipped);
  let end: 'done' | 'stopped' | 'failed' = 'failed';
  try {
    end = await body(run);
  } finally {
    await run.close(end !== 'done');
  }
}

/** `rows` as a run plans them: each with its routine step (0 outside routines) and data source. */
export function planRows(rows: readonly DataRow[], step: number, source: { id: number; name: string } | null): PlannedRow[] {
  return rows.map((row) => ({ position: 0, step, data_source_id: source?.id ?? 0, data_source_name: source?.name ?? '', row }));
}
