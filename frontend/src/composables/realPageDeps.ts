// The page dependencies of the running program: the real bridge, Quasar's notifications and dialogs, timers.
import { bridge } from '../bridge';
import { hasDesktopHost } from '../bridge/desktop';
import { createDesktopNotice, pageNoticeHost, windowDesktopNotice } from '../utils/desktopNotice';
import { confirmAction, notify } from '../utils/feedback';
import type { PageDeps } from './pageDeps';

export function realPageDeps(overrides: Partial<PageDeps> = {}): PageDeps {
  const inWindow = hasDesktopHost(window);
  const logFailure = (text: string) => console.warn(`bridge call failed: ${text}`);
  return {
    bridge,
    notify,
    confirm: confirmAction,
    wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    // A warning, not an error: the failure is expected behaviour the page handles, not a fault of the page.
    logFailure,
    now: () => performance.now(),
    // Only the window can show a folder; the headless host would refuse.
    opensFolders: inWindow,
    desktopNotice: inWindow
      ? windowDesktopNotice(bridge, logFailure)
      : createDesktopNotice(pageNoticeHost(), () => window.focus()),
    ...overrides,
  };
}
