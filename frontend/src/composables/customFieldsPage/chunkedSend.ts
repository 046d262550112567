// Rows handed to the back end a chunk at a time, each chunk call awaited before the next, so a stop takes effect
// between chunks and the back end never runs two sends that would share its one stop flag.
import { ref } from 'vue';
import type { Credential, DataRow, RunSummary, SkippedRow, StandardObject } from '../../bridge/api';
import { settleShown, type PageDeps } from '../pageDeps';
import { customFieldOpening } from '../journal/pageRuns';
import { openRun, planRows } from '../journal/runJournal';

export const CHUNK_SIZE = 5000;

export const CHUNK_FAILED = 'The send stopped: a chunk of rows could not be sent';
export const STOP_FAILED = 'The send could not be stopped';

export type ChunkMethod = 'SendCustomFieldChunkToTest' | 'SendCustomFieldChunkToProduction';

/** What a send works on, fixed when it starts: choosing something else later never redirects its rows. */
export interface SendTarget {
  credential: Credential;
  object: StandardObject;
  rows: readonly DataRow[];
  /** The loaded rows the send leaves out, for the load journal. */
  skipped?: readonly SkippedRow[];
}

export function createChunkedSender(deps: PageDeps) {
  const sending = ref(false);
  /**
   * True while a chunk call has not returned. A stopped send is no longer "sending" once the stop call returns,
   * but its chunk call may still be saving the row in flight; a new send waits for it.
   */
  const chunkInFlight = ref(false);
  let stopRequested = false;

  const canStart = () => !sending.value && !chunkInFlight.value;

  /**
   * Sends every chunk of `target.rows` in order; `beforeStart` runs once the send is sure to go ahead. A stop
   * asked for before this send is forgotten, but only here: forgetting it while a stopped chunk call is still
   * out would let that old send go on to its next chunk. Resolves with the closed run's summary when every chunk
   * went out, null otherwise.
   */
  async function run(
    method: ChunkMethod,
    target: SendTarget,
    beforeStart: () => void,
    kind: 'custom fields' | 'test send' = 'custom fields',
  ): Promise<RunSummary | null> {
    if (!canStart()) return null;
    stopRequested = false;
    beforeStart();
    sending.value = true;
    // Events emitted before the stream reaches the page would be lost to the counts.
    await deps.bridge.eventsReady();
    const { credential, object, rows } = target;
    const production = method === 'SendCustomFieldChunkToProduction';
    const opening = customFieldOpening(kind, credential, object.standardObjectName, production, rows.length);
    const journal = await openRun(deps, opening, planRows(rows, 0, null), target.skipped);
    let cutShort = false;
    for (let start = 0; start < rows.length; start += CHUNK_SIZE) {
      if (stopRequested) {
        stopRequested = false;
        sending.value = false;
        await journal.close(true);
        return null;
      }
      chunkInFlight.value = true;
      const outcome = await settleShown(
        deps,
        deps.bridge.call(method, credential, rows.slice(start, start + CHUNK_SIZE), object),
        CHUNK_FAILED,
      );
      chunkInFlight.value = false;
      if (!outcome.ok) {
        cutShort = true;
        break;
      }
    }
    sending.value = false;
    // A stop during the last chunk ends that chunk early too.
    const stopped = cutShort || stopRequested;
    const summary = await journal.close(stopped);
    return stopped ? null : summary;
  }

  /** Ends the send before its next chunk, when the back end has already ended the chunk it was saving. */
  function halt(): void {
    if (sending.value) stopRequested = true;
  }

  /** Ends the send: no further chunk goes out, and the back end stops after the row it is saving. */
  async function stop(): Promise<void> {
    stopRequested = true;
    const outcome = await settleShown(deps, deps.bridge.call('StopCustomFieldSend'), STOP_FAILED);
    // A failed stop call leaves the send marked; the chunk loop still ends it before the next chunk.
    if (outcome.ok) sending.value = false;
  }

  return { sending, chunkInFlight, canStart, run, stop, halt };
}
