// @vitest-environment node
// The headless transport against a real loopback HTTP server that speaks the host's protocol.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { EventSource } from 'undici';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { createHeadlessTransport, tokenFromSearch, type CallSocketLike, type EventStream } from './headless';

/** A call socket the test opens, answers and closes by hand. */
class HandSocket implements CallSocketLike {
  readyState = 0;
  sent: { id: number; method: string; args: unknown[] }[] = [];
  private listeners = new Map<string, ((event: { data?: unknown }) => void)[]>();
  constructor(readonly url: string) {}
  send(text: string) {
    this.sent.push(JSON.parse(text));
  }
  close() {}
  addEventListener(type: string, listener: (event: { data?: unknown }) => void) {
    this.listeners.set(type, [...(this.listeners.get(type) ?? []), listener]);
  }
  fire(type: string, data?: unknown) {
    if (type === 'open') this.readyState = 1;
    if (type === 'close') this.readyState = 3;
    for (const listener of this.listeners.get(type) ?? []) listener({ data });
  }
}

const FAILURE = 'GetRoutineByName: GetRoutineByName: querying routines: database is locked "now"';

function readBody(request: IncomingMessage): Promise<string> {
  return new Promise((resolve) => {
    let body = '';
    request.on('data', (chunk) => (body += chunk));
    request.on('end', () => resolve(body));
  });
}

function answer(response: ServerResponse, status: number, body: string, type = 'application/json') {
  response.writeHead(status, { 'Content-Type': type });
  response.end(body);
}

// Streams of the "late" host, which emits only when asked to (POST late/call/Emit), like the real host.
const lateStreams: ServerResponse[] = [];

async function handle(request: IncomingMessage, response: ServerResponse) {
  if (request.method === 'GET' && request.url === '/late/events') {
    response.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
    response.write(': subscribed\n\n');
    lateStreams.push(response);
    return;
  }
  if (request.method === 'POST' && request.url === '/late/call/Emit') {
    const [name, value] = JSON.parse(await readBody(request)) as [string, unknown];
    for (const stream of lateStreams) stream.write(`event: ${name}\ndata: ${JSON.stringify(value)}\n\n`);
    return answer(response, 200, JSON.stringify({ ok: true, result: lateStreams.length }));
  }
  if (request.method === 'GET' && request.url === '/events') {
    response.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
    response.write('event: CustomFieldResult\ndata: {"input_row":1}\n\n');
    response.write('event: ErrorMessage\ndata: "search failed"\n\n');
    response.write('event: CustomFieldResult\ndata: {"input_row":2}\n\n');
    response.write('event: CustomFieldResult\ndata: {"input_row":3}\n\n');
    return;
  }
  if (request.method === 'GET' && request.url === '/call-socket') return answer(response, 200, '{"port":4242}');
  if (request.method === 'GET' && request.url === '/answer/kept') {
    return request.headers['x-quelvorin-token'] === 't0k'
      ? answer(response, 200, JSON.stringify([{ row_id: 1 }, { row_id: 2 }]))
      : answer(response, 403, 'forbidden', 'text/plain');
  }
  const body = await readBody(request);
  switch (request.url) {
    case '/call/Echo':
      return answer(
        response,
        200,
        JSON.stringify({ ok: true, result: { args: JSON.parse(body), token: request.headers['x-quelvorin-token'] ?? null } }),
      );
    case '/call/Nothing':
      return answer(response, 200, '{"ok":true,"result":null}');
    case '/call/Fail':
      return answer(response, 200, JSON.stringify({ ok: false, error: FAILURE }));
    default:
      return answer(response, 404, 'unknown method', 'text/plain');
  }
}

describe('headless transport', () => {
  let server: Server;
  let base = '';
  const streams: EventStream[] = [];

  beforeAll(async () => {
    server = createServer((request, response) => void handle(request, response));
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
    base = `http://127.0.0.1:${(server.address() as AddressInfo).port}/`;
  });

  afterAll(async () => {
    for (const stream of streams) stream.close();
    server.closeAllConnections();
    await new Promise((resolve) => server.close(resolve));
  });

  const transport = (token?: string, path = '') =>
    createHeadlessTransport({
      base: base + path,
      token,
      openEvents: (url) => {
        const stream = new EventSource(url) as unknown as EventStream;
        streams.push(stream);
        return stream;
      },
    });

  it('posts the positional arguments with the token and resolves with the result', async () => {
    await expect(transport('t0k').call('Echo', [{ name: 'a' }, null, true, 3])).resolves.toEqual({
      args: [{ name: 'a' }, null, true, 3],
      token: 't0k',
    });
    await expect(transport().call('Echo', [])).resolves.toEqual({ args: [], token: null });
    await expect(transport().call('Nothing', [])).resolves.toBeNull();
  });

  it('rejects with exactly the whole error text', async () => {
    const error = await transport().call('Fail', []).catch((reason: unknown) => reason);
    expect((error as Error).message).toBe(FAILURE);
    expect(String(error)).toBe(FAILURE);
  });

  it('rejects an answer outside the protocol with the method and status', async () => {
    await expect(transport().call('NoSuchMethod', [])).rejects.toThrow('NoSuchMethod: HTTP 404: unknown method');
  });

  it('rejects with the method named when the host cannot be reached', async () => {
    const gone = createHeadlessTransport({ base: 'http://127.0.0.1:1/', openEvents: () => ({ addEventListener() {}, close() {} }) });
    await expect(gone.call('GetCredentials', [null, null])).rejects.toThrow(/^GetCredentials: /);
  });

  it('delivers server-sent events to their subscribers in emission order', async () => {
    const bridge = transport();
    const seen: unknown[] = [];
    await new Promise<void>((resolve) => {
      bridge.on('CustomFieldResult', (value) => {
        seen.push(value);
        if (seen.length === 4) resolve();
      });
      bridge.on('ErrorMessage', (value) => {
        seen.push(value);
      });
    });
    expect(seen).toEqual([{ input_row: 1 }, 'search failed', { input_row: 2 }, { input_row: 3 }]);
  });

  it('opens the event stream at once: an event emitted after eventsReady() reaches a handler subscribed later', async () => {
    const bridge = transport(undefined, 'late/');
    await bridge.eventsReady!();
    // Nothing subscribed yet when the stream connected; the handler comes now, the emission right after it.
    const arrived = new Promise((resolve) => bridge.on('ErrorMessage', resolve));
    await expect(bridge.call('Emit', ['ErrorMessage', 'keys invalid'])).resolves.toBeGreaterThan(0);
    await expect(arrived).resolves.toBe('keys invalid');
  });

  it('calls over the call socket once it is open, answers matched by id, and fails calls whose answer was lost', async () => {
    let socket: HandSocket | undefined;
    const bridge = createHeadlessTransport({
      base,
      token: 't0k',
      openEvents: () => ({ addEventListener() {}, close() {} }),
      openSocket: (url) => (socket = new HandSocket(url)),
    });
    // Until the socket is open, calls go over HTTP.
    await expect(bridge.call('Echo', [1])).resolves.toEqual({ args: [1], token: 't0k' });
    await vi.waitFor(() => expect(socket).toBeDefined());
    expect(socket!.url).toBe('ws://127.0.0.1:4242/calls?token=t0k');
    socket!.fire('open');

    const first = bridge.call('Echo', ['a']);
    const second = bridge.call('Fail', []);
    const third = bridge.call('Echo', ['b']);
    expect(socket!.sent.map(({ method, args }) => [method, args])).toEqual([['Echo', ['a']], ['Fail', []], ['Echo', ['b']]]);
    const [a, f, b] = socket!.sent.map((message) => message.id);
    socket!.fire('message', JSON.stringify({ id: b, ok: true, result: 'B' }));
    socket!.fire('message', JSON.stringify({ id: f, ok: false, error: FAILURE }));
    socket!.fire('message', JSON.stringify({ id: a, ok: true, result: 'A' }));
    await expect(third).resolves.toBe('B');
    await expect(second).rejects.toThrow(FAILURE);
    await expect(first).resolves.toBe('A');

    // A large result is fetched over HTTP, once, with the token.
    const large = bridge.call('ReadExcelFile', []);
    socket!.fire('message', JSON.stringify({ id: socket!.sent.at(-1)!.id, ok: true, fetch: '/answer/kept' }));
    await expect(large).resolves.toEqual([{ row_id: 1 }, { row_id: 2 }]);
    const gone = bridge.call('ReadExcelFile', []);
    socket!.fire('message', JSON.stringify({ id: socket!.sent.at(-1)!.id, ok: true, fetch: '/answer/missing' }));
    await expect(gone).rejects.toThrow(/^ReadExcelFile: /);

    // A call in flight when the socket goes may have run: it fails, and is not sent again.
    const inFlight = bridge.call('SendTransactionToTest', [{ row_id: 1 }]);
    socket!.fire('close');
    await expect(inFlight).rejects.toThrow('SendTransactionToTest: the connection to quelvorin-headless was lost');
    expect(socket!.sent).toHaveLength(6);
    await expect(bridge.call('Echo', [2])).resolves.toEqual({ args: [2], token: 't0k' });
  });

  it('sends the token in a header, or in the address of what cannot take one, and never lets cookies go', async () => {
    const opened: string[] = [];
    const seen: RequestInit[] = [];
    const bridge = createHeadlessTransport({
      base,
      token: 't0k',
      fetch: (input, init) => {
        seen.push(init ?? {});
        return fetch(input, init);
      },
      openEvents: (url) => {
        opened.push(url);
        return { addEventListener: () => undefined, close: () => undefined };
      },
    });
    await expect(bridge.call('Echo', [1])).resolves.toEqual({ args: [1], token: 't0k' });
    expect(opened).toEqual([`${base}events?token=t0k`]);
    expect(seen.length).toBeGreaterThan(0);
    for (const init of seen) expect(init.credentials).toBe('omit');
  });

  it('reads the token from the address the page was opened with', () => {
    expect(tokenFromSearch('?token=abc%2B1')).toBe('abc+1');
    expect(tokenFromSearch('')).toBeUndefined();
  });
});
