// The results table of the upload page as a planner reads it, against the real host and an HTTPS stand-in for
// Plex: each row's outcome first, error rows tinted, a filter by outcome with its counts, Plex's errors as
// their messages, a long value on one line with the whole in a tooltip, and nothing covered by the floating
// buttons or showing through the sticky header.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { PATIENCE_MS, eventually, settles } from './harness.mjs';
import { countsOf, openLoadedUploadPage, startUploadWorld, tableCells, writeUploadWorkbook } from './uploadPage.mjs';

const field = (name, type = 'string') => ({ name, type, required: true, nullable: false });
const PART_ADD = {
  id: 42,
  name: 'Part_Add',
  description: 'Adds a part',
  inputs: [field('Part_No'), field('Note')],
  outputs: [field('ResultCode', 'int')],
  columns: [],
};
// Enough rows that the table reaches the floating buttons at 800×600.
const ROWS = 24;
/** The one row Plex refuses, naming the field. */
const REFUSED = 'P-7';
const LONG_NOTE = `Deliver to the north dock only; ${'call the shift lead before unloading, '.repeat(6)}end.`;

const partOf = (record) => JSON.parse(record.body).Part_No;

describe('the results table', () => {
  let world;
  let workbook;

  before(async () => {
    // From the second row on, Plex names a dock: its column comes last, filled down to the table's end.
    world = await startUploadWorld([PART_ADD], (record) => {
      const part = partOf(record);
      if (part === REFUSED) return { status: 400, json: { errors: [{ code: 17, field: 'Part_No', message: 'already exists' }] } };
      const outputs = part === 'P-1' ? { ResultCode: 1 } : { ResultCode: 1, Dock: `North dock ${part}` };
      return { json: { outputs, rows: [], errors: [] } };
    });
    workbook = join(world.folder, 'parts.xlsx');
    const rows = Array.from({ length: ROWS }, (_, i) => [`P-${i + 1}`, i === 0 ? LONG_NOTE : `note ${i + 1}`]);
    writeUploadWorkbook(workbook, ['Part_No', 'Note'], rows);
  });

  after(async () => {
    await world?.stop();
  });

  /** The upload page after all rows went to Test. */
  async function sentPage(viewport) {
    const page = await openLoadedUploadPage(world, workbook);
    if (viewport) await page.setViewportSize(viewport);
    await page.locator('.q-radio', { hasText: 'Test' }).click();
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    // A send of many rows one by one takes a while on a busy or throttled machine.
    await eventually('every row sent', async () => (await countsOf(page)).join() === `${ROWS},${ROWS - 1},1`, 3 * PATIENCE_MS);
    const table = page.locator('[data-test="result-table"]');
    await table.waitFor();
    return { page, table };
  }

  const filterButtons = (page) =>
    page.locator('[data-test="result-filter"] button').allInnerTexts().then((texts) => texts.map((text) => text.replace(/\s+/g, ' ').trim()));

  it('tints the error row, shows its message, and lists it alone under "Errors" with the counts', async () => {
    const { page, table } = await sentPage();
    await settles(async () => {
      assert.deepEqual(await filterButtons(page), [`All ${ROWS}`, 'Errors 1', `Success ${ROWS - 1}`, 'Skipped 0']);
      assert.deepEqual((await table.locator('thead th').allInnerTexts()).slice(0, 5), ['Outcome', 'Row', 'row_id', 'Part_No', 'Note']);
    });
    const refused = table.locator('tbody tr', { hasText: REFUSED }).first();
    await refused.waitFor();
    const background = (row) => row.locator('td').nth(3).evaluate((td) => getComputedStyle(td).backgroundColor);
    await settles(async () => {
      const header = await table.locator('thead th').allInnerTexts();
      const cells = await refused.locator('td').allInnerTexts();
      assert.equal(cells[0], 'Error');
      assert.equal(cells[header.indexOf('errors')], 'Part_No: already exists');
      assert.equal(await background(refused), 'rgb(255, 235, 238)');
      assert.notEqual(await background(table.locator('tbody tr', { hasText: 'P-1' }).first()), 'rgb(255, 235, 238)');
    });

    await page.locator('[data-test="result-filter-Error"]').click();
    await settles(async () => {
      assert.equal(await page.locator('[data-test="result-filter-Error"]').getAttribute('aria-pressed'), 'true');
      assert.deepEqual((await tableCells(table)).map((row) => row.slice(0, 4)), [['Error', '8', '7', REFUSED]]);
    });
    await page.locator('[data-test="result-filter-Success"]').click();
    await settles(async () => {
      const shown = await tableCells(table);
      assert.ok(shown.length > 0 && shown.every((row) => row[0] === 'Success'), `only successes: ${shown.map((row) => row[0])}`);
    });
    await page.locator('[data-test="result-filter-All"]').click();
    await settles(async () => assert.equal((await tableCells(table))[0][3], 'P-1'));
    assert.deepEqual(page.problems, []);
    await page.close();
  });

  it('keeps a long value on one line, whole in the tooltip of the hovered cell', async () => {
    const { page, table } = await sentPage();
    const note = table.locator('tbody tr', { hasText: 'P-1' }).first().locator('td').nth(4);
    await note.waitFor();
    const shape = await note.evaluate((td) => {
      const text = td.querySelector('.qv-cell-text');
      return { cut: text.scrollWidth > text.clientWidth, height: td.getBoundingClientRect().height };
    });
    assert.ok(shape.cut, 'the long note is cut short');
    assert.ok(shape.height <= 40, `one line high, not ${shape.height}px`);
    await note.hover();
    const tooltip = page.locator('[data-test="cell-tooltip"]');
    await tooltip.waitFor();
    await settles(async () => assert.equal((await tooltip.innerText()).trim(), LONG_NOTE));
    // One tooltip for the table, whichever cell is hovered.
    await table.locator('tbody tr', { hasText: 'P-1' }).first().locator('td').nth(2).hover();
    await note.hover();
    await settles(async () => assert.equal((await tooltip.innerText()).trim(), LONG_NOTE));
    assert.equal(await page.locator('.qv-cell-tooltip').count(), 1);
    await page.mouse.move(0, 0);
    await tooltip.waitFor({ state: 'detached' });
    // Scrolling moves other rows under the pointer: the tooltip goes.
    await note.hover();
    await tooltip.waitFor();
    await table.evaluate((element) => element.scrollBy(0, 64));
    await tooltip.waitFor({ state: 'detached' });
    assert.deepEqual(page.problems, []);
    await page.close();
  });

  it('at 800×600 the floating buttons cover no cell of the last column, and scrolled rows stay under the header', async () => {
    const { page, table } = await sentPage({ width: 800, height: 600 });
    const scroller = await table.elementHandle();
    // Down to the end and across to the last column: there the buttons stand over the table's corner.
    await scroller.evaluate((element) => {
      element.scrollTop = element.scrollHeight;
      element.scrollLeft = element.scrollWidth;
    });
    await eventually('the last rows to be rendered', async () => (await tableCells(table)).some((row) => row.includes(`P-${ROWS}`)));
    const overlaps = await page.evaluate(() => {
      const buttons = [...document.querySelectorAll('.q-page-sticky button')].map((button) => button.getBoundingClientRect());
      const cells = [...document.querySelectorAll('[data-test="result-table"] tr > :last-child')];
      const meets = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
      return {
        buttons: buttons.length,
        checked: cells.filter((cell) => cell.innerText.trim() !== '').length,
        covered: cells
          .map((cell) => {
            const range = document.createRange();
            range.selectNodeContents(cell);
            return { text: cell.innerText, box: range.getBoundingClientRect() };
          })
          .filter(({ text, box }) => text.trim() !== '' && buttons.some((button) => meets(button, box)))
          .map(({ text }) => text),
      };
    });
    // Scrolled across, each row's outcome stays at the table's left.
    const atLeft = await table.evaluate((element) => {
      const view = element.getBoundingClientRect();
      const head = element.querySelector('thead th').getBoundingClientRect();
      // The rows in sight, below the header (the virtual scroll renders a few out of sight too).
      const inSight = [...element.querySelectorAll('tbody.q-virtual-scroll__content tr')]
        .map((tr) => tr.getBoundingClientRect())
        .filter((box) => box.top >= head.bottom && box.bottom <= view.bottom);
      return inSight.slice(0, 3).map((box) => document.elementFromPoint(view.left + 10, box.top + box.height / 2)?.closest('td')?.innerText);
    });
    assert.deepEqual(atLeft, ['Success', 'Success', 'Success']);
    assert.ok(overlaps.buttons > 0, 'the page shows its floating buttons');
    assert.ok(overlaps.checked > 5, `the last column's cells in view: ${overlaps.checked}`);
    assert.deepEqual(overlaps.covered, []);

    // Scrolled part way, what is seen at the table's top edge and across the header is the header itself.
    await scroller.evaluate((element) => {
      element.scrollTop = 200;
      element.scrollLeft = 0;
    });
    const seen = await table.evaluate((element) => {
      const head = element.querySelector('thead th').getBoundingClientRect();
      const top = element.getBoundingClientRect().top;
      return [top + 1, head.top + head.height / 2, head.bottom - 1].map((y) => {
        const hit = document.elementFromPoint(head.left + 10, y);
        return hit?.closest('thead') ? 'header' : hit?.closest('tbody') ? 'row' : hit?.tagName;
      });
    });
    assert.deepEqual(seen, ['header', 'header', 'header']);
    assert.deepEqual(page.problems, []);
    await page.close();
  });
});
