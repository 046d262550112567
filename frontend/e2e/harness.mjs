// Starts quelvorin-headless in a fresh configuration folder and drives Debian's Chromium at it.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

export const CHROMIUM = process.env.QV_CHROMIUM ?? '/usr/bin/chromium';
/**
 * QV_E2E_CPU_SLOWDOWN=N runs every page N times slower (Chromium's CPU throttling): a test that reads what a
 * page has not yet filled in fails at once there, rather than once in a while on a busy machine.
 */
const CPU_SLOWDOWN = Number(process.env.QV_E2E_CPU_SLOWDOWN ?? '1');
const READY_TIMEOUT_MS = 30_000;
const READY_LINE = /^http:\/\/127\.0\.0\.1:(\d+)\/\?token=(\S+)$/;

/** A running host: `url` is the address it printed (with the token); `stop()` ends it and removes its folder. */
export async function startHost(extraArgs = []) {
  const folder = mkdtempSync(join(tmpdir(), 'qv-e2e-host-'));
  const child = spawn(process.env.QV_HEADLESS, ['--port', '0', '--config-dir', folder, ...extraArgs], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let log = '';
  child.stderr.on('data', (chunk) => (log += chunk));
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));

  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`host printed no address within ${READY_TIMEOUT_MS} ms\n${log}`)), READY_TIMEOUT_MS);
    createInterface({ input: child.stdout }).on('line', (line) => {
      if (READY_LINE.test(line.trim())) {
        clearTimeout(timer);
        resolve(line.trim());
      }
    });
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      reject(new Error(`host ended before it was ready (code ${code}, signal ${signal})\n${log}`));
    });
  });
  const [, port, token] = READY_LINE.exec(url);

  return {
    url,
    origin: `http://127.0.0.1:${port}`,
    token,
    log: () => log,
    /** The page address for a route, e.g. at('/Credentials'). */
    at: (route) => `${url}#${route}`,
    /** Queues the answer of the next file dialog ("" cancels it). */
    async queueDialog(path) {
      const response = await fetch(`http://127.0.0.1:${port}/dialog`, {
        method: 'POST',
        headers: { 'X-Quelvorin-Token': token, 'Content-Type': 'application/json' },
        body: JSON.stringify({ path }),
      });
      if (!response.ok) throw new Error(`queueing a dialog answer: HTTP ${response.status}`);
    },
    /** Every file dialog shown so far: kind, title, default_name, filters. */
    async dialogs() {
      const response = await fetch(`http://127.0.0.1:${port}/dialogs`, { headers: { 'X-Quelvorin-Token': token } });
      return response.json();
    },
    /** Calls a back-end method directly, as a script would; resolves with the result or rejects with the error. */
    async call(method, ...args) {
      const response = await fetch(`http://127.0.0.1:${port}/call/${method}`, {
        method: 'POST',
        headers: { 'X-Quelvorin-Token': token, 'Content-Type': 'application/json' },
        body: JSON.stringify(args),
      });
      const answer = await response.json();
      if (!answer.ok) throw new Error(answer.error);
      return answer.result;
    },
    async stop() {
      child.kill('SIGTERM');
      const end = await exited;
      rmSync(folder, { recursive: true, force: true });
      return end;
    },
  };
}

/** Chromium, headless, in a new empty profile; `close()` also removes the profile. */
export async function openBrowser() {
  const profile = mkdtempSync(join(tmpdir(), 'qv-e2e-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 1280, height: 800 },
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  });
  return {
    context,
    async newPage() {
      const page = await context.newPage();
      if (CPU_SLOWDOWN > 1) {
        const session = await context.newCDPSession(page);
        await session.send('Emulation.setCPUThrottlingRate', { rate: CPU_SLOWDOWN });
      }
      const problems = [];
      page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
      page.on('console', (message) => {
        if (message.type() === 'error') problems.push(`console error: ${message.text()}`);
      });
      page.problems = problems;
      // The bridge calls answered to this page, counted from its first message (see watchAnswers).
      page.answers = watchAnswers(page);
      return page;
    },
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/**
 * How long a test waits for what the page or the host does next. Generous: a machine busy with other builds can
 * take seconds to render what an idle one renders at once, and a wait ends as soon as its condition holds.
 */
export const PATIENCE_MS = 20_000;

const pause = () => new Promise((resolve) => setTimeout(resolve, 50));

/** Waits until `check()` returns a truthy value; fails with `what` after the time-out. */
export async function eventually(what, check, timeoutMs = PATIENCE_MS) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await pause();
  }
}

/**
 * Runs `assertions` (reads of what the page shows, then asserts on them) until they all pass, and resolves with
 * what they return. What a page fills in after an action is read again until it is there; after the time-out
 * the last failure is thrown as it was, so the report shows the expected and the shown values.
 */
export async function settles(assertions, timeoutMs = PATIENCE_MS) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      return await assertions();
    } catch (error) {
      if (Date.now() > deadline) throw error;
    }
    await pause();
  }
}

/**
 * Counts, by method, the bridge calls whose answers reached `page`, over the call socket and over HTTP alike:
 * a test that leaves a page waits for the calls the page still has out (closing its run, say) to be answered.
 * Start it before the page opens, so that the socket is watched from its first message.
 */
export function watchAnswers(page) {
  const methodsById = new Map();
  const answered = new Map();
  const note = (method) => answered.set(method, (answered.get(method) ?? 0) + 1);
  const parse = (payload) => {
    try {
      return JSON.parse(String(payload));
    } catch {
      return undefined;
    }
  };
  page.on('websocket', (socket) => {
    socket.on('framesent', ({ payload }) => {
      const call = parse(payload);
      if (typeof call?.id === 'number' && typeof call.method === 'string') methodsById.set(call.id, call.method);
    });
    socket.on('framereceived', ({ payload }) => {
      const answer = parse(payload);
      const method = methodsById.get(answer?.id);
      if (method !== undefined) note(method);
    });
  });
  page.on('requestfinished', (request) => {
    const path = new URL(request.url()).pathname;
    if (path.startsWith('/call/')) note(decodeURIComponent(path.slice('/call/'.length)));
  });
  return { count: (method) => answered.get(method) ?? 0 };
}
