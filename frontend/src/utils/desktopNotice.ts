// Desktop notifications for news a user away from the window should not miss (a send that ended). A user
// looking at the window already has the page's own notice, so nothing more is raised then.
//
// In the desktop window the window itself raises them, through the desktop's notification service, and only
// while it is not the active window (WebKitGTK gives a page of a custom scheme no notification permission). Under
// the headless host the browser's Notification API raises them, only when the browser grants the permission
// already (a script driving it may), since the page never asks: a browser's permission prompt would stand
// between a planner and the page for the sake of a test host.
import type { Bridge } from '../bridge/api';
import { errorText } from '../bridge/types';

/** What a notifier needs of the page it runs in; tests give their own. */
export interface NoticeHost {
  /** True while the window is in front and has the keyboard. */
  inFront(): boolean;
  /** The page's notification permission: "granted", "denied", "default", or null without a Notification API. */
  permission(): NotificationPermission | null;
  /** Raises one notification; `onClick` runs when the user clicks it. */
  show(title: string, body: string, onClick: () => void): void;
}

/**
 * Raises the notification unless the window is in front or the permission is not given; a click on it brings
 * the window to the front.
 */
export function createDesktopNotice(host: NoticeHost, bringToFront: () => void): (title: string, body: string) => void {
  return (title, body) => {
    if (host.inFront() || host.permission() !== 'granted') return;
    host.show(title, body, bringToFront);
  };
}

/** The headless host's: the page's own window and the browser's Notification API. */
export function pageNoticeHost(win: Window = window): NoticeHost {
  const api = (win as Window & { Notification?: typeof Notification }).Notification;
  return {
    inFront: () => win.document.visibilityState === 'visible' && win.document.hasFocus(),
    permission: () => (api ? api.permission : null),
    show(title, body, onClick) {
      if (!api) return;
      const shown = new api(title, { body, tag: 'quelvorin-send' });
      shown.onclick = () => {
        onClick();
        shown.close();
      };
    },
  };
}

/** The title of the notification of a send that went through to its end; its text is the page's own notice. */
export const SEND_ENDED_TITLE = 'Quelvorin: send finished';

/** The desktop window's: it knows whether it is in front and raises the notification itself. */
export function windowDesktopNotice(bridge: Bridge, logFailure: (text: string) => void): (title: string, body: string) => void {
  return (title, body) => {
    bridge.call('ShowDesktopNotice', title, body).catch((error: unknown) => logFailure(errorText(error)));
  };
}
