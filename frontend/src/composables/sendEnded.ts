// What both send pages say when a send went through to its end, also to a user on another page or away from
// the window: "Sent 1,250 rows to Test: 1,248 succeeded, 2 failed", with the way back to the results.
import { SEND_ENDED_TITLE } from '../utils/desktopNotice';
import type { PageDeps } from './pageDeps';

const COUNT = new Intl.NumberFormat('en-US');

export interface SendTally {
  success: number;
  errors: number;
}

/** "Sent 1,250 rows to Test: 1,248 succeeded, 2 failed" (of a routine: "Sent 12 rows of Morning load to ..."). */
export function sentMessage(rows: number, what: string, production: boolean, tally: SendTally): string {
  const of = what === '' ? '' : ` of ${what}`;
  const where = production ? 'Production' : 'Test';
  return `Sent ${COUNT.format(rows)} ${rows === 1 ? 'row' : 'rows'}${of} to ${where}: ${COUNT.format(tally.success)} succeeded, ${COUNT.format(tally.errors)} failed`;
}

/** Says `message` on screen with "Open results" (opening `route`, then `openResults`) and on the desktop. */
export function announceSendEnded(
  deps: Pick<PageDeps, 'notify' | 'desktopNotice'>,
  message: string,
  route: string,
  openResults: () => void,
): void {
  deps.desktopNotice?.(SEND_ENDED_TITLE, message);
  deps.notify('positive', 'check_circle', message, undefined, { label: 'Open results', route, run: openResults });
}
