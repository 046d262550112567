// @vitest-environment node
// The headless transport against a real loopback HTTP server that speaks the host's protocol.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { EventSource } from 'undici';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createHeadlessTransport, tokenFromSearch, type EventStream } from './headless';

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

  it('reads the token from the address the page was opened with', () => {
    expect(tokenFromSearch('?token=abc%2B1')).toBe('abc+1');
    expect(tokenFromSearch('')).toBeUndefined();
  });
});
