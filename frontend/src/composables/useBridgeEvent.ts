import { onScopeDispose } from 'vue';
import type { Bridge, EventName, Events } from '../bridge/api';

/**
 * Subscribes `handler` to `event` for as long as the current component (or effect scope) lives: leaving the
 * page ends the subscription, so a second visit sees each emission once.
 */
export function useBridgeEvent<E extends EventName>(
  bridge: Bridge,
  event: E,
  handler: (value: Events[E]) => void,
): () => void {
  const unsubscribe = bridge.on(event, handler);
  onScopeDispose(unsubscribe);
  return unsubscribe;
}
