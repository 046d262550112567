// What a page's composable is given from outside, so its algorithms run in tests without a DOM: the bridge,
// the two kinds of feedback, a clock to wait on, and where failed calls are written down.
import type { Bridge, SavedPath } from '../bridge/api';
import { errorText } from '../bridge/types';

export interface ConfirmOptions {
  title: string;
  message: string;
  okColor?: string;
  cancelColor?: string;
}

/** A button on a notification: `run` is called when it is pressed, after opening `route` when one is given. */
export interface NotifyAction {
  label: string;
  route?: string;
  run: () => void;
}

export interface PageDeps {
  bridge: Bridge;
  /** Shows a coloured notification with white text and an icon; `caption`, when given, goes under the message. */
  notify(color: string, icon: string, message: string, caption?: string, action?: NotifyAction): void;
  /** Asks in a persistent dialog; true for "OK". */
  confirm(options: ConfirmOptions): Promise<boolean>;
  wait(ms: number): Promise<void>;
  /** A failed call that the page shows nothing for is still written where a user reporting it can find it. */
  logFailure(text: string): void;
  /** Milliseconds on a steady clock, for the pace of a send; Date.now when not given. */
  now?: () => number;
}

/** The clock of `deps`. */
export function clockOf(deps: Pick<PageDeps, 'now'>): () => number {
  return deps.now ?? (() => Date.now());
}

/** What both send pages say when a workbook cannot be read. */
export const UPLOAD_TEMPLATE_MESSAGE = 'Please ensure the excel file has a tab called "Upload Template"';

/** A file dialog the user closed without choosing: a choice, not a failure. */
export function isCancelledDialog(error: string): boolean {
  return error.endsWith('no file selected');
}

/**
 * Tells the user that a call their own action started failed: `message` says what could not be done and the
 * error chain under it says why. A cancelled file dialog shows nothing.
 */
export function showFailure(deps: Pick<PageDeps, 'notify'>, message: string, error: string): void {
  if (isCancelledDialog(error)) return;
  deps.notify('red', 'warning', message, error);
}

export type Outcome<T> = { ok: true; value: T } | { ok: false; error: string };

/**
 * Awaits a call the user asked for: a failure is logged and shown with `message` (see `showFailure`), and the
 * caller stops at it.
 */
export async function settleShown<T>(
  deps: Pick<PageDeps, 'logFailure' | 'notify'>,
  pending: Promise<T>,
  message: string,
): Promise<Outcome<T>> {
  const outcome = await settle(deps, pending);
  if (!outcome.ok) showFailure(deps, message, outcome.error);
  return outcome;
}

/**
 * Awaits a workbook save the user asked for: a failure is shown as `settleShown` shows it, and a save that
 * wrote a file says where it went.
 */
export async function settleSaved(
  deps: Pick<PageDeps, 'logFailure' | 'notify'>,
  pending: Promise<SavedPath>,
  failure: string,
): Promise<Outcome<SavedPath>> {
  const outcome = await settleShown(deps, pending, failure);
  if (outcome.ok && outcome.value) deps.notify('positive', 'check_circle', `Saved to ${outcome.value}`);
  return outcome;
}

/** Awaits a call and tells how it ended, logging a failure; the caller decides whether to show it. */
export async function settle<T>(deps: Pick<PageDeps, 'logFailure'>, pending: Promise<T>): Promise<Outcome<T>> {
  try {
    return { ok: true, value: await pending };
  } catch (error) {
    const text = errorText(error);
    deps.logFailure(text);
    return { ok: false, error: text };
  }
}
