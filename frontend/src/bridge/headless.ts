import { BridgeError, EventHub, decodeJson, errorText, type Transport } from './types';

/** The part of the browser's EventSource this transport uses. */
export interface EventStream {
  addEventListener(type: string, listener: (event: { data: string }) => void): void;
  close(): void;
}

/** The part of the browser's WebSocket this transport uses. */
export interface CallSocketLike {
  readonly readyState: number;
  send(text: string): void;
  close(): void;
  addEventListener(type: 'open' | 'close' | 'error' | 'message', listener: (event: { data?: unknown }) => void): void;
}

const SOCKET_OPEN = 1;

export interface HeadlessOptions {
  /** Where the host serves `call/<Method>` and `events`, ending in "/": the page's origin in the browser. */
  base: string;
  /**
   * The run's token, from the address the page was opened with. It goes in the `X-Quelvorin-Token` header, and
   * in the address only where a browser cannot add a header (the event stream, the call socket). Never in a
   * cookie: a browser sends the cookies of 127.0.0.1 to every other loopback server it visits.
   */
  token?: string;
  fetch?: typeof fetch;
  openEvents?: (url: string) => EventStream;
  /**
   * Opens the host's call socket (`ws://…/calls`). Without it every call goes over HTTP; with it, calls go over
   * the socket once it is open: a browser spends far more on a fetch than the host spends on a small call.
   */
  openSocket?: (url: string) => CallSocketLike;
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

function settleAnswer(answer: Answer | undefined): { ok: true; result: unknown } | undefined {
  if (answer && typeof answer === 'object' && typeof answer.ok === 'boolean') {
    if (answer.ok) return { ok: true, result: answer.result };
    throw new BridgeError(typeof answer.error === 'string' ? answer.error : JSON.stringify(answer.error ?? ''));
  }
  return undefined;
}

function readAnswer(method: string, status: number, text: string): { ok: true; result: unknown } {
  let answer: Answer | undefined;
  try {
    answer = JSON.parse(text) as Answer;
  } catch {
    answer = undefined;
  }
  const settled = settleAnswer(answer);
  if (settled) return settled;
  const detail = text.trim();
  throw new BridgeError(`${method}: HTTP ${status}${detail ? `: ${detail}` : ''}`);
}

interface PendingCall {
  method: string;
  resolve: (result: unknown) => void;
  reject: (error: BridgeError) => void;
}

/**
 * Calls over the host's call socket: one message each way per call, answers matched by id. Until the socket is
 * open (or once it is gone) `ready` is false and calls go over HTTP. A call whose answer was lost with the
 * socket fails: it may have run, so it is never sent again.
 */
function connectCallSocket(options: HeadlessOptions, doFetch: typeof fetch) {
  const pending = new Map<number, PendingCall>();
  let socket: CallSocketLike | undefined;
  let nextId = 1;

  function lost(): void {
    socket = undefined;
    for (const [id, call] of pending) {
      pending.delete(id);
      call.reject(new BridgeError(`${call.method}: the connection to quelvorin-headless was lost`));
    }
  }

  // A large result is not in the message: the host keeps it for one fetch, which a browser takes far faster
  // than the same bytes inside a message.
  async function fetchParked(call: PendingCall, address: string): Promise<void> {
    const headers: Record<string, string> = {};
    if (options.token) headers['X-Quelvorin-Token'] = options.token;
    try {
      const response = await doFetch(`${options.base}${address.replace(/^\//, '')}`, {
        headers,
        credentials: 'omit',
        cache: 'no-store',
      });
      const text = await response.text();
      if (!response.ok) throw new Error(`HTTP ${response.status}`);
      call.resolve(JSON.parse(text));
    } catch (error) {
      call.reject(new BridgeError(`${call.method}: ${errorText(error)}`));
    }
  }

  function receive(data: unknown): void {
    let answer: (Answer & { id?: unknown; fetch?: unknown }) | undefined;
    try {
      answer = JSON.parse(String(data)) as Answer & { id?: unknown; fetch?: unknown };
    } catch {
      return;
    }
    const call = typeof answer?.id === 'number' ? pending.get(answer.id) : undefined;
    if (!call) return;
    pending.delete(answer!.id as number);
    if (answer!.ok === true && typeof answer!.fetch === 'string') {
      void fetchParked(call, answer!.fetch);
      return;
    }
    try {
      const settled = settleAnswer(answer);
      if (settled) call.resolve(settled.result);
      else call.reject(new BridgeError(`${call.method}: the host's answer could not be read`));
    } catch (error) {
      call.reject(error as BridgeError);
    }
  }

  async function open(): Promise<void> {
    if (!options.openSocket) return;
    const headers: Record<string, string> = {};
    if (options.token) headers['X-Quelvorin-Token'] = options.token;
    const response = await doFetch(`${options.base}call-socket`, { headers, credentials: 'omit', cache: 'no-store' });
    if (!response.ok) return;
    const { port } = (await response.json()) as { port?: unknown };
    if (typeof port !== 'number') return;
    const base = new URL(options.base);
    const query = options.token ? `?token=${encodeURIComponent(options.token)}` : '';
    const opening = options.openSocket(`ws://${base.hostname}:${port}/calls${query}`);
    opening.addEventListener('open', () => (socket = opening));
    opening.addEventListener('message', (event) => receive(event.data));
    opening.addEventListener('close', () => {
      if (socket === opening) lost();
    });
  }
  // A host without the socket (or a page that cannot reach it) still has every call over HTTP.
  void open().catch(() => undefined);

  return {
    get ready(): boolean {
      return socket !== undefined && socket.readyState === SOCKET_OPEN;
    },
    call(method: string, args: unknown[]): Promise<unknown> {
      const id = nextId++;
      return new Promise((resolve, reject) => {
        pending.set(id, { method, resolve, reject });
        socket!.send(JSON.stringify({ id, method, args }));
      });
    },
  };
}

/**
 * The transport used when the front-end is served by quelvorin-headless: each call is a message on the call
 * socket when it is open, else `POST call/<Method>` with the JSON array of arguments; events arrive as
 * Server-Sent Events from `events`.
 */
export function createHeadlessTransport(options: HeadlessOptions): Transport {
  const doFetch = options.fetch ?? globalThis.fetch.bind(globalThis);
  const openEvents = options.openEvents ?? ((url: string) => new EventSource(url));
  const hub = new EventHub();
  const listening = new Set<string>();
  // Opened at once, not on the first subscription: the host subscribes a stream before it answers, so once
  // `open` has fired nothing emitted afterwards is lost, even if a page subscribes later.
  const stream = openEvents(`${options.base}events${options.token ? `?token=${encodeURIComponent(options.token)}` : ''}`);
  const connected = new Promise<void>((resolve) => stream.addEventListener('open', () => resolve()));

  function listen(event: string): void {
    if (listening.has(event)) return;
    listening.add(event);
    stream.addEventListener(event, (message) => hub.dispatch(event, decodeJson(message.data)));
  }

  const socket = connectCallSocket(options, doFetch);

  return {
    async call(method, args) {
      if (socket.ready) return socket.call(method, args);
      const headers: Record<string, string> = { 'Content-Type': 'application/json' };
      if (options.token) headers['X-Quelvorin-Token'] = options.token;
      let response: Response;
      let text: string;
      try {
        response = await doFetch(`${options.base}call/${encodeURIComponent(method)}`, {
          method: 'POST',
          headers,
          body: JSON.stringify(args),
          credentials: 'omit',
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
