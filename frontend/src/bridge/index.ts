// The one way pages reach the back end: `call` an exported method by name, or listen to its events with `on`.
import { createDesktopTransport, hasDesktopHost, type DesktopWindow } from './desktop';
import { createHeadlessTransport, tokenFromSearch } from './headless';
import type { Bridge, EventName, Events, MethodArgs, MethodName, MethodResult } from './api';
import type { Transport } from './types';

export { BridgeError, errorText } from './types';
export type { Transport } from './types';
export type * from './api';

let transport: Transport | undefined;

/** Picks the transport for the page it runs in: the desktop window's message handler when present, else HTTP. */
export function chooseTransport(win: Window & DesktopWindow): Transport {
  if (hasDesktopHost(win)) return createDesktopTransport(win);
  return createHeadlessTransport({
    base: `${win.location.origin}/`,
    token: tokenFromSearch(win.location.search),
    openSocket: typeof globalThis.WebSocket === 'function' ? (url) => new globalThis.WebSocket(url) : undefined,
  });
}

/** Chooses the transport now, so the back end can answer and emit from the first moment on. */
export function startBridge(win: Window & DesktopWindow & { quelvorin?: unknown } = window): void {
  if (transport) return;
  transport = chooseTransport(win);
  // Under the headless host, scripts that drive the page (the end-to-end tests) use the very bridge the pages use.
  if (!hasDesktopHost(win)) win.quelvorin = { call, on };
}

/** Replaces the transport (component tests drive pages through a transport of their own). */
export function useTransport(replacement: Transport | undefined): void {
  transport = replacement;
}

function current(): Transport {
  startBridge();
  return transport!;
}

/**
 * Calls the back end's exported `method` with positional arguments. Resolves with its result (undefined for a
 * method that returns nothing); rejects with a BridgeError whose message is the error's whole text. Never times out.
 */
export function call<T = unknown>(method: string, ...args: unknown[]): Promise<T> {
  return current().call(method, args) as Promise<T>;
}

/** Runs `handler` with the value of every emission of `event`; returns the function that ends the subscription. */
export function on<T = unknown>(event: string, handler: (value: T) => void): () => void {
  return current().on(event, handler as (value: unknown) => void);
}

/** Resolves once the back end's later emissions are sure to reach the page's subscribers. */
export function eventsReady(): Promise<void> {
  return current().eventsReady?.() ?? Promise.resolve();
}

/** The typed bridge pages are given: every method by name with its argument and result types. */
export const bridge: Bridge = {
  call<M extends MethodName>(method: M, ...args: MethodArgs<M>): Promise<MethodResult<M>> {
    return call<MethodResult<M>>(method, ...(args as unknown[]));
  },
  on<E extends EventName>(event: E, handler: (value: Events[E]) => void): () => void {
    return on<Events[E]>(event, handler);
  },
  eventsReady,
};
