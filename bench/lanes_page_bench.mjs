// What lanes buy on the data-source upload page: the same rows sent to Test through the page ("Send") with 1,
// 4 and 8 lanes, against a stand-in for Plex that answers each row after a fixed delay. Runs alternate between
// the lane counts so that a machine busy with other work weighs on all of them alike.
//
// Targets (ratios of rates measured in the same run):
//   - 50 ms answers: 8 lanes ≥ 7 × the 1-lane rate, 4 lanes ≥ 3.6 ×;
//   - 0 ms answers: 8 lanes never slower than 1 (≥ 0.95 ×, for noise);
//   - a stand-in that takes at most R executes a second and answers 429 (Retry-After: 1) beyond: 8 lanes
//     reach ≥ 0.8 R, and every row is answered once.
//
//   QV_HEADLESS=build/src/headless/quelvorin-headless node bench/lanes_page_bench.mjs [runs]
//
// One long send instead (the 100,000-row figure): QV_BENCH_LANE_ROWS=100000 QV_BENCH_ONE_SEND=8 times one send
// of that many rows over 8 lanes at 50 ms and nothing else.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
process.env.QV_HEADLESS ??= join(here, '..', 'build', 'src', 'headless', 'quelvorin-headless');
const { openBrowser, startHost } = await import('../frontend/e2e/harness.mjs');
const { startFakePlex } = await import('../frontend/e2e/fakePlex.mjs');
const { timePageSend } = await import('./page_send.mjs');
const { chooseOption, createCredential } = await import('../frontend/e2e/uploadPage.mjs');

const ROWS = Number(process.env.QV_BENCH_LANE_ROWS ?? 400);
const RUNS = Number(process.argv[2] ?? 2);
const LIMIT_PER_SECOND = Number(process.env.QV_BENCH_LANE_LIMIT ?? 40);
// The limited send runs long enough for the lanes to settle, not just to meet the limit once.
const LIMITED_ROWS = Number(process.env.QV_BENCH_LIMITED_ROWS ?? 1_000);

const DATA_SOURCE = {
  id: 42,
  name: 'Part_Add',
  description: 'bench',
  inputs: [{ name: 'Part_No', type: 'string', required: true, nullable: false }],
  outputs: [],
  columns: [],
};

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const folder = mkdtempSync(join(tmpdir(), 'qv-lanes-bench-'));
const plex = await startFakePlex();
/** How the stand-in answers an execute now: set per measurement. */
let execute = () => ({ json: { outputs: { ResultCode: 1 }, rows: [], errors: [] } });
plex.handle('GET', '/api/datasources/search', () => ({ json: [DATA_SOURCE] }));
plex.handle('GET', '/api/datasources/42', () => ({ json: DATA_SOURCE }));
plex.handle('POST', '/api/datasources/42/execute', (record) => execute(record));
const host = await startHost(plex.hostArgs());
const browser = await openBrowser();

const answered = { json: { outputs: { ResultCode: 1 }, rows: [], errors: [] } };
const delayed = (ms) => async () => {
  if (ms > 0) await sleep(ms);
  return answered;
};

/** At most `perSecond` executes taken in each whole second; the rest refused 429 with Retry-After: 1. */
function rateLimited(perSecond, taken) {
  let second = -1;
  let count = 0;
  return async (record) => {
    const now = Math.floor(Date.now() / 1000);
    if (now !== second) {
      second = now;
      count = 0;
    }
    if (++count > perSecond) return { status: 429, headers: { 'Retry-After': '1' }, json: { errors: ['Too many'] } };
    const part = JSON.parse(record.body).Part_No;
    taken.set(part, (taken.get(part) ?? 0) + 1);
    await sleep(50);
    return answered;
  };
}

try {
  await createCredential(host, 'Bench PCN');
  // Rows P-1, P-2, ... under "Part_No", written by openpyxl itself: 100,000 rows do not fit on a command line.
  const workbookOf = (rows) => {
    const path = join(folder, `rows-${rows}.xlsx`);
    const script = `
import sys
from openpyxl import Workbook
book = Workbook(write_only=True)
sheet = book.create_sheet("Upload Template")
sheet.append(["Part_No"])
for i in range(1, int(sys.argv[2]) + 1):
    sheet.append(["P-%d" % i])
book.save(sys.argv[1])
`;
    execFileSync('/usr/bin/python3', ['-c', script, path, String(rows)]);
    return path;
  };
  const workbooks = new Map([[ROWS, workbookOf(ROWS)]]);
  if (!workbooks.has(LIMITED_ROWS)) workbooks.set(LIMITED_ROWS, workbookOf(LIMITED_ROWS));

  /** Rows per second of one send of `rows` rows through the page with `lanes` lanes. */
  async function pageRate(lanes, rows = ROWS) {
    const workbook = workbooks.get(rows);
    const page = await browser.newPage();
    await page.goto(host.url);
    await chooseOption(page, 'credential-picker', 'Bench PCN');
    await chooseOption(page, 'data-source-picker', 'Part_Add');
    await host.queueDialog(workbook);
    await page.locator('.q-page-sticky button[aria-label="Upload File"]').click();
    await page.locator('[data-test="data-rows-table"]').waitFor();
    await page.locator('.q-radio', { hasText: 'Test' }).click();
    await page.locator('[data-test="lanes"]').click();
    await page.locator('.q-menu .q-item', { hasText: String(lanes) }).first().click();
    const ms = await timePageSend(page, rows);
    const errors = await page.locator('input[data-test="errors"]').inputValue();
    await page.close();
    if (errors !== '0') throw new Error(`${errors} rows failed with ${lanes} lanes`);
    return rows / (ms / 1000);
  }

  async function compare(label, delayMs, laneCounts) {
    execute = delayed(delayMs);
    const rates = new Map(laneCounts.map((lanes) => [lanes, []]));
    for (let run = 0; run < RUNS; run++) {
      for (const lanes of laneCounts) rates.get(lanes).push(await pageRate(lanes));
      console.log(
        `${label} run ${run + 1}: ` + laneCounts.map((lanes) => `${lanes} lane(s) ${rates.get(lanes).at(-1).toFixed(1)} rows/s`).join(', '),
      );
    }
    return new Map([...rates].map(([lanes, values]) => [lanes, median(values)]));
  }

  const oneSend = Number(process.env.QV_BENCH_ONE_SEND ?? 0);
  if (oneSend > 0) {
    execute = delayed(50);
    const rate = await pageRate(oneSend);
    console.log(`${ROWS} rows at 50 ms over ${oneSend} lanes: ${rate.toFixed(1)} rows/s, ${(ROWS / rate / 60).toFixed(1)} min`);
  } else {
    await fullComparison();
  }

  async function fullComparison() {
    const slow = await compare('50 ms', 50, [1, 4, 8]);
    const fast = await compare('0 ms', 0, [1, 8]);

    const taken = new Map();
    execute = rateLimited(LIMIT_PER_SECOND, taken);
    const limitedRate = await pageRate(8, LIMITED_ROWS);
    const twice = [...taken.values()].filter((n) => n > 1).length;
    const missing = LIMITED_ROWS - taken.size;
    execute = delayed(0);

    const verdict = (ok) => (ok ? 'OK' : 'MISSED');
    const eight = slow.get(8) / slow.get(1);
    const four = slow.get(4) / slow.get(1);
    const fastRatio = fast.get(8) / fast.get(1);
    console.log('');
    console.log(
      `${ROWS} rows at 50 ms: 1 lane ${slow.get(1).toFixed(1)} rows/s, 4 lanes ${slow.get(4).toFixed(1)} (${four.toFixed(2)} ×, target ≥ 3.6 ${verdict(four >= 3.6)}), ` +
        `8 lanes ${slow.get(8).toFixed(1)} (${eight.toFixed(2)} ×, target ≥ 7 ${verdict(eight >= 7)})`,
    );
    console.log(
      `${ROWS} rows at 0 ms: 1 lane ${fast.get(1).toFixed(1)} rows/s, 8 lanes ${fast.get(8).toFixed(1)} (${fastRatio.toFixed(2)} ×, target ≥ 0.95 ${verdict(fastRatio >= 0.95)})`,
    );
    console.log(
      `${LIMITED_ROWS} rows, 8 lanes, stand-in limited to ${LIMIT_PER_SECOND}/s: ${limitedRate.toFixed(1)} rows/s ` +
        `(${(limitedRate / LIMIT_PER_SECOND).toFixed(2)} R, target ≥ 0.8 ${verdict(limitedRate >= 0.8 * LIMIT_PER_SECOND)}); ` +
        `rows taken twice ${twice}, rows never taken ${missing} ${verdict(twice === 0 && missing === 0)}`,
    );
    const met = four >= 3.6 && eight >= 7 && fastRatio >= 0.95 && limitedRate >= 0.8 * LIMIT_PER_SECOND && twice === 0 && missing === 0;
    if (!met) process.exitCode = 1;
  }
} finally {
  await browser.close();
  await host.stop();
  await plex.stop();
  rmSync(folder, { recursive: true, force: true });
}
