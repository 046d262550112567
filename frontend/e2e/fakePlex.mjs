// A real HTTPS service on 127.0.0.1 standing in for Plex (data sources and Connect) in end-to-end tests.
//
// Its certificate is made at start by the openssl command: a throw-away CA signs a server certificate for
// 127.0.0.1 and localhost, and the host is started with `--ca-file` naming that CA. The production hosts are
// "127.0.0.1:PORT" and the test hosts "localhost:PORT", so every recorded request says which environment it
// was sent to.
//
//   const plex = await startFakePlex();
//   plex.handle('POST', /^\/api\/datasources\/42\/execute$/, (req) => ({ json: { outputs: { ResultCode: 1 } } }));
//   host = await startHost(plex.hostArgs());
//   ... plex.requests.filter((r) => r.env === 'test') ...
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

function makeCertificates(folder) {
  const run = (...args) => execFileSync('openssl', args, { cwd: folder, stdio: 'pipe' });
  run('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=Quelvorin test CA',
    '-keyout', 'ca.key', '-out', 'ca.pem', '-addext', 'basicConstraints=critical,CA:TRUE',
    '-addext', 'keyUsage=critical,keyCertSign,cRLSign');
  run('req', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=localhost', '-keyout', 'server.key', '-out', 'server.csr');
  writeFileSync(join(folder, 'server.ext'), 'subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n');
  run('x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-days', '2',
    '-extfile', 'server.ext', '-out', 'server.pem');
  return {
    caFile: join(folder, 'ca.pem'),
    key: readFileSync(join(folder, 'server.key')),
    cert: readFileSync(join(folder, 'server.pem')),
  };
}

function readBody(request) {
  return new Promise((resolve) => {
    const chunks = [];
    request.on('data', (chunk) => chunks.push(chunk));
    request.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
  });
}

/**
 * Starts the service. Handlers are matched by method and path (without the query), newest first; a handler gets
 * the recorded request and returns (or resolves with) `{ status = 200, json }` or `{ status, body }`, either with
 * `headers` to add (`{ 'Retry-After': '1' }`).
 * A request nothing matches is answered 404 and still recorded.
 */
export async function startFakePlex() {
  const folder = mkdtempSync(join(tmpdir(), 'qv-fake-plex-'));
  const { caFile, key, cert } = makeCertificates(folder);
  const handlers = [];
  const requests = [];
  const sockets = new Set();

  const server = createServer({ key, cert }, async (request, response) => {
    const url = new URL(request.url, 'https://fake');
    const host = request.headers.host ?? '';
    const record = {
      method: request.method,
      path: url.pathname,
      query: url.search,
      host,
      env: host.startsWith('localhost') ? 'test' : 'production',
      headers: request.headers,
      body: await readBody(request),
    };
    requests.push(record);
    const handler = handlers.find(
      (h) => h.method === request.method && (typeof h.path === 'string' ? h.path === url.pathname : h.path.test(url.pathname)),
    );
    let reply = { status: 404, body: 'not found' };
    if (handler) {
      try {
        reply = (await handler.answer(record)) ?? { status: 200, body: '' };
      } catch (error) {
        reply = { status: 500, body: String(error) };
      }
    }
    const body = reply.json !== undefined ? JSON.stringify(reply.json) : (reply.body ?? '');
    response.writeHead(reply.status ?? 200, { 'Content-Type': 'application/json', ...(reply.headers ?? {}) });
    response.end(body);
  });
  server.on('secureConnection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const port = server.address().port;

  return {
    port,
    caFile,
    productionHost: `127.0.0.1:${port}`,
    testHost: `localhost:${port}`,
    requests,
    /** Registers a handler; a later one for the same request wins. */
    handle(method, path, answer) {
      handlers.unshift({ method, path, answer });
    },
    /** The options that point quelvorin-headless at this service for every Plex host. */
    hostArgs() {
      return [
        '--plex-host', `127.0.0.1:${port}`, '--plex-test-host', `localhost:${port}`,
        '--colo-suffix', '.invalid', '--colo-test-suffix', '.invalid',
        '--connect-host', `127.0.0.1:${port}`, '--connect-test-host', `localhost:${port}`,
        '--ca-file', caFile,
      ];
    },
    async stop() {
      for (const socket of sockets) socket.destroy();
      await new Promise((resolve) => server.close(resolve));
      rmSync(folder, { recursive: true, force: true });
    },
  };
}

/** A reply that waits until `release(reply)` is called: for testing what happens while a request is in flight. */
export function heldReply() {
  let release;
  let arrived;
  const arrival = new Promise((resolve) => (arrived = resolve));
  const reply = new Promise((resolve) => (release = resolve));
  return {
    answer(record) {
      arrived(record);
      return reply;
    },
    arrival,
    release,
  };
}
