// One send of rows, one at a time, that can be asked to stop before its next row.
import type { DataRow, SendResult } from '../../bridge/api';
import { settleShown, type PageDeps } from '../pageDeps';

export interface SendRun {
  /** "Cancel": the row in flight still counts, the next one is not sent. */
  stopRequested: boolean;
  /**
   * What the send works on was replaced (another credential, data source, routine or setup type): the next
   * row is not sent and the answer of the row in flight is dropped, since the page no longer shows its rows.
   */
  abandoned: boolean;
}

export function createSendRun(): SendRun {
  return { stopRequested: false, abandoned: false };
}

/** What the page says when a row's call fails outright (the error chain goes under it). */
export const SEND_FAILED = 'The send stopped: a row could not be sent';

export type SendEnd = 'done' | 'stopped' | 'failed';

/**
 * Sends `rows` in order, each awaited before the next, handing every result that comes back to `onResult`.
 * A null result (the back end could not read the credential) is passed over. A call that fails outright
 * ends the send, as any failed call ends its action, and is shown.
 */
export async function sendRows(
  deps: Pick<PageDeps, 'logFailure' | 'notify'>,
  run: SendRun,
  rows: readonly DataRow[],
  sendOne: (row: DataRow) => Promise<SendResult | null>,
  onResult: (result: SendResult) => void,
): Promise<SendEnd> {
  for (const row of rows) {
    if (run.stopRequested || run.abandoned) return 'stopped';
    const outcome = await settleShown(deps, sendOne(row), SEND_FAILED);
    if (!outcome.ok) return 'failed';
    if (run.abandoned) return 'stopped';
    if (outcome.value) onResult(outcome.value);
  }
  return 'done';
}
