// The bridge as pages use it, in the browser, against the real host.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { openBrowser, startHost } from './harness.mjs';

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
});
