// How fast the custom fields page takes in the back end's row events, against a bare reader of the same stream.
//
// 12,000 rows go through the page to an HTTPS stand-in for Plex Connect (three chunk calls of 5000, 5000 and
// 2000). While they do, a script reads the host's /events stream for the same send. Each side's rate is its
// events over the time from the click on "Send Data" to its last event: a page that stalls for a while and then
// catches up is not flattered by a late first event. The page keeps up when its rate is at least 0.8 of the
// reader's. The page's times are taken inside the page, once per frame, from its success and error
// counts. Both sides stamp times on the wall clock (time origin plus elapsed), so their first and last events
// can be set side by side.
//
//   QV_HEADLESS=build/src/headless/quelvorin-headless node bench/custom_fields_page_bench.mjs [runs]
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
process.env.QV_HEADLESS ??= join(here, '..', 'build', 'src', 'headless', 'quelvorin-headless');
const { openBrowser, startHost } = await import('../frontend/e2e/harness.mjs');
const { startFakePlex } = await import('../frontend/e2e/fakePlex.mjs');

const ROWS = 12_000;
const TARGET_RATIO = 0.8;
const RUNS = Number(process.argv[2] ?? 3);
const CONNECT = '/platform/custom-fields/v1';

function writeWorkbook(path) {
  const script = `
import sys
from openpyxl import Workbook
book = Workbook()
sheet = book.active
sheet.title = "Upload Template"
sheet.append(["GadgetNo", "Colour", "Shelf"])
for i in range(1, int(sys.argv[2]) + 1):
    sheet.append([i, "Red" if i % 4 else "Blue", "S-%d" % (i % 50)])
book.save(sys.argv[1])
`;
  execFileSync('/usr/bin/python3', ['-c', script, path, String(ROWS)]);
}

/** Reads /events from the moment it resolves; `done` resolves with the times of the first and last result. */
async function readEvents(host, wanted) {
  const response = await fetch(`${host.origin}/events`, { headers: { 'X-Quelvorin-Token': host.token } });
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let buffer = '';
  let count = 0;
  let first = 0;
  let last = 0;
  let greeted;
  const subscribed = new Promise((resolve) => (greeted = resolve));
  const done = (async () => {
    for (;;) {
      const { value, done: ended } = await reader.read();
      if (ended) throw new Error(`event stream ended after ${count} results`);
      buffer += decoder.decode(value, { stream: true });
      if (buffer.includes(': subscribed')) greeted();
      let end;
      while ((end = buffer.indexOf('\n\n')) >= 0) {
        const frame = buffer.slice(0, end);
        buffer = buffer.slice(end + 2);
        if (!frame.includes('event: CustomFieldResult')) continue;
        const now = wallClock();
        if (count === 0) first = now;
        last = now;
        if (++count === wanted) {
          await reader.cancel();
          return { count, first, last };
        }
      }
    }
  })();
  // A host that greets nobody: go on after a moment rather than hang.
  await Promise.race([subscribed, new Promise((resolve) => setTimeout(resolve, 2000))]);
  return { done };
}

async function choose(page, pickerTest, optionText) {
  await page.locator(`[data-test="${pickerTest}"]`).click();
  await page.locator('.q-menu .q-item', { hasText: optionText }).first().click();
}

/** In the page: once a frame, the times at which the counts first moved and reached `wanted`. */
function watchCounts(page, wanted) {
  return page.evaluate(
    (wanted) =>
      new Promise((resolve) => {
        const read = (name) => Number(document.querySelector(`input[data-test="${name}"]`)?.value ?? 0);
        let first = 0;
        const tick = () => {
          const handled = read('success') + read('errors');
          const now = performance.timeOrigin + performance.now(); // the wall clock, as on the reader's side
          if (handled > 0 && first === 0) first = now;
          if (handled >= wanted) resolve({ count: handled, first, last: now });
          else requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
      }),
    wanted,
  );
}

const wallClock = () => performance.timeOrigin + performance.now();
const rate = ({ count, last }, started) => count / ((last - started) / 1000);

const plex = await startFakePlex();
plex.handle('GET', `${CONNECT}/standard-objects`, () => ({
  json: [{ standardObjectName: 'gadget', standardObjectLabel: 'Gadget', recordIdentifiers: { keyCount: 1, keys: [{ IdentityName: 'GadgetNo', IdentityType: 'INT' }] } }],
}));
plex.handle('GET', `${CONNECT}/field-definitions`, () => ({
  json: ['Colour', 'Shelf'].map((fieldName) => ({
    standardObjectName: 'gadget', fieldTypeName: 'String', fieldName, description: '', constraints: { unique: false, required: false, allowedValues: [] },
  })),
}));
plex.handle('POST', `${CONNECT}/field-values/search`, () => ({ json: [] }));
plex.handle('POST', `${CONNECT}/field-values/save`, () => ({ json: {} }));

const host = await startHost(plex.hostArgs());
const browser = await openBrowser();
const folder = mkdtempSync(join(tmpdir(), 'qv-bench-custom-fields-'));
const results = [];
try {
  await host.call('CreateCredential', { id: null, name: 'Connect PCN', api_key: 'k', api_type: 'API' });
  const workbook = join(folder, 'rows.xlsx');
  writeWorkbook(workbook);

  for (let run = 1; run <= RUNS; run++) {
    const page = await browser.newPage();
    await page.goto(host.at('/CustomFields'));
    await choose(page, 'credential-picker', 'Connect PCN');
    await choose(page, 'object-picker', 'gadget');
    await page.locator('[data-test="field-template"]').waitFor();
    await host.queueDialog(workbook);
    await page.getByRole('button', { name: 'Upload File', exact: true }).click();
    await page.locator('[data-test="data-rows-table"]').waitFor({ timeout: 60_000 });
    await page.locator('.q-radio', { hasText: 'Test' }).click();

    const searchesBefore = plex.requests.filter((r) => r.path === `${CONNECT}/field-values/search`).length;
    const stream = await readEvents(host, ROWS);
    // The page's own script time, which the machine's other load does not inflate the way it does wall time.
    const cdp = await browser.context.newCDPSession(page);
    await cdp.send('Performance.enable');
    const scriptSeconds = async () =>
      (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'ScriptDuration').value;
    const scriptBefore = await scriptSeconds();
    const watched = watchCounts(page, ROWS);
    const started = wallClock();
    await page.getByRole('button', { name: 'Send Data' }).click();
    const [script, inPage] = await Promise.all([stream.done, watched]);
    const seconds = (wallClock() - started) / 1000;
    const chunks = plex.requests.filter((r) => r.path === `${CONNECT}/field-values/search`).length - searchesBefore;
    if (chunks !== 3) throw new Error(`expected 3 chunk calls, saw ${chunks} searches`);
    if (page.problems.length > 0) throw new Error(page.problems.join('\n'));

    const perEvent = ((await scriptSeconds()) - scriptBefore) / ROWS;
    const figures = { run, seconds, script: rate(script, started), page: rate(inPage, started) };
    figures.ratio = figures.page / figures.script;
    results.push(figures);
    console.log(
      `run ${run}: ${ROWS} rows in ${seconds.toFixed(2)} s; reader ${figures.script.toFixed(0)} events/s, ` +
        `page ${figures.page.toFixed(0)} events/s, ratio ${figures.ratio.toFixed(3)}; ` +
        `first event after ${(script.first - started).toFixed(0)} ms (reader) and ${(inPage.first - started).toFixed(0)} ms (page), ` +
        `page's last count ${(inPage.last - script.last).toFixed(0)} ms after the reader's last event; ` +
        `page script ${(perEvent * 1e6).toFixed(0)} µs per event`,
    );
    await page.close();
  }
} finally {
  await browser.close();
  await host.stop();
  await plex.stop();
  rmSync(folder, { recursive: true, force: true });
}

const ratios = results.map((r) => r.ratio).sort((a, b) => a - b);
const median = ratios[Math.floor(ratios.length / 2)];
console.log(`median ratio page/reader: ${median.toFixed(3)} (target >= ${TARGET_RATIO}): ${median >= TARGET_RATIO ? 'met' : 'NOT met'}`);
process.exitCode = median >= TARGET_RATIO ? 0 : 1;
