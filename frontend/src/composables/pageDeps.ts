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
  /**
   * Whether the host can show a saved file's folder (only the desktop window can): a save's notice then offers
   * "Open folder". Absent means it cannot.
   */
  opensFolders?: boolean;
  /** Tells a user who is not looking at the window (see utils/desktopNotice.ts); absent: nothing is raised. */
  desktopNotice?: (title: string, body: string) => void;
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

type SaveDeps = Pick<PageDeps, 'bridge' | 'logFailure' | 'notify' | 'opensFolders'>;

/** Shown when the file manager could not be asked to show a saved file's folder. */
export const OPEN_FOLDER_FAILURE = 'The folder could not be opened';

/**
 * Awaits a save the user asked for: a failure is shown as `settleShown` shows it, and a save that wrote a file
 * says where it went (see `announceSaved`).
 */
export async function settleSaved(deps: SaveDeps, pending: Promise<SavedPath>, failure: string): Promise<Outcome<SavedPath>> {
  const outcome = await settleShown(deps, pending, failure);
  if (outcome.ok) announceSaved(deps, outcome.value);
  return outcome;
}

/**
 * "Saved to <path>", with "Open folder" where the host can show the folder; nothing when the save wrote no file.
 * The button hands back the very path the save answered: the back end opens only paths it saved itself.
 */
export function announceSaved(deps: SaveDeps, path: SavedPath): void {
  if (!path) return;
  const openFolder = deps.opensFolders
    ? { label: 'Open folder', run: () => void settleShown(deps, deps.bridge.call('OpenSavedFolder', path), OPEN_FOLDER_FAILURE) }
    : undefined;
  deps.notify('positive', 'check_circle', `Saved to ${path}`, undefined, openFolder);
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
