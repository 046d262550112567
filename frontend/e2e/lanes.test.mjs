// Sending over several lanes through the real page, host and an HTTPS stand-in for Plex: rows in flight side
// by side, answers overtaking each other while the result table keeps row order, and Plex refusing rows for
// load without any row lost or sent twice.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { heldReply } from './fakePlex.mjs';
import { eventually, settles } from './harness.mjs';
import { countsOf, openLoadedUploadPage, startUploadWorld, tableCells, writeUploadWorkbook } from './uploadPage.mjs';

const PART_ADD = {
  id: 42,
  name: 'Part_Add',
  description: 'Adds a part',
  inputs: [{ name: 'Part_No', type: 'string', required: true, nullable: false }],
  outputs: [{ name: 'ResultCode', type: 'int', required: false, nullable: true }],
  columns: [],
};
const ROWS = 12;
const TOOLTIP =
  'Sends several rows at once. Use only when the rows do not depend on each other: they may reach Plex in another order.';

const partOf = (record) => JSON.parse(record.body).Part_No;

describe('lanes on the upload page', () => {
  let world;
  let workbook;
  /** How the stand-in answers one part number; every other part answers ResultCode 1 at once. */
  const special = new Map();
  let inFlight = 0;
  let mostInFlight = 0;

  before(async () => {
    world = await startUploadWorld([PART_ADD], async (record) => {
      inFlight++;
      mostInFlight = Math.max(mostInFlight, inFlight);
      try {
        const part = partOf(record);
        const answer = special.get(part);
        return (await answer?.(record)) ?? { json: { outputs: { ResultCode: 1, Part: part }, rows: [], errors: [] } };
      } finally {
        inFlight--;
      }
    });
    workbook = join(world.folder, 'twelve.xlsx');
    writeUploadWorkbook(workbook, ['Part_No'], Array.from({ length: ROWS }, (_, i) => [`P-${i + 1}`]));
  });

  after(async () => {
    await world?.stop();
  });

  async function loadedPage(lanes) {
    const page = await openLoadedUploadPage(world, workbook);
    await page.locator('.q-radio', { hasText: 'Test' }).click();
    const choice = page.locator('[data-test="lanes"]');
    await choice.hover();
    await page.locator('.q-tooltip', { hasText: TOOLTIP }).waitFor();
    await choice.click();
    await page.locator('.q-menu .q-item', { hasText: String(lanes) }).first().click();
    // The choice's mark sits on the select's focus target, whose value is the choice.
    await eventually(`${lanes} lanes chosen`, async () => (await choice.inputValue()) === String(lanes));
    return page;
  }

  const executes = () => world.plex.requests.filter((r) => r.method === 'POST');

  it('keeps four rows in flight and lists the results in row order while the answers come out of order', async () => {
    const held = [1, 2, 3, 4].map(() => heldReply());
    held.forEach((reply, i) => special.set(`P-${i + 1}`, reply.answer));
    mostInFlight = 0;
    const before = executes().length;
    const page = await loadedPage(4);
    await page.getByRole('button', { name: 'Send', exact: true }).click();

    // Four rows wait at once; when rows 3 and 4 answer, their lanes go on through the rows after them.
    await Promise.all(held.map((reply) => reply.arrival));
    const answer = (part, code) => ({ json: { outputs: { ResultCode: code, Part: part }, rows: [], errors: [] } });
    held[3].release(answer('P-4', 1));
    held[2].release(answer('P-3', 1));
    await eventually('rows 3 to 12 answered', async () => (await countsOf(page)).join() === `${ROWS},${ROWS - 2},0`);
    held[1].release(answer('P-2', 0));
    held[0].release(answer('P-1', 1));
    await eventually('every row answered', async () => (await countsOf(page)).join() === `${ROWS},${ROWS - 1},1`);
    assert.equal(mostInFlight, 4);
    special.clear();

    const results = page.locator('[data-test="result-table"]');
    await eventually('the send to end', async () => (await page.getByRole('button', { name: 'Cancel' }).count()) === 0);
    // The last answers may reach the table a moment after the send ends.
    await settles(async () => {
      const cells = await tableCells(results);
      const header = await results.locator('thead th').allInnerTexts();
      const part = header.indexOf('Part_No');
      assert.deepEqual(
        cells.map((row) => row[part]),
        Array.from({ length: ROWS }, (_, i) => `P-${i + 1}`),
      );
    });
    const sent = executes().slice(before).map(partOf);
    assert.equal(sent.length, ROWS);
    assert.equal(new Set(sent).size, ROWS);
    assert.deepEqual(page.problems, []);
    await page.close();
  });

  it('rows Plex refuses for load (429 with Retry-After) are answered once each, none lost', async () => {
    const refusedOnce = new Set();
    for (const part of ['P-3', 'P-4', 'P-5', 'P-6']) {
      special.set(part, () => {
        if (refusedOnce.has(part)) return undefined;
        refusedOnce.add(part);
        return { status: 429, headers: { 'Retry-After': '1' }, json: { errors: ['Too many requests'] } };
      });
    }
    const before = executes().length;
    const page = await loadedPage(8);
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await eventually('every row answered', async () => (await countsOf(page)).join() === `${ROWS},${ROWS},0`, 30_000);
    special.clear();

    const sent = executes().slice(before).map(partOf);
    // Each refused row went again after its wait, and only those.
    assert.equal(sent.length, ROWS + 4);
    for (let i = 1; i <= ROWS; i++) {
      assert.equal(sent.filter((p) => p === `P-${i}`).length, i >= 3 && i <= 6 ? 2 : 1, `P-${i}`);
    }
    assert.deepEqual(page.problems, []);
    await page.close();
  });
});
