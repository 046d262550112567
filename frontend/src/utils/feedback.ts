// Notifications and confirmation questions, looking and behaving the same on every page.
import { Dialog, Notify } from 'quasar';
import ConfirmDialog from '../components/ConfirmDialog.vue';
import type { ConfirmOptions, NotifyAction } from '../composables/pageDeps';

export type { ConfirmOptions };

/**
 * The shades notifications are shown in: white text on Quasar's plain red, blue, green and orange falls short
 * of a 4.5:1 contrast, so each is drawn a few steps darker. Pages name the plain colour.
 */
export const SHOWN_COLOR: Readonly<Record<string, string>> = {
  red: 'red-9',
  blue: 'blue-9',
  positive: 'green-9',
  orange: 'deep-orange-10',
};

/** How long a notification stays before it goes by itself. */
export const NOTIFY_TIMEOUT_MS = 5000;

/**
 * Shows a coloured message with white text and an icon at the bottom centre of the window; `caption` (an error
 * chain, say) goes under it.
 */
export function notify(color: string, icon: string, message: string, caption?: string, action?: NotifyAction): void {
  // A notice about what happened on a page is gone with the page; one whose button opens a page (a send that
  // ended, told wherever the user is) is the program's and stays its time.
  const ofPage = action?.route === undefined;
  let dismiss: (() => void) | undefined;
  dismiss = Notify.create({
    color: SHOWN_COLOR[color] ?? color,
    icon,
    message,
    ...(caption ? { caption } : {}),
    ...(action ? { actions: [{ label: action.label, color: 'white', handler: () => runAction(action) }] } : {}),
    textColor: 'white',
    position: 'bottom',
    timeout: NOTIFY_TIMEOUT_MS,
    onDismiss: () => {
      if (dismiss) pageNotices.delete(dismiss);
    },
  });
  if (ofPage) pageNotices.add(dismiss);
}

/** The notices of the page shown now, each by the function that takes it off the screen. */
const pageNotices = new Set<() => void>();

/** Takes the notices of the page being left off the screen (the router calls it on every change of page). */
export function dismissPageNotices(): void {
  const shown = [...pageNotices];
  pageNotices.clear();
  for (const dismiss of shown) dismiss();
}

function runAction(action: NotifyAction): void {
  // The route lives in the address fragment: setting it opens the page, wherever the user is now.
  if (action.route !== undefined) window.location.hash = `#${action.route}`;
  action.run();
}

/** Asks the question in a persistent dialog; resolves true for "OK" and false for "Cancel". */
export function confirmAction(options: ConfirmOptions): Promise<boolean> {
  return new Promise((resolve) => {
    Dialog.create({ component: ConfirmDialog, componentProps: options })
      .onOk(() => resolve(true))
      .onCancel(() => resolve(false));
  });
}
