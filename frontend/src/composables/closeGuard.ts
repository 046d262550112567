// Closing the window while rows are going out: the window stays open and asks, naming how far the send has
// got, and closes only when the user chooses to stop it. The back end holds the window while any page of
// the program (shown or not) has a send running.
import { getCurrentScope, onScopeDispose, watch } from 'vue';
import type { SendActivity } from './keptPages';
import { settle, type PageDeps } from './pageDeps';

export const CLOSE_TITLE = 'Close Quelvorin';

const COUNT = new Intl.NumberFormat('en-US');

/** "A send is running (1,712 of 100,000 rows). Stop it and close?" */
export function closeMessage(running: readonly SendActivity[]): string {
  const done = running.reduce((sum, activity) => sum + activity.done, 0);
  const total = running.reduce((sum, activity) => sum + activity.total, 0);
  return `A send is running (${COUNT.format(done)} of ${COUNT.format(total)} rows). Stop it and close?`;
}

/**
 * Keeps the back end told whether `running()` holds a send, and answers its "CloseRequested". Ends with the
 * current scope.
 */
export function startCloseGuard(
  deps: Pick<PageDeps, 'bridge' | 'confirm' | 'logFailure'>,
  running: () => readonly SendActivity[],
): void {
  const { bridge } = deps;
  watch(
    () => running().length > 0,
    (sending) => void settle(deps, bridge.call('SetSendRunning', sending)),
  );
  let asking = false;
  const unsubscribe = bridge.on('CloseRequested', async () => {
    if (asking) return;
    const now = running();
    if (now.length === 0) {
      await settle(deps, bridge.call('CloseWindow'));
      return;
    }
    asking = true;
    try {
      const stop = await deps.confirm({ title: CLOSE_TITLE, message: closeMessage(now), okColor: 'negative', cancelColor: 'grey-7' });
      if (stop) await settle(deps, bridge.call('CloseWindow'));
    } finally {
      asking = false;
    }
  });
  if (getCurrentScope()) onScopeDispose(unsubscribe);
}
