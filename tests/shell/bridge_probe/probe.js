// Drives the desktop bridge from inside the window the way the front-end does, then records its verdict as
// the name of a credential ("bridge-probe: ok; rows N; sha256 H; by R; read ms T" or "bridge-probe: failed:
// ..."), which scripts/window-smoke reads from the database. The large answer is the workbook the program's
// open dialog answers with (QV_PROBE_WORKBOOK): N rows whose JSON text has the SHA-256 H, handed over by
// route R ("page module", or "address" when the program runs without its page module), read in T ms from
// the call to the rows parsed in the page.
'use strict';

const pending = new Map();
let nextId = 1;

// A large answer: the one-time address the page fetches it from.
class AnswerAddress {
  constructor(address) {
    this.address = address;
  }
}

// A large answer handed over by the page module: its value, parsed there.
class AnswerValue {
  constructor(value) {
    this.value = value;
  }
}

// The last value handed to the page for no call of its own (the probe program's own hand-overs).
let unclaimedValue;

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
  settleValue(id, value) {
    const entry = pending.get(id);
    if (!entry) {
      unclaimedValue = value;
      return;
    }
    pending.delete(id);
    entry.resolve(new AnswerValue(value));
  },
  emit() {},
};

// The outcome of a page of another origin fetching an address, or of the program handing that page an
// answer through the page module (the probe program shows that page).
let otherOriginOutcome = null;
window.probeOtherOrigin = (outcome) => otherOriginOutcome && otherOriginOutcome(outcome);
function askOtherOrigin(request) {
  return new Promise((resolve) => {
    otherOriginOutcome = resolve;
    window.webkit.messageHandlers.probe.postMessage(JSON.stringify(request));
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
  expect('unknown method', await refusal('NoSuchMethod'), 'unknown method: NoSuchMethod');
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

  // "Open folder" opens only what the program saved.
  // The window raises a desktop notification only while it is not in front; either way the call succeeds.
  expect('a desktop notification', await call('ShowDesktopNotice', 'Quelvorin: probe', 'bridge probe'), null);
  expect('a folder of a path nobody saved', await refusal('OpenSavedFolder', '/etc/passwd'), 'OpenSavedFolder: /etc/passwd was not saved by Quelvorin');

  // Calls run concurrently and each settles its own promise.
  const many = await Promise.all(Array.from({ length: 20 }, () => call('GetCredentialsList', 'API')));
  expect('concurrent calls', many.length, 20);

  return largeAnswer();
}

const object = { standardObjectName: 'part', standardObjectLabel: 'Part' };
const fields = Array.from({ length: 20 }, (_, c) => ({ fieldName: `Field_${c}`, fieldTypeName: 'string' }));

async function largeAnswer() {
  const first = await call('ReadCustomExcelFile', object, fields);
  if (first instanceof AnswerValue) return throughPageModule(first);
  if (first instanceof AnswerAddress) return throughAddress(first);
  throw new Error('a large answer came inside the script');
}

// The page module refuses a page of another origin the answers the program hands it. The first answer is
// let go before the timed read, so that read runs in a page that holds one workbook's rows, as the app's
// pages do; the checksum is of the timed read's rows.
async function throughPageModule(first) {
  const other = await askOtherOrigin({ handOver: '["kept from other origins"]' });
  expect('an answer handed to a page of another origin', other, 'refused; the page has nothing');
  // A text the module cannot take is refused with the reason; the window then parks it for the page to fetch.
  const untakable = [
    ['[{"row_id":1', 'failed: the answer is not JSON'],
    ['["a' + String.fromCharCode(0) + 'b"]', 'failed: the answer holds a NUL byte'],
  ];
  for (const [text, outcome] of untakable) {
    expect(`the module's reply to ${JSON.stringify(text)}`, await askOtherOrigin({ handOverHere: text }), outcome);
  }
  // Rows handed over in parts reach the page only when the end finds every part and every row it claims.
  const cell = (id) =>
    `{"column_number":0,"name":"A","type":"string","required":false,"nullable":false,"field_value":"r${id}"}`;
  const row = (id) => `{"row_id":${id},"inputs":[${cell(id)}],"outputs":null,"columns":null}`;
  const parts = [`[${row(1)},${row(2)}]`, `[${row(3)}]`];
  const inParts = [
    [parts, [2, 3], 'delivered'],
    [parts, [3, 3], 'failed: a part of the answer is missing'],
    [parts, [2, 4], 'failed: the parts hold another number of rows'],
    [[parts[0], '[{"row_id":1'], [2, 3], 'failed: the answer is not JSON'],
  ];
  for (const [texts, claim, outcome] of inParts) {
    unclaimedValue = undefined;
    const reply = await askOtherOrigin({ partsHere: { parts: texts, claim } });
    expect(`the module's reply to parts claimed as ${claim}`, reply, outcome);
    const got = outcome === 'delivered' ? JSON.stringify([1, 2, 3].map((id) => JSON.parse(row(id)))) : undefined;
    expect(`the rows the page got from parts claimed as ${claim}`, JSON.stringify(unclaimedValue), got);
  }
  const firstRows = first.value.length;
  first.value = null;
  const { timed, readMs } = await timedRead((answer) => {
    if (!(answer instanceof AnswerValue)) throw new Error('the timed answer took another route');
    return answer.value;
  });
  expect('rows of both reads', timed.length, firstRows);
  return verdict(timed, 'page module', readMs);
}

// The address is refused to a page of another origin, and that refusal does not use it up.
async function throughAddress(first) {
  if (!first.address.startsWith('quelvorin://app/answer/')) throw new Error(`answer address ${first.address}`);
  const other = await askOtherOrigin({ fetch: first.address });
  if (!other.startsWith('refused')) throw new Error(`a page of another origin got the answer: ${other}`);
  const firstRows = (await (await fetch(first.address, { cache: 'no-store' })).json()).length;
  const again = await fetch(first.address, { cache: 'no-store' }).then(
    () => 'served again',
    () => 'gone',
  );
  expect('answer served once', again, 'gone');
  const { timed, readMs } = await timedRead(async (answer) => {
    if (!(answer instanceof AnswerAddress)) throw new Error('the timed answer took another route');
    return (await fetch(answer.address, { cache: 'no-store' })).json();
  });
  expect('rows of both reads', timed.length, firstRows);
  return verdict(timed, 'address', readMs);
}

// The same read timed as the front-end sees it: from the call to the rows parsed.
async function timedRead(parse) {
  const started = performance.now();
  const timed = await parse(await call('ReadCustomExcelFile', object, fields));
  return { timed, readMs: Math.round(performance.now() - started) };
}

async function verdict(rows, route, readMs) {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(JSON.stringify(rows)));
  const hex = Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
  return `rows ${rows.length}; sha256 ${hex}; by ${route}; read ms ${readMs}`;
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
