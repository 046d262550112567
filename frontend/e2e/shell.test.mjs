// The shell: header, drawer navigation, the not-found page, and pages that start afresh on every visit.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { eventually, openBrowser, settles, startHost } from './harness.mjs';

const ENTRIES = [
  { label: 'Data Source APIs', caption: 'API Processing and Data Loading', route: '/', from: '/Routines' },
  { label: 'Custom Fields', caption: 'Custom Field Loading and Uploads', route: '/CustomFields', from: '/' },
  { label: 'Web Service Credentials', caption: 'Credential and PCN Setup', route: '/Credentials', from: '/CustomFields' },
  { label: 'Routine Maintenance', caption: 'Layered APIs Sequences', route: '/Routines', from: '/Credentials' },
  { label: 'Run History', caption: 'Past loads and their outcomes', route: '/History', from: '/Routines' },
];

/** Where the drawer stands: "open" when wholly on screen, "closed" when wholly off it, else "moving". */
function drawerState(page) {
  return page.evaluate(() => {
    const drawer = document.querySelector('.q-drawer');
    if (!drawer) return 'absent';
    const box = drawer.getBoundingClientRect();
    if (box.left >= 0 && box.width > 0) return 'open';
    return box.right <= 0 ? 'closed' : 'moving';
  });
}

const routeOf = (page) => new URL(page.url()).hash.slice(1);

async function pageTitle(page) {
  const title = page.locator('[data-test="page-title"]');
  await title.waitFor();
  return title.innerText();
}

async function openDrawer(page) {
  await page.locator('[data-test="menu"]').click();
  await eventually('the drawer to open', async () => (await drawerState(page)) === 'open');
}

describe('shell', () => {
  let host;
  let browser;

  before(async () => {
    host = await startHost();
    browser = await openBrowser();
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  it('starts on "/" with the header: menu button, title and status badge; the drawer closed', async () => {
    const page = await browser.newPage();
    await page.goto(host.url);
    assert.equal(await pageTitle(page), 'Data Source APIs');
    assert.equal(routeOf(page), '/');
    const header = page.locator('.q-header');
    const chip = page.locator('[data-test="status-chip"]');
    await settles(async () => {
      assert.match(await header.innerText(), /Quelvorin/);
      assert.match(await chip.innerText(), /Quelvorin in Action v1\.3\.7/);
      assert.deepEqual(await chip.locator('i').allInnerTexts(), ['verified', 'bolt']);
      assert.ok((await header.locator('i').allInnerTexts()).includes('auto_fix_high'));
      assert.equal(await drawerState(page), 'closed');
    });
    assert.deepEqual(page.problems, []);
    await page.close();
  });

  for (const entry of ENTRIES) {
    it(`the drawer entry "${entry.label}" goes to ${entry.route} and closes the drawer`, async () => {
      const page = await browser.newPage();
      await page.goto(host.at(entry.from));
      await pageTitle(page);
      await openDrawer(page);

      const drawer = page.locator('.q-drawer');
      const items = drawer.locator('.q-item');
      const link = items.filter({ hasText: entry.label });
      await settles(async () => {
        assert.match(await drawer.innerText(), /Data Options/);
        assert.equal(await items.count(), ENTRIES.length);
        assert.match(await link.innerText(), new RegExp(entry.caption));
      });

      await link.click();
      await eventually(`the route ${entry.route}`, () => routeOf(page) === entry.route);
      await eventually(`the page ${entry.label}`, async () => (await pageTitle(page)) === entry.label);
      await eventually('the drawer to close', async () => (await drawerState(page)) === 'closed');
      assert.deepEqual(page.problems, []);
      await page.close();
    });
  }

  it('highlights the current page in the drawer, and a click on the backdrop closes it', async () => {
    const page = await browser.newPage();
    await page.goto(host.at('/Credentials'));
    await pageTitle(page);
    await openDrawer(page);
    const active = page.locator('.q-drawer .q-item.qv-nav-item--active');
    await settles(async () => {
      assert.equal(await active.count(), 1);
      assert.match(await active.innerText(), /Web Service Credentials/);
    });

    await page.mouse.click(1000, 400); // beside the 300-pixel drawer, on the backdrop
    await eventually('the drawer to close', async () => (await drawerState(page)) === 'closed');
    assert.equal(routeOf(page), '/Credentials');
    await page.close();
  });

  it('shows an unknown fragment as the not-found page without the shell; "Go Home" returns to "/"', async () => {
    const page = await browser.newPage();
    await page.goto(host.at('/NoSuchPage/deeper'));
    const notFound = page.locator('[data-test="not-found"]');
    await notFound.waitFor();
    await settles(async () => {
      const text = await notFound.innerText();
      assert.match(text, /404/);
      assert.match(text, /Oops\. Nothing here\.\.\./);
      assert.equal(await page.locator('.q-header').count(), 0);
      assert.equal(await page.locator('.q-drawer').count(), 0);
    });

    await page.getByText('Go Home').click();
    await eventually('the route /', () => routeOf(page) === '/');
    await eventually('the start page', async () => (await pageTitle(page)) === 'Data Source APIs');
    await settles(async () => {
      assert.equal(await page.locator('[data-test="not-found"]').count(), 0);
      assert.equal(await page.locator('.q-header').count(), 1);
    });
    await page.close();
  });

  it('runs under a policy that admits only its own scripts (no inline script, no eval)', async () => {
    const page = await browser.newPage();
    await page.addInitScript(() => {
      window.__violations = [];
      document.addEventListener('securitypolicyviolation', (event) =>
        window.__violations.push(`${event.violatedDirective} ${event.blockedURI}`),
      );
    });
    // The desktop window's policy, laid on the host's document: scripts from the app's own origin only,
    // inline styles allowed (the component library sets some), nothing from elsewhere — but for the headless
    // host's call socket, which its pages use as the window's pages use the window's own channel.
    const announced = await fetch(`${host.origin}/call-socket`, { headers: { 'X-Quelvorin-Token': host.token } });
    const { port: socketPort } = await announced.json();
    await page.route(`${host.origin}/**`, async (route) => {
      // Only documents get the policy; the event stream never ends, so it must not be fetched through here.
      if (route.request().resourceType() !== 'document') return route.continue();
      const response = await route.fetch();
      const headers = { ...response.headers() };
      if ((headers['content-type'] ?? '').startsWith('text/html')) {
        headers['content-security-policy'] =
          "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self'; font-src 'self'; " +
          `connect-src 'self' ws://127.0.0.1:${socketPort}`;
      }
      await route.fulfill({ response, headers });
    });
    await page.goto(host.at('/Routines'));
    await eventually('the routines page', async () => (await pageTitle(page)) === 'Routine Maintenance');
    await openDrawer(page);
    await page.locator('.q-drawer .q-item', { hasText: 'Data Source APIs' }).click();
    // The route changes after the click returns; wait for the new page rather than read the old title.
    await eventually('the start page to open', async () => (await pageTitle(page)) === 'Data Source APIs');
    await page.locator('.qv-app-card img').waitFor();
    await eventually('the start image to load', () => page.locator('.qv-app-card img').evaluate((img) => img.complete && img.naturalWidth > 0));
    assert.deepEqual(await page.evaluate(() => window.__violations), []);
    // A document handed over by the test's own route has no address of its own, so Chromium's local-network
    // checks refuse its socket to the loopback host; the page then calls over HTTP, as this test's calls show.
    assert.deepEqual(
      page.problems.filter((problem) => !problem.includes('ERR_BLOCKED_BY_LOCAL_NETWORK_ACCESS_CHECKS')),
      [],
    );
    await page.close();
  });

  it('builds a new shell and page on a second visit: nothing of the first visit remains', async () => {
    const page = await browser.newPage();
    await page.goto(host.at('/Credentials'));
    await pageTitle(page);
    // Leave a mark on this visit's shell and page; a page kept alive across visits would still carry it.
    await page.evaluate(() => {
      document.querySelector('.q-layout').dataset.visit = 'first';
      document.querySelector('.q-page').dataset.visit = 'first';
    });

    await openDrawer(page);
    await page.locator('.q-drawer .q-item', { hasText: 'Routine Maintenance' }).click();
    await eventually('the route /Routines', () => routeOf(page) === '/Routines');
    await openDrawer(page);
    await page.locator('.q-drawer .q-item', { hasText: 'Web Service Credentials' }).click();
    await eventually('the route /Credentials', () => routeOf(page) === '/Credentials');

    await eventually('the credentials page', async () => (await pageTitle(page)) === 'Web Service Credentials');
    await settles(async () => assert.equal(await page.locator('[data-visit]').count(), 0));
    await eventually('the drawer to close', async () => (await drawerState(page)) === 'closed');
    await page.close();
  });
});
