import { describe, expect, it } from 'vitest';
import { createFakeBridge, flush } from '../testing/fakeBridge';
import { createDesktopNotice, SEND_ENDED_TITLE, windowDesktopNotice, type NoticeHost } from './desktopNotice';

function fakeHost(inFront: boolean, permission: NotificationPermission | null) {
  const shown: { title: string; body: string; click: () => void }[] = [];
  const host: NoticeHost = {
    inFront: () => inFront,
    permission: () => permission,
    show: (title, body, onClick) => shown.push({ title, body, click: onClick }),
  };
  return { host, shown };
}

describe('the desktop notification of a send that ended', () => {
  it.each([
    ['the window is in front', true, 'granted', 0],
    ['the window is behind another', false, 'granted', 1],
    ['the permission was refused', false, 'denied', 0],
    ['nobody was asked for the permission', false, 'default', 0],
    ['there is no Notification API', false, null, 0],
  ] as const)('when %s: %i raised', (_, inFront, permission, raised) => {
    const { host, shown } = fakeHost(inFront, permission);
    createDesktopNotice(host, () => undefined)('Quelvorin: send finished', 'Sent 3 rows to Test: 2 succeeded, 1 failed');
    expect(shown).toHaveLength(raised);
    if (raised) expect(shown[0]).toMatchObject({ title: 'Quelvorin: send finished', body: 'Sent 3 rows to Test: 2 succeeded, 1 failed' });
  });

  it('asks the window to the front when the user clicks it', () => {
    const { host, shown } = fakeHost(false, 'granted');
    let fronted = 0;
    createDesktopNotice(host, () => fronted++)('t', 'b');
    expect(fronted).toBe(0);
    shown[0].click();
    expect(fronted).toBe(1);
  });

  it('reads the focus when the send ends, not when the page opened', () => {
    let inFront = true;
    const shown: string[] = [];
    const notice = createDesktopNotice(
      { inFront: () => inFront, permission: () => 'granted', show: (_, body) => shown.push(body) },
      () => undefined,
    );
    notice('t', 'first');
    inFront = false;
    notice('t', 'second');
    expect(shown).toEqual(['second']);
  });
});

describe("the desktop window's notification", () => {
  it('is left to the window, which knows whether it is in front', async () => {
    const bridge = createFakeBridge({ ShowDesktopNotice: () => undefined });
    windowDesktopNotice(bridge, () => undefined)(SEND_ENDED_TITLE, 'Sent 3 rows to Test: 3 succeeded, 0 failed');
    await flush();
    expect(bridge.argsOf('ShowDesktopNotice')).toEqual([[SEND_ENDED_TITLE, 'Sent 3 rows to Test: 3 succeeded, 0 failed']]);
  });

  it('writes down a window that could not raise it, and shows nothing', async () => {
    const failures: string[] = [];
    const bridge = createFakeBridge({
      ShowDesktopNotice: () => {
        throw new Error('ShowDesktopNotice: this host shows no desktop notifications');
      },
    });
    windowDesktopNotice(bridge, (text) => failures.push(text))('t', 'b');
    await flush();
    expect(failures).toEqual(['ShowDesktopNotice: this host shows no desktop notifications']);
  });
});
