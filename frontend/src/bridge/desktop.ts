import { BridgeError, EventHub, decodeJson, errorText, type Transport } from './types';

/** What the window's back end calls in the page: it answers calls and delivers events through this object. */
export interface DesktopReceiver {
  /** Ends call `id`: ok with `payloadJson` the JSON text of the result, or failed with it the JSON text (a string) of the error. */
  settle(id: number, ok: boolean, payloadJson?: string): void;
  /**
   * Ends call `id` with a large result kept at `address`, a one-time address on the app's own scheme: the page
   * fetches it and parses it as data, where the same text inside a script would be parsed twice.
   */
  settleFrom(id: number, address: string): void;
  /**
   * Ends call `id` with a large result, handed over by the window's module inside the page's process: the
   * module parsed the result's JSON text as data (never as script source), and `value` is what it holds.
   */
  settleValue(id: number, value: unknown): void;
  /** Delivers one emission of `name`; `valueJson` is the JSON text of the event's value. */
  emit(name: string, valueJson?: string): void;
}

export interface DesktopWindow {
  webkit?: { messageHandlers?: { quelvorin?: { postMessage(message: string): unknown } } };
  __quelvorin?: DesktopReceiver;
  fetch?: typeof fetch;
}

export function hasDesktopHost(win: DesktopWindow): boolean {
  return typeof win.webkit?.messageHandlers?.quelvorin?.postMessage === 'function';
}

interface Pending {
  method: string;
  resolve(value: unknown): void;
  reject(error: BridgeError): void;
}

function isThenable(value: unknown): value is PromiseLike<unknown> {
  return typeof (value as PromiseLike<unknown> | null)?.then === 'function';
}

/**
 * The transport inside the desktop window. A call is posted as `{id, method, args}` to the script message
 * handler "quelvorin"; the answer arrives later through `settle`, or for a large result through `settleValue` (or
 * `settleFrom` when the window's page module is missing). A host that answers the message directly
 * (its reply resolves the value `postMessage` returned, holding `{"ok":..,"result"|"error":..}`) works too.
 */
export function createDesktopTransport(win: DesktopWindow): Transport {
  const pending = new Map<number, Pending>();
  const hub = new EventHub();
  const doFetch = win.fetch ? win.fetch.bind(win) : globalThis.fetch.bind(globalThis);
  let nextId = 1;

  function settle(id: number, ok: boolean, payloadJson?: unknown): void {
    const entry = pending.get(id);
    if (!entry) return; // answered already, or never asked: nothing waits for it
    pending.delete(id);
    const payload = decodeJson(payloadJson);
    if (ok) entry.resolve(payload);
    else entry.reject(new BridgeError(typeof payload === 'string' ? payload : JSON.stringify(payload ?? '')));
  }

  function settleFromReply(id: number, reply: unknown): void {
    const answer = decodeJson(reply) as { ok?: unknown; result?: unknown; error?: unknown } | undefined;
    if (answer === undefined || answer === null) return; // the answer comes through settle instead
    if (typeof answer !== 'object' || typeof answer.ok !== 'boolean') {
      const method = pending.get(id)?.method ?? '';
      settle(id, false, JSON.stringify(`${method}: unreadable answer from the back end`));
      return;
    }
    settle(id, answer.ok, JSON.stringify(answer.ok ? answer.result : answer.error));
  }

  async function settleFrom(id: number, address: string): Promise<void> {
    const entry = pending.get(id);
    if (!entry) return;
    pending.delete(id);
    try {
      const response = await doFetch(address, { cache: 'no-store' });
      if (!response.ok) throw new Error(`HTTP ${response.status}`);
      entry.resolve(await response.json());
    } catch (error) {
      entry.reject(new BridgeError(`${entry.method}: the answer could not be read: ${errorText(error)}`));
    }
  }

  function settleValue(id: number, value: unknown): void {
    const entry = pending.get(id);
    if (!entry) return;
    pending.delete(id);
    entry.resolve(value);
  }

  win.__quelvorin = {
    settle,
    settleFrom(id: number, address: string) {
      void settleFrom(id, address);
    },
    settleValue,
    emit(name: string, valueJson?: string) {
      hub.dispatch(name, decodeJson(valueJson));
    },
  };

  return {
    call(method, args) {
      const id = nextId++;
      return new Promise((resolve, reject) => {
        pending.set(id, { method, resolve, reject });
        let reply: unknown;
        try {
          reply = win.webkit!.messageHandlers!.quelvorin!.postMessage(JSON.stringify({ id, method, args }));
        } catch (error) {
          settle(id, false, JSON.stringify(`${method}: ${errorText(error)}`));
          return;
        }
        if (isThenable(reply)) {
          reply.then(
            (value) => settleFromReply(id, value),
            (error) => settle(id, false, JSON.stringify(errorText(error))),
          );
        }
      });
    },
    on(event, handler) {
      return hub.subscribe(event, handler);
    },
  };
}
