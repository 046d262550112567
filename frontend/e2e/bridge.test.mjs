// The bridge as pages use it, in the browser, against the real host.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { eventually, openBrowser, startHost } from './harness.mjs';

/** Runs one bridge call in the page; tells how it ended and with what. */
function callInPage(page, method, ...args) {
  return page.evaluate(
    async ([name, values]) => {
      try {
        return { ok: true, value: await window.quelvorin.call(name, ...values) };
      } catch (error) {
        return { ok: false, text: String(error), message: error?.message };
      }
    },
    [method, args],
  );
}

describe('bridge', () => {
  let host;
  let browser;
  let page;

  before(async () => {
    // Plex Connect is pointed at a closed loopback port: nothing may leave the machine.
    host = await startHost(['--connect-host', '127.0.0.1:9', '--connect-test-host', '127.0.0.1:9']);
    browser = await openBrowser();
    page = await browser.newPage();
    await page.goto(host.url);
    await page.waitForFunction(() => typeof window.quelvorin?.call === 'function');
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  it('refuses a text where a boolean is expected, with the error text', async () => {
    const refused = await callInPage(page, 'GetStandardObjects', 1, 'yes');
    assert.equal(refused.ok, false, `resolved with ${JSON.stringify(refused.value)}`);
    assert.ok(refused.text.length > 0);
    assert.equal(refused.text, refused.message, 'the rejection carries the whole text, nothing added');
  });

  it('accepts the same call with a boolean (the operation reports no error of its own)', async () => {
    const accepted = await callInPage(page, 'GetStandardObjects', 1, false);
    assert.equal(accepted.ok, true, accepted.text);
  });

  it('refuses a call with the wrong number of arguments, and an unknown method', async () => {
    assert.equal((await callInPage(page, 'GetStandardObjects', 1)).ok, false);
    assert.equal((await callInPage(page, 'GetStandardObjects', 1, false, 3)).ok, false);
    assert.equal((await callInPage(page, 'NoSuchMethod')).ok, false);
  });

  it("goes over the host's call socket once it is open, and no longer over HTTP", async () => {
    const fresh = await browser.newPage();
    const socketFrames = [];
    const httpCalls = [];
    fresh.on('websocket', (socket) => socket.on('framesent', (frame) => socketFrames.push(String(frame.payload))));
    fresh.on('request', (request) => {
      if (new URL(request.url()).pathname.startsWith('/call/')) httpCalls.push(request.url());
    });
    await fresh.goto(host.url);
    await fresh.waitForFunction(() => typeof window.quelvorin?.call === 'function');
    // The socket opens shortly after the page starts; until then calls still go over HTTP.
    await eventually('the call socket to carry a call', async () => {
      await callInPage(fresh, 'GetCredentials', null, null);
      return socketFrames.length > 0;
    });
    const before = httpCalls.length;
    const answer = await callInPage(fresh, 'GetStandardObjects', 1, 'yes');
    assert.equal(answer.ok, false, 'errors come back over the socket as they do over HTTP');
    assert.equal(answer.text, answer.message);
    assert.equal(httpCalls.length, before, 'a call went over HTTP while the socket was open');
    assert.ok(socketFrames.some((frame) => JSON.parse(frame).method === 'GetStandardObjects'));
    await fresh.close();
  });
});
