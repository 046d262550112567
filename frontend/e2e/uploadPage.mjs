// Steps shared by the end-to-end tests of the upload page: a stored credential with its catalogue, pickers,
// the counts on screen, and workbooks filled and read with openpyxl.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startFakePlex } from './fakePlex.mjs';
import { openBrowser, startHost } from './harness.mjs';

/** Debian's python3-openpyxl belongs to this interpreter, whatever python3 comes first on PATH. */
const PYTHON = '/usr/bin/python3';

/** Stores a "Data Source" credential and fills its catalogue from the stand-in; resolves with its key. */
// A field of a data source's description, and the data source most walks of the upload page load into.
export const field = (name, type = 'string') => ({ name, type, required: true, nullable: false });
export const PART_ADD = {
  id: 42,
  name: 'Part_Add',
  description: 'Adds a part',
  inputs: [field('Part_No'), field('Qty', 'int')],
  outputs: [field('ResultCode', 'int')],
  columns: [],
};

export async function createCredential(host, name) {
  const credential = { id: null, name, colo_name: '', user_name: 'planner', password: 'secret', api_type: 'Data Source' };
  const id = await host.call('CreateCredential', credential);
  await host.call('SyncMetaForCredential', { ...credential, id });
  return id;
}

/** Opens the picker marked `dataTest` and chooses the option reading `label`. */
export async function chooseOption(page, dataTest, label) {
  await page.locator(`[data-test="${dataTest}"]`).click();
  await page.locator('.q-menu .q-item', { hasText: label }).first().click();
  await page.locator('.qv-selection-box', { hasText: label }).waitFor();
}

/** Records, Success and Errors of the Transaction Summary inside `scope`. */
export async function countsOf(scope) {
  const read = (name) => scope.locator(`input[data-test="${name}"]`).inputValue();
  return [Number(await read('records')), Number(await read('success')), Number(await read('errors'))];
}

/** The body cells of a table, row by row, as shown (rows the virtual scroll only pads with are left out). */
export function tableCells(table) {
  return table.evaluate((element) =>
    [...element.querySelectorAll('tbody:not(.q-virtual-scroll__padding) tr')]
      .filter((tr) => tr.querySelector('td'))
      .map((tr) => [...tr.querySelectorAll('td')].map((td) => td.innerText)),
  );
}

export async function visibleTabs(page) {
  return (await page.locator('.q-tabs .q-tab .q-tab__label').allInnerTexts()).map((text) => text.trim());
}

/**
 * Fills a saved template as a planner does: the three description rows removed, data from row 2 on, so the
 * rows are numbered 1, 2, 3 when read back.
 */
/** A new upload page of `world` with PCN Seven and `sourceName` chosen and `workbook` loaded through the dialog. */
export async function openLoadedUploadPage(world, workbook, sourceName = 'Part_Add') {
  const page = await world.browser.newPage();
  await page.goto(world.host.url);
  await chooseOption(page, 'credential-picker', 'PCN Seven');
  await chooseOption(page, 'data-source-picker', sourceName);
  await world.host.queueDialog(workbook);
  await page.locator('.q-page-sticky button[aria-label="Upload File"]').click();
  await page.locator('[data-test="data-rows-table"]').waitFor();
  return page;
}

export function fillTemplate(template, target, rows) {
  const script = `
import json, sys, openpyxl
book = openpyxl.load_workbook(sys.argv[1])
sheet = book["Upload Template"]
sheet.delete_rows(2, 3)
for row in json.loads(sys.argv[3]):
    sheet.append(row)
book.save(sys.argv[2])
`;
  execFileSync(PYTHON, ['-c', script, template, target, JSON.stringify(rows)]);
}

/** Adds `rows` under a saved template's own description rows, as a planner who keeps them does. */
export function appendToTemplate(template, target, rows) {
  const script = `
import json, sys, openpyxl
book = openpyxl.load_workbook(sys.argv[1])
sheet = book["Upload Template"]
for row in json.loads(sys.argv[3]):
    sheet.append(row)
book.save(sys.argv[2])
`;
  execFileSync(PYTHON, ['-c', script, template, target, JSON.stringify(rows)]);
}

/** Writes a one-sheet upload workbook with the given header and rows. */
export function writeUploadWorkbook(target, header, rows) {
  const script = `
import json, sys, openpyxl
book = openpyxl.Workbook()
sheet = book.active
sheet.title = "Upload Template"
for row in json.loads(sys.argv[2]):
    sheet.append(row)
book.save(sys.argv[1])
`;
  execFileSync(PYTHON, ['-c', script, target, JSON.stringify([header, ...rows])]);
}

/** The cell values of a sheet, row by row (numbers as numbers, booleans as booleans). */
export function readWorkbook(path, sheetName) {
  const script = `
import json, sys, openpyxl
sheet = openpyxl.load_workbook(sys.argv[1])[sys.argv[2]]
print(json.dumps([list(row) for row in sheet.iter_rows(values_only=True)]))
`;
  return JSON.parse(execFileSync(PYTHON, ['-c', script, path, sheetName], { encoding: 'utf8' }));
}

/**
 * The stand-in answering the catalogue and descriptions of `sources` and executing them by `execute`, the host
 * pointed at it with the credential "PCN Seven", a browser and a scratch folder; `stop()` ends them all.
 */
export async function startUploadWorld(sources, execute) {
  const world = { folder: mkdtempSync(join(tmpdir(), 'qv-e2e-upload-world-')) };
  world.plex = await startFakePlex();
  world.plex.handle('GET', '/api/datasources/search', () => ({ json: sources }));
  for (const source of sources) world.plex.handle('GET', `/api/datasources/${source.id}`, () => ({ json: source }));
  world.plex.handle('POST', /^\/api\/datasources\/\d+\/execute$/, execute);
  world.host = await startHost(world.plex.hostArgs());
  await createCredential(world.host, 'PCN Seven');
  world.browser = await openBrowser();
  world.stop = async () => {
    await world.browser?.close();
    await world.host?.stop();
    await world.plex?.stop();
    rmSync(world.folder, { recursive: true, force: true });
  };
  return world;
}
