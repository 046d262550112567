// Drives the desktop bridge from inside the window the way the front-end does, then records its verdict as
// the name of a credential ("bridge-probe: ok; rows N; sha256 H; read ms T" or "bridge-probe: failed: ..."),
// which scripts/window-smoke reads from the database. The large answer is the workbook the program's open
// dialog answers with (QV_PROBE_WORKBOOK): N rows whose JSON text has the SHA-256 H, read in T ms from the
// call to the rows parsed in the page.
'use strict';

const pending = new Map();
let nextId = 1;

// A large answer: the one-time address the page fetches it from.
class AnswerAddress {
  constructor(address) {
    this.address = address;
  }
}

window.__quelvorin = {
  settle(id, ok, payloadJson) {
    const entry = pending.get(id);
    if (!entry) return;
    pending.delete(id);
    const payload = JSON.parse(payloadJson);
    if (ok) entry.resolve(payload);
    else entry.reject(new Error(payload));
  },
  settleFrom(id, address) {
    const entry = pending.get(id);
    if (!entry) return;
    pending.delete(id);
    entry.resolve(new AnswerAddress(address));
  },
  emit() {},
};

// The outcome of a page of another origin fetching an address (the probe program shows that page).
let otherOriginOutcome = null;
window.probeOtherOrigin = (outcome) => otherOriginOutcome && otherOriginOutcome(outcome);
function fetchFromOtherOrigin(address) {
  return new Promise((resolve) => {
    otherOriginOutcome = resolve;
    window.webkit.messageHandlers.probe.postMessage(address);
  });
}

function call(method, ...args) {
  const id = nextId++;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    window.webkit.messageHandlers.quelvorin.postMessage(JSON.stringify({ id, method, args }));
  });
}

async function refusal(method, ...args) {
  try {
    await call(method, ...args);
  } catch (error) {
    return error.message;
  }
  return 'not refused';
}

function expect(what, actual, expected) {
  if (JSON.stringify(actual) !== JSON.stringify(expected)) {
    throw new Error(`${what}: got ${JSON.stringify(actual)}, expected ${JSON.stringify(expected)}`);
  }
}

async function probe() {
  expect('inline script blocked', window.inlineScriptRan, undefined);
  expect('empty list', await call('GetCredentials', null, null), []);
  expect('unknown method', await refusal('NoSuchMethod'), 'unknown method NoSuchMethod');
  const wrongKind = await refusal('DeleteCredential', 'x');
  if (!wrongKind.startsWith('DeleteCredential: ')) throw new Error(`text for an integer: ${wrongKind}`);
  const wrongCount = await refusal('GetCredentialsList');
  if (!wrongCount.startsWith('GetCredentialsList: ')) throw new Error(`no arguments: ${wrongCount}`);

  // Texts that could break out of a script literal travel unharmed both ways.
  const tricky = 'quote " backslash \\ </script> \u2028 \u2029 é 😀';
  const key = await call('CreateCredential', { name: tricky, api_type: 'API', api_key: 'k' });
  const listed = await call('GetCredentialsList', 'API');
  expect('round trip', listed.map((c) => [c.id, c.name]), [[key, tricky]]);
  await call('DeleteCredential', key);

  // Calls run concurrently and each settles its own promise.
  const many = await Promise.all(Array.from({ length: 20 }, () => call('GetCredentialsList', 'API')));
  expect('concurrent calls', many.length, 20);

  return largeAnswer();
}

const object = { standardObjectName: 'part', standardObjectLabel: 'Part' };
const fields = Array.from({ length: 20 }, (_, c) => ({ fieldName: `Field_${c}`, fieldTypeName: 'string' }));

async function largeAnswer() {
  // The address is refused to a page of another origin, and that refusal does not use it up.
  const first = await call('ReadCustomExcelFile', object, fields);
  if (!(first instanceof AnswerAddress)) throw new Error('a large answer came inside the script');
  if (!first.address.startsWith('quelvorin://app/answer/')) throw new Error(`answer address ${first.address}`);
  const other = await fetchFromOtherOrigin(first.address);
  if (!other.startsWith('refused')) throw new Error(`a page of another origin got the answer: ${other}`);
  const rows = await (await fetch(first.address, { cache: 'no-store' })).json();
  const again = await fetch(first.address, { cache: 'no-store' }).then(
    () => 'served again',
    () => 'gone',
  );
  expect('answer served once', again, 'gone');

  // The same read timed as the front-end sees it: from the call to the rows parsed.
  const started = performance.now();
  const answer = await call('ReadCustomExcelFile', object, fields);
  const timed = await (await fetch(answer.address, { cache: 'no-store' })).json();
  const readMs = Math.round(performance.now() - started);
  expect('rows of both reads', timed.length, rows.length);

  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(JSON.stringify(rows)));
  const hex = Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
  return `rows ${rows.length}; sha256 ${hex}; read ms ${readMs}`;
}

function record(verdict) {
  document.getElementById('out').textContent = verdict;
  return call('CreateCredential', { name: verdict, api_type: 'Data Source' });
}

window.addEventListener('DOMContentLoaded', () => {
  probe().then(
    (large) => record(`bridge-probe: ok; ${large}`),
    (error) => record(`bridge-probe: failed: ${error.message}`),
  );
});
