import { BridgeError, EventHub, decodeJson, errorText, type Transport } from './types';

/** The part of the browser's EventSource this transport uses. */
export interface EventStream {
  addEventListener(type: string, listener: (event: { data: string }) => void): void;
  close(): void;
}

export interface HeadlessOptions {
  /** Where the host serves `call/<Method>` and `events`, ending in "/": the page's origin in the browser. */
  base: string;
  /** The run's token when the page knows it; the cookie set by `GET /?token=…` serves otherwise. */
  token?: string;
  fetch?: typeof fetch;
  openEvents?: (url: string) => EventStream;
}

/** The token of the address the page was opened with (`/?token=…`), if any. */
export function tokenFromSearch(search: string): string | undefined {
  return new URLSearchParams(search).get('token') ?? undefined;
}

interface Answer {
  ok?: unknown;
  result?: unknown;
  error?: unknown;
}

function readAnswer(method: string, status: number, text: string): { ok: true; result: unknown } {
  let answer: Answer | undefined;
  try {
    answer = JSON.parse(text) as Answer;
  } catch {
    answer = undefined;
  }
  if (answer && typeof answer === 'object' && typeof answer.ok === 'boolean') {
    if (answer.ok) return { ok: true, result: answer.result };
    throw new BridgeError(typeof answer.error === 'string' ? answer.error : JSON.stringify(answer.error ?? ''));
  }
  const detail = text.trim();
  throw new BridgeError(`${method}: HTTP ${status}${detail ? `: ${detail}` : ''}`);
}

/**
 * The transport used when the front-end is served by quelvorin-headless: each call is
 * `POST call/<Method>` with the JSON array of arguments, events arrive as Server-Sent Events from `events`.
 */
export function createHeadlessTransport(options: HeadlessOptions): Transport {
  const doFetch = options.fetch ?? globalThis.fetch.bind(globalThis);
  const openEvents = options.openEvents ?? ((url: string) => new EventSource(url));
  const hub = new EventHub();
  const listening = new Set<string>();
  // Opened at once, not on the first subscription: the host subscribes a stream before it answers, so once
  // `open` has fired nothing emitted afterwards is lost, even if a page subscribes later.
  const stream = openEvents(`${options.base}events`);
  const connected = new Promise<void>((resolve) => stream.addEventListener('open', () => resolve()));

  function listen(event: string): void {
    if (listening.has(event)) return;
    listening.add(event);
    stream.addEventListener(event, (message) => hub.dispatch(event, decodeJson(message.data)));
  }

  return {
    async call(method, args) {
      const headers: Record<string, string> = { 'Content-Type': 'application/json' };
      if (options.token) headers['X-Quelvorin-Token'] = options.token;
      let response: Response;
      let text: string;
      try {
        response = await doFetch(`${options.base}call/${encodeURIComponent(method)}`, {
          method: 'POST',
          headers,
          body: JSON.stringify(args),
          credentials: 'same-origin',
          cache: 'no-store',
        });
        text = await response.text();
      } catch (error) {
        throw new BridgeError(`${method}: ${errorText(error)}`);
      }
      return readAnswer(method, response.status, text).result;
    },
    on(event, handler) {
      const unsubscribe = hub.subscribe(event, handler);
      listen(event);
      return unsubscribe;
    },
    eventsReady() {
      return connected;
    },
  };
}
