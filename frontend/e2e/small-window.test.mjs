// The send pages at the window's smallest size, 800×600: a running send's progress in view without scrolling,
// nothing in the options cards cut short, saves that say where they went, and a page's notices gone with it.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { heldReply } from './fakePlex.mjs';
import { eventually, settles } from './harness.mjs';
import { chooseOption, PART_ADD, startUploadWorld, writeUploadWorkbook } from './uploadPage.mjs';

const SMALLEST = { width: 800, height: 600 };
const CONNECT = '/platform/custom-fields/v1';
const GADGET = { standardObjectName: 'gadget', recordIdentifiers: { keyCount: 1, keys: [{ IdentityName: 'GadgetNo', IdentityType: 'INT' }] } };
const GADGET_FIELDS = [
  { standardObjectName: 'gadget', fieldTypeName: 'String', fieldName: 'Colour', description: '', constraints: { required: true } },
];

/** The texts of the options card, each whole: a label cut with an ellipsis is wider inside than it shows. */
function cutTexts(page) {
  return page.locator('.qv-options-card').evaluate((card) => {
    const selectors = [
      '.q-field__label', '.q-field__native', '.qv-group__legend', '.q-radio__label', '.q-checkbox__label',
      '.q-btn__content', '.q-chip__content', '.qv-selection-box__caption', '.qv-selection-box__label',
      '.qv-options-card__title', '.text-caption',
    ];
    return [...card.querySelectorAll(selectors.join(','))]
      .filter((element) => element.getClientRects().length > 0)
      .filter((element) => element.scrollWidth > element.clientWidth + 1 || element.getBoundingClientRect().right > card.getBoundingClientRect().right)
      .map((element) => `${element.className}: "${element.textContent.trim()}" (${element.scrollWidth} > ${element.clientWidth})`);
  });
}

/** True when the whole of `locator` lies inside the viewport. */
async function inViewport(page, locator) {
  const box = await locator.boundingBox();
  const { width, height } = page.viewportSize();
  return box !== null && box.y >= 0 && box.x >= 0 && box.y + box.height <= height && box.x + box.width <= width;
}

describe('the send pages at 800×600', () => {
  let world;
  let rows;
  let bad;
  const held = new Map();

  before(async () => {
    world = await startUploadWorld([PART_ADD], (record) => {
      const part = JSON.parse(record.body).Part_No;
      if (held.has(part)) return held.get(part).answer(record);
      return { json: { outputs: { ResultCode: part === 'P-3' ? 0 : 1 }, transactionNo: 1, rows: [], errors: [] } };
    });
    world.plex.handle('GET', `${CONNECT}/standard-objects`, () => ({ json: [GADGET] }));
    world.plex.handle('GET', `${CONNECT}/field-definitions`, () => ({ json: GADGET_FIELDS }));
    await world.host.call('CreateCredential', { id: null, name: 'Connect PCN', api_key: 'k', api_type: 'API' });
    rows = join(world.folder, 'rows.xlsx');
    writeUploadWorkbook(rows, ['Part_No', 'Qty'], Array.from({ length: 30 }, (_, i) => [`P-${i + 1}`, i]));
    bad = join(world.folder, 'no-such-workbook.xlsx');
  });

  after(async () => {
    await world?.stop();
  });

  async function loadedUploadPage() {
    const page = await world.browser.newPage();
    await page.setViewportSize(SMALLEST);
    await page.goto(world.host.url);
    await chooseOption(page, 'credential-picker', 'PCN Seven');
    await chooseOption(page, 'data-source-picker', 'Part_Add');
    await world.host.queueDialog(rows);
    await page.locator('.q-page-sticky button[aria-label="Upload File"]').click();
    await page.locator('[data-test="data-rows-table"]').waitFor();
    await page.locator('.q-radio', { hasText: 'Test' }).click();
    return page;
  }

  it("shows the running send's counts and progress without scrolling, also after the page is scrolled", async () => {
    const reply = heldReply();
    held.set('P-5', reply);
    const page = await loadedUploadPage();
    const released = () => {
      held.delete('P-5');
      reply.release({ json: { outputs: { ResultCode: 1 }, transactionNo: 1, rows: [], errors: [] } });
    };
    try {
      await page.getByRole('button', { name: 'Send', exact: true }).click();
      await reply.arrival;
      await showsProgress(page);
    } finally {
      released();
    }
    await page.locator('[data-test="result-table"]').waitFor();
    assert.equal(await page.locator('[data-test="send-strip"]').count(), 0, 'the strip goes with the send');
    await page.close();
  });

  async function showsProgress(page) {
    const strip = page.locator('[data-test="send-strip"]');
    await settles(async () => {
      assert.equal(await page.locator('[data-test="send-strip-counts"]').innerText(), 'Sending: 4 of 30 rows · 3 succeeded · 1 failed');
      assert.equal(await inViewport(page, strip), true, 'the strip lies in the window');
      assert.equal(await inViewport(page, page.locator('[data-test="send-strip-bar"]')), true);
    });
    assert.equal(await page.evaluate(() => window.scrollY), 0, 'nothing had to scroll');
    // The options card runs below the fold: scrolled to its end, the strip stays in view under the header.
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
    await eventually('the page to scroll', () => page.evaluate(() => window.scrollY > 0));
    await settles(async () => assert.equal(await inViewport(page, strip), true, 'the strip stays in the window when scrolled'));
    const header = await page.locator('.q-header').boundingBox();
    assert.ok((await strip.boundingBox()).y >= header.y + header.height, 'the strip is not under the header');
  }

  it('cuts nothing in either options card, with rows loaded and Production chosen', async () => {
    const upload = await loadedUploadPage();
    await upload.locator('.q-radio', { hasText: 'Production' }).click();
    await upload.locator('[data-test="production-band"]').waitFor();
    await settles(async () => assert.deepEqual(await cutTexts(upload), []));
    await upload.close();

    const fields = await world.browser.newPage();
    await fields.setViewportSize(SMALLEST);
    await fields.goto(world.host.at('/CustomFields'));
    await chooseOption(fields, 'credential-picker', 'Connect PCN');
    await chooseOption(fields, 'object-picker', 'gadget');
    await fields.locator('.q-radio', { hasText: 'Production' }).click();
    await fields.locator('[data-test="targeted-chip"]').waitFor();
    await settles(async () => assert.deepEqual(await cutTexts(fields), []));
    // Both cards: the same place and width.
    const cardBox = (page) => page.locator('.qv-options-card').boundingBox();
    const again = await loadedUploadPage();
    const [a, b] = [await cardBox(again), await cardBox(fields)];
    assert.deepEqual([a.x, a.y, a.width], [b.x, b.y, b.width]);
    await again.close();
    await fields.close();
  });

  it('says where the results were saved, and takes a failure off the screen when the user moves on', async () => {
    const page = await loadedUploadPage();
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await page.locator('[data-test="result-table"]').waitFor();
    const saved = join(world.folder, 'Quelvorin Result.xlsx');
    await world.host.queueDialog(saved);
    await page.locator('.q-page-sticky button[aria-label="Download"]').click();
    const notice = page.locator('.q-notification', { hasText: 'Saved to' });
    await settles(async () => assert.equal(await notice.locator('.q-notification__message').innerText(), `Saved to ${saved}`));
    assert.ok(existsSync(saved));
    // The headless host cannot show folders: the notice does not offer it.
    assert.equal(await notice.getByRole('button', { name: 'Open folder' }).count(), 0);

    await world.host.queueDialog(bad);
    await page.locator('.q-page-sticky button[aria-label="Upload File"]').click();
    const failure = page.locator('.q-notification', { hasText: 'Please ensure the excel file has a tab called "Upload Template"' });
    await failure.waitFor();
    const shownAt = Date.now();
    await page.locator('[data-test="menu"]').click();
    await page.locator('.q-drawer .q-item', { hasText: 'Web Service Credentials' }).click();
    await page.locator('[data-test="page-title"]', { hasText: 'Web Service Credentials' }).waitFor();
    // By the time the next page shows, the notice is leaving (or gone); left alone it would stay its 5 seconds.
    const leaving = await page.evaluate(() => {
      const notice = [...document.querySelectorAll('.q-notification')].find((element) => element.textContent.includes('Upload Template'));
      return notice === undefined || /-leave-/.test(notice.className);
    });
    if (Date.now() - shownAt < 4000) assert.equal(leaving, true, 'the failure notice leaves with its page');
    await failure.waitFor({ state: 'detached' });
    await page.close();
  });

  it("says where Run History's workbooks were saved", async () => {
    const page = await loadedUploadPage();
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await page.locator('[data-test="result-table"]').waitFor();
    await eventually('the run to be closed', () => page.answers.count('CloseRun') === 1);
    await page.goto(world.host.at('/History'));
    await page.locator('.qv-results-card tbody tr').first().getByRole('button', { name: 'Open Run' }).click();
    const detail = page.locator('[data-test="run-detail"]');
    await detail.locator('[data-test="result-table"]').waitFor();
    for (const [button, name] of [['Failed Rows Workbook', 'failed.xlsx'], ['Download Results', 'history results.xlsx']]) {
      const saved = join(world.folder, name);
      await world.host.queueDialog(saved);
      await detail.getByRole('button', { name: button }).click();
      await page.locator('.q-notification__message', { hasText: `Saved to ${saved}` }).waitFor();
      assert.ok(existsSync(saved), button);
    }
    await page.close();
  });
});
