// Another server on 127.0.0.1, whose page the same browser opens while the host's page is open: browsers
// send the cookies of 127.0.0.1 to every port, so nothing that opens the host may be one. The neighbour's
// page gets no token, and none of what it tries against the host works.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, before, describe, it } from 'node:test';
import { eventually, openBrowser, startHost } from './harness.mjs';

/** The neighbour's page: tries the host's bridge, event stream and call socket, and tells what came of it. */
function neighbourPage(hostPort, socketPort) {
  return `<!doctype html><html><body><script>
  window.outcome = {};
  (async () => {
    try {
      await fetch('http://127.0.0.1:${hostPort}/call/CreateCredential', {
        method: 'POST', mode: 'no-cors', credentials: 'include', headers: { 'Content-Type': 'text/plain' },
        body: JSON.stringify([{ name: 'Forged', user_name: 'u', password: 'p', api_type: 'Data Source' }]),
      });
      window.outcome.post = 'sent';
    } catch (error) { window.outcome.post = 'failed'; }
    const events = new EventSource('http://127.0.0.1:${hostPort}/events', { withCredentials: true });
    events.onopen = () => { window.outcome.events = 'open'; };
    events.onerror = () => { window.outcome.events = window.outcome.events ?? 'refused'; events.close(); };
    const socket = new WebSocket('ws://127.0.0.1:${socketPort}/calls');
    socket.onopen = () => { window.outcome.socket = 'open'; };
    socket.onerror = () => { window.outcome.socket = window.outcome.socket ?? 'refused'; };
  })();
  </script></body></html>`;
}

describe('a neighbour on 127.0.0.1', () => {
  let host;
  let browser;
  let neighbour;
  const seen = [];  // every request the neighbour got: its address and headers

  before(async () => {
    host = await startHost(['--connect-host', '127.0.0.1:9', '--connect-test-host', '127.0.0.1:9']);
    browser = await openBrowser();
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
    neighbour?.closeAllConnections();
    await new Promise((resolve) => (neighbour ? neighbour.close(resolve) : resolve()));
  });

  it('gets no token from the browser, and nothing it tries opens the host', async () => {
    const page = await browser.newPage();
    await page.goto(host.url);
    await page.waitForFunction(() => typeof window.quelvorin?.call === 'function');
    // The host's page works without any cookie: a call over its bridge, and its event stream.
    await page.evaluate(() => window.quelvorin.call('GetCredentials', null, null));
    const socketPort = await page.evaluate(async () => {
      const token = new URLSearchParams(location.search).get('token');
      const answer = await fetch('/call-socket', { headers: { 'X-Quelvorin-Token': token } });
      return (await answer.json()).port;
    });

    neighbour = createServer((request, response) => {
      seen.push({ url: request.url, headers: request.headers });
      response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      response.end(neighbourPage(new URL(host.origin).port, socketPort));
    });
    await new Promise((resolve) => neighbour.listen(0, '127.0.0.1', resolve));
    const other = await browser.newPage();
    await other.goto(`http://127.0.0.1:${neighbour.address().port}/`);
    const outcome = await eventually('the neighbour page to try everything', async () => {
      const tried = await other.evaluate(() => window.outcome);
      return tried.post && tried.events && tried.socket ? tried : undefined;
    });

    assert.ok(seen.length > 0);
    for (const request of seen) {
      assert.ok(!JSON.stringify(request).includes(host.token), `the neighbour was sent the token: ${JSON.stringify(request)}`);
    }
    const cookies = await browser.context.cookies();
    assert.ok(!JSON.stringify(cookies).includes(host.token), `the browser keeps the token as a cookie: ${JSON.stringify(cookies)}`);
    assert.equal(outcome.events, 'refused');
    assert.equal(outcome.socket, 'refused');
    const credentials = await host.call('GetCredentials', null, null);
    assert.ok(!JSON.stringify(credentials ?? []).includes('Forged'), 'the neighbour made a credential');
  });
});
