// How the data-source upload page copes with big loads, against the least the same work can cost.
//
// Upload: a workbook of 100,000 rows × 20 fields is loaded through the page ("Upload File"). The page's time runs
// from the click to the first loaded rows painted in "Input Data" (the host's dialog answer is queued, so the
// dialog answers at once); the floor is the same page fetching the same ReadExcelFile answer and parsing its
// JSON, nothing else. Target: the page within 1.5 × the floor. The tab's peak JS heap during the page's load is
// reported beside it.
//
// Send: 5,000 rows go to Test through the page ("Send") and, as the peer, from a script calling
// SendTransactionToTest through the same host for the same rows one after another. Target: the page's rate at
// least 0.8 × the script's. Printed beside it: the same calls in a bare loop inside a page (no page UI), which
// separates what the page costs from what the browser's way to the host costs.
//
//   QV_HEADLESS=build/src/headless/quelvorin-headless node bench/upload_page_bench.mjs [runs]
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

// Smaller loads for a quick look: QV_BENCH_UPLOAD_ROWS, QV_BENCH_SEND_ROWS.
const UPLOAD_ROWS = Number(process.env.QV_BENCH_UPLOAD_ROWS ?? 100_000);
const SEND_ROWS = Number(process.env.QV_BENCH_SEND_ROWS ?? 5_000);
const FIELDS = 20;
const UPLOAD_TARGET = 1.5;
const SEND_TARGET = 0.8;
const RUNS = Number(process.argv[2] ?? 3);

const names = Array.from({ length: FIELDS }, (_, i) => `Field_${String(i + 1).padStart(2, '0')}`);
const DATA_SOURCE = {
  id: 42,
  name: 'Part_Add',
  description: 'bench',
  inputs: names.map((name) => ({ name, type: 'string', required: false, nullable: true })),
  outputs: [],
  columns: [],
};

function writeWorkbook(path, rows) {
  const script = `
import sys
from openpyxl import Workbook
book = Workbook(write_only=True)
sheet = book.create_sheet("Upload Template")
names = sys.argv[3].split(",")
sheet.append(names)
for i in range(1, int(sys.argv[2]) + 1):
    sheet.append(["R%d-%s" % (i, n[-2:]) for n in names])
book.save(sys.argv[1])
`;
  execFileSync('/usr/bin/python3', ['-c', script, path, String(rows), names.join(',')]);
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const mib = (bytes) => `${(bytes / 1048576).toFixed(0)} MiB`;

const folder = mkdtempSync(join(tmpdir(), 'qv-upload-bench-'));
const plex = await startFakePlex();
plex.handle('GET', '/api/datasources/search', () => ({ json: [DATA_SOURCE] }));
plex.handle('GET', '/api/datasources/42', () => ({ json: DATA_SOURCE }));
plex.handle('POST', '/api/datasources/42/execute', () => ({
  json: { outputs: { ResultCode: 1 }, transactionNo: 1, rows: [], errors: [] },
}));
const host = await startHost(plex.hostArgs());
const browser = await openBrowser();

try {
  const credentialId = await createCredential(host, 'Bench PCN');
  const credential = { id: credentialId, name: 'Bench PCN', api_type: 'Data Source' };
  const big = join(folder, 'big.xlsx');
  const small = join(folder, 'small.xlsx');
  console.log(`writing ${UPLOAD_ROWS} × ${FIELDS} and ${SEND_ROWS} × ${FIELDS} workbooks with openpyxl…`);
  writeWorkbook(big, UPLOAD_ROWS);
  writeWorkbook(small, SEND_ROWS);

  async function openPage() {
    const page = await browser.newPage();
    await page.goto(host.url);
    await chooseOption(page, 'credential-picker', 'Bench PCN');
    await chooseOption(page, 'data-source-picker', 'Part_Add');
    return page;
  }

  // --- Upload ---------------------------------------------------------------------------------------------
  const pageTimes = [];
  const floorTimes = [];
  const peaks = [];
  for (let run = 0; run < RUNS; run++) {
    const page = await openPage();
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('HeapProfiler.collectGarbage');
    let peak = 0;
    let sampling = true;
    const sampler = (async () => {
      while (sampling) {
        const usage = await cdp.send('Runtime.getHeapUsage').catch(() => null);
        if (usage) peak = Math.max(peak, usage.usedSize);
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    })();
    await host.queueDialog(big);
    const pageMs = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const start = performance.now();
          document.querySelector('.q-page-sticky button[aria-label="Upload File"]').click();
          const look = () => {
            const cell = document.querySelector('[data-test="data-rows-table"] tbody:not(.q-virtual-scroll__padding) td');
            // Painted: the row is in the document and a frame has been drawn since.
            if (cell) requestAnimationFrame(() => resolve(performance.now() - start));
            else requestAnimationFrame(look);
          };
          requestAnimationFrame(look);
        }),
    );
    sampling = false;
    await sampler;
    peaks.push(peak);
    pageTimes.push(pageMs);

    // The floor, in a fresh page so the loaded rows above do not weigh on it.
    await page.close();
    const bare = await browser.newPage();
    await bare.goto(host.url);
    await bare.locator('[data-test="page-title"]').waitFor({ state: 'attached' });
    await host.queueDialog(big);
    const floorMs = await bare.evaluate(
      async ({ credential, dataSource }) => {
        const start = performance.now();
        const response = await fetch('/call/ReadExcelFile', {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify([credential, { id: dataSource.id, name: dataSource.name }]),
        });
        const answer = JSON.parse(await response.text());
        if (!answer.ok || answer.result.length === 0) throw new Error(`ReadExcelFile: ${answer.error}`);
        return performance.now() - start;
      },
      { credential, dataSource: DATA_SOURCE },
    );
    floorTimes.push(floorMs);
    await bare.close();
    console.log(`upload run ${run + 1}: page ${pageMs.toFixed(0)} ms, floor ${floorMs.toFixed(0)} ms, peak heap ${mib(peak)}`);
  }
  const uploadRatio = median(pageTimes) / median(floorTimes);

  // --- Send -----------------------------------------------------------------------------------------------
  const pageRates = [];
  const scriptRates = [];
  // A second peer: the same calls in a bare loop inside a page, which tells the page's own cost apart from
  // the browser's way to the host.
  const inPageRates = [];
  for (let run = 0; run < RUNS; run++) {
    const page = await openPage();
    await host.queueDialog(small);
    await page.locator('.q-page-sticky button[aria-label="Upload File"]').click();
    await page.locator('[data-test="data-rows-table"]').waitFor();
    await page.locator('.q-radio', { hasText: 'Test' }).click();
    const pageMs = await timePageSend(page, SEND_ROWS);
    pageRates.push(SEND_ROWS / (pageMs / 1000));
    await page.close();

    await host.queueDialog(small);
    const rows = await host.call('ReadExcelFile', credential, { id: DATA_SOURCE.id, name: DATA_SOURCE.name });
    const dataSource = { id: DATA_SOURCE.id, name: DATA_SOURCE.name };
    const start = performance.now();
    for (const row of rows) {
      const result = await host.call('SendTransactionToTest', row, credential, dataSource);
      if (!result?.sent) throw new Error('the script send failed');
    }
    const scriptMs = performance.now() - start;
    scriptRates.push(rows.length / (scriptMs / 1000));

    const bare = await browser.newPage();
    await bare.goto(host.url);
    await bare.waitForFunction(() => typeof window.quelvorin?.call === 'function');
    const inPageMs = await bare.evaluate(
      async ({ rows, credential, dataSource }) => {
        const begin = performance.now();
        for (const row of rows) await window.quelvorin.call('SendTransactionToTest', row, credential, dataSource);
        return performance.now() - begin;
      },
      { rows, credential, dataSource },
    );
    inPageRates.push(rows.length / (inPageMs / 1000));
    await bare.close();
    console.log(
      `send run ${run + 1}: page ${pageRates.at(-1).toFixed(0)} rows/s, script ${scriptRates.at(-1).toFixed(0)} rows/s, ` +
        `bare loop in a page ${inPageRates.at(-1).toFixed(0)} rows/s`,
    );
  }
  const sendRatio = median(pageRates) / median(scriptRates);

  console.log('');
  console.log(
    `upload ${UPLOAD_ROWS} × ${FIELDS}: page ${median(pageTimes).toFixed(0)} ms to first rows painted, ` +
      `floor (fetch + JSON.parse) ${median(floorTimes).toFixed(0)} ms, ratio ${uploadRatio.toFixed(2)} ` +
      `(target ≤ ${UPLOAD_TARGET}) ${uploadRatio <= UPLOAD_TARGET ? 'OK' : 'MISSED'}; peak JS heap ${mib(Math.max(...peaks))}`,
  );
  console.log(
    `send ${SEND_ROWS} rows to Test: page ${median(pageRates).toFixed(0)} rows/s, script ${median(scriptRates).toFixed(0)} rows/s, ` +
      `ratio ${sendRatio.toFixed(2)} (target ≥ ${SEND_TARGET}) ${sendRatio >= SEND_TARGET ? 'OK' : 'MISSED'}; ` +
      `bare loop in a page ${median(inPageRates).toFixed(0)} rows/s, page / bare loop ` +
      `${(median(pageRates) / median(inPageRates)).toFixed(2)}`,
  );
} finally {
  await browser.close();
  await host.stop();
  await plex.stop();
  rmSync(folder, { recursive: true, force: true });
}
