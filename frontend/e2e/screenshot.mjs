// Saves screenshots for looking at: the shell with the drawer open, the not-found page, and every page with
// something on it (the upload page's and the custom fields page's results, a run opened in Run History, the
// record pages), each at the window's smallest size (800×600) and at 1280×800, plus the upload page while a
// send waits for Plex's answer.
//   QV_HEADLESS=<quelvorin-headless> node e2e/screenshot.mjs <folder outside the repository>
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { heldReply } from './fakePlex.mjs';
import { eventually } from './harness.mjs';
import { chooseOption, startUploadWorld, writeUploadWorkbook } from './uploadPage.mjs';

const folder = process.argv[2];
if (!folder || !process.env.QV_HEADLESS) {
  console.error('usage: QV_HEADLESS=<quelvorin-headless> node e2e/screenshot.mjs <folder>');
  process.exit(2);
}
mkdirSync(folder, { recursive: true });

const SIZES = [
  { width: 800, height: 600 },
  { width: 1280, height: 800 },
];
const field = (name, type = 'string') => ({ name, type, required: true, nullable: false });
const PART_ADD = {
  id: 42,
  name: 'Part_Add',
  description: 'Adds a part',
  inputs: [field('Part_No'), field('Part_Description'), field('Qty', 'int')],
  outputs: [field('ResultCode', 'int')],
  columns: [],
};
const CONNECT = '/platform/custom-fields/v1';
const GADGET = {
  standardObjectName: 'gadget',
  standardObjectLabel: 'Gadget',
  tableName: 'gadgets',
  recordIdentifiers: { keyCount: 1, keys: [{ IdentityName: 'GadgetNo', IdentityType: 'INT' }] },
};
const GADGET_FIELDS = [
  {
    standardObjectName: 'gadget', fieldTypeName: 'String', fieldName: 'Colour', fieldLabel: 'Colour',
    description: 'Paint colour', constraints: { unique: false, required: true, allowedValues: ['Red', 'Blue'], maximumLength: 12 },
  },
];

/** Plex's answer by part number: most succeed; P-3 is refused with a message. A held reply answers P-9. */
let held = null;
function execute(record) {
  const part = JSON.parse(record.body).Part_No;
  if (part === 'P-9' && held) return held.answer(record);
  if (part === 'P-3') return { json: { outputs: { ResultCode: 0, Message: 'Part type unknown for this plant' }, transactionNo: 3, rows: [], errors: [] } };
  return { json: { outputs: { ResultCode: 1, Part_Key: 500 + part.length }, transactionNo: 1, rows: [], errors: [] } };
}

const world = await startUploadWorld([PART_ADD], execute);
const { host, plex } = world;
plex.handle('GET', `${CONNECT}/standard-objects`, () => ({ json: [GADGET] }));
plex.handle('GET', `${CONNECT}/field-definitions`, () => ({ json: GADGET_FIELDS }));
plex.handle('POST', `${CONNECT}/field-values/search`, () => ({ json: [] }));
plex.handle('POST', `${CONNECT}/field-values/save`, (record) =>
  JSON.parse(record.body)[0]?.customFields?.Colour === 'Mauve'
    ? { status: 400, json: { code: 'VALIDATION', message: 'Colour refused', errors: [{ code: 'E1', message: 'not an allowed value' }] } }
    : { json: {} },
);
await host.call('CreateCredential', { id: null, name: 'Connect PCN', api_key: 'k', api_type: 'API' });

const parts = join(world.folder, 'parts.xlsx');
const partRows = Array.from({ length: 40 }, (_, i) => [`P-${i + 1}`, `Bracket, zinc plated, ${20 + i} mm`, i + 1]);
writeUploadWorkbook(parts, ['Part_No', 'Part_Description', 'Qty'], partRows);
const slow = join(world.folder, 'slow.xlsx');
writeUploadWorkbook(slow, ['Part_No', 'Part_Description', 'Qty'], [['P-1', 'First', 1], ['P-9', 'Held', 2], ['P-2', 'After', 3]]);
const gadgets = join(world.folder, 'gadgets.xlsx');
await host.queueDialog(gadgets);
await host.call('CreateCustomFieldsTemplateExcelFile', GADGET, GADGET_FIELDS);
execFileSync('/usr/bin/python3', [
  '-c',
  `
import sys, openpyxl
book = openpyxl.load_workbook(sys.argv[1])
sheet = book["Upload Template"]
sheet.delete_rows(2, sheet.max_row)
for row in [[101, "Red"], [102, "Mauve"], [103, "Blue"]]:
    sheet.append(row)
book.save(sys.argv[1])
`,
  gadgets,
]);

const fab = (page, name) => page.locator(`.q-page-sticky button[aria-label="${name}"]`);

async function shoot(page, name) {
  // A pointer left over a button would show its tooltip over what the shot is for.
  await page.mouse.move(0, page.viewportSize().height - 1);
  await page.evaluate(() => document.fonts.ready);
  // Spinners turn for ever: only the animations that end are waited for.
  await eventually('every transition to end', () =>
    page.evaluate(() =>
      document
        .getAnimations()
        .every((animation) => animation.playState !== 'running' || animation.effect?.getTiming().iterations === Infinity),
    ),
  );
  await page.screenshot({ path: join(folder, `${name}.png`) });
}

/** The upload page with Part_Add chosen, `workbook` loaded and Test chosen. */
async function loadedUploadPage(page, workbook) {
  await page.goto(host.url);
  await chooseOption(page, 'credential-picker', 'PCN Seven');
  await chooseOption(page, 'data-source-picker', 'Part_Add');
  await host.queueDialog(workbook);
  await fab(page, 'Upload File').click();
  await page.locator('[data-test="data-rows-table"]').waitFor();
  await page.locator('.q-radio', { hasText: 'Test' }).click();
}

try {
  const page = await world.browser.newPage();
  for (const size of SIZES) {
    await page.setViewportSize(size);
    const at = `${size.width}x${size.height}`;

    await loadedUploadPage(page, parts);
    await shoot(page, `upload-input-${at}`);
    // Scrolled half a row into the table: nothing of the rows may show above or through its header.
    await page.locator('[data-test="data-rows-table"]').evaluate((table) => table.scrollBy(0, 250));
    await shoot(page, `upload-input-scrolled-${at}`);
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await page.locator('[data-test="result-table"]').waitFor();
    await eventually('the run to be closed', () => page.answers.count('CloseRun') > 0);
    await shoot(page, `upload-results-${at}`);

    held = heldReply();
    await loadedUploadPage(page, slow);
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await held.arrival;
    await shoot(page, `upload-sending-${at}`);
    held.release({ json: { outputs: { ResultCode: 1 }, transactionNo: 9, rows: [], errors: [] } });
    await page.locator('[data-test="result-table"]').waitFor();
    held = null;

    await page.goto(host.at('/CustomFields'));
    await chooseOption(page, 'credential-picker', 'Connect PCN');
    await chooseOption(page, 'object-picker', 'gadget');
    await page.locator('.q-tab', { hasText: 'Template' }).waitFor();
    await shoot(page, `custom-fields-template-${at}`);
    await host.queueDialog(gadgets);
    await page.getByRole('button', { name: 'Upload File', exact: true }).click();
    await page.locator('[data-test="data-rows-table"]').waitFor();
    await page.locator('.q-radio', { hasText: 'Test' }).click();
    await page.getByRole('button', { name: 'Send Data' }).click();
    await page.locator('.qv-result-table').waitFor();
    await shoot(page, `custom-fields-results-${at}`);

    await page.goto(host.at('/History'));
    await page.locator('[data-test="results-title"]').waitFor();
    await page.locator('.qv-results-card tbody tr').first().waitFor();
    await shoot(page, `history-${at}`);
    await page.locator('.qv-results-card tbody tr').first().getByRole('button', { name: 'Open Run' }).click();
    await page.locator('[data-test="run-detail"] [data-test="result-table"]').waitFor();
    await shoot(page, `history-run-${at}`);

    for (const [name, route] of [['credentials', '/Credentials'], ['routines', '/Routines']]) {
      await page.goto(host.at(route));
      await page.locator('[data-test="page-title"]').waitFor();
      await shoot(page, `${name}-${at}`);
    }
  }

  await page.setViewportSize(SIZES[1]);
  await page.goto(host.url);
  await page.locator('[data-test="page-title"]').waitFor();
  await page.locator('[data-test="menu"]').click();
  await eventually('the drawer to open', () =>
    page.evaluate(() => document.querySelector('.q-drawer').getBoundingClientRect().left >= 0),
  );
  await shoot(page, 'drawer-open');
  await page.goto(host.at('/no/such/page'));
  await page.locator('[data-test="not-found"]').waitFor();
  await shoot(page, 'not-found');
  console.log(`screenshots in ${folder}`);
} finally {
  await world.stop();
}
