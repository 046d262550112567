// Drives the desktop bridge from inside the window the way the front-end does, then records its verdict as
// the name of a credential ("bridge-probe: ok" or "bridge-probe: failed: ..."), which scripts/window-smoke
// reads from the database.
'use strict';

const pending = new Map();
let nextId = 1;
window.__quelvorin = {
  settle(id, ok, payloadJson) {
    const entry = pending.get(id);
    if (!entry) return;
    pending.delete(id);
    const payload = JSON.parse(payloadJson);
    if (ok) entry.resolve(payload);
    else entry.reject(new Error(payload));
  },
  emit() {},
};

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
}

function record(verdict) {
  document.getElementById('out').textContent = verdict;
  return call('CreateCredential', { name: verdict, api_type: 'Data Source' });
}

window.addEventListener('DOMContentLoaded', () => {
  probe().then(
    () => record('bridge-probe: ok'),
    (error) => record(`bridge-probe: failed: ${error.message}`),
  );
});
