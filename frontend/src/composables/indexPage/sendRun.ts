// One send of rows, that can be asked to stop before its next row (lanes.ts sends them).
import { showFailure, type PageDeps } from '../pageDeps';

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

/** How the back end's refusal to send a row it cannot put on record begins. */
export const JOURNAL_UNWRITABLE = 'The load journal cannot be written (';

/** A row refused for want of its record: nothing more goes out, and the user is told why, in red. */
export function tellIfUnrecorded(deps: Pick<PageDeps, 'notify'>, error: string): void {
  if (error.startsWith(JOURNAL_UNWRITABLE)) deps.notify('red', 'warning', error);
}

/** A row's call that failed outright: the journal's refusal says itself, any other cause goes under SEND_FAILED. */
export function tellSendFailed(deps: Pick<PageDeps, 'notify'>, error: string): void {
  if (error.startsWith(JOURNAL_UNWRITABLE)) tellIfUnrecorded(deps, error);
  else showFailure(deps, SEND_FAILED, error);
}
