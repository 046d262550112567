// Saves screenshots of the shell with the drawer open, of each page and of the not-found page, for looking at.
//   QV_HEADLESS=<quelvorin-headless> node e2e/screenshot.mjs <folder outside the repository>
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { eventually, openBrowser, startHost } from './harness.mjs';

const folder = process.argv[2];
if (!folder || !process.env.QV_HEADLESS) {
  console.error('usage: QV_HEADLESS=<quelvorin-headless> node e2e/screenshot.mjs <folder>');
  process.exit(2);
}
mkdirSync(folder, { recursive: true });

const host = await startHost();
const browser = await openBrowser();
try {
  const page = await browser.newPage();
  const shots = [
    ['index', '/'],
    ['credentials', '/Credentials'],
    ['routines', '/Routines'],
    ['custom-fields', '/CustomFields'],
  ];
  for (const [name, route] of shots) {
    await page.goto(host.at(route));
    await page.locator('[data-test="page-title"]').waitFor();
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: join(folder, `${name}.png`) });
  }
  await page.locator('[data-test="menu"]').click();
  await eventually('the drawer to open', () =>
    page.evaluate(() => document.querySelector('.q-drawer').getBoundingClientRect().left >= 0),
  );
  // The backdrop fades in after the drawer is in place: the shot waits for every transition to end.
  await eventually('the drawer transitions to end', () =>
    page.evaluate(() => document.getAnimations().every((animation) => animation.playState !== 'running')),
  );
  await page.screenshot({ path: join(folder, 'drawer-open.png') });
  await page.goto(host.at('/no/such/page'));
  await page.locator('[data-test="not-found"]').waitFor();
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: join(folder, 'not-found.png') });
  console.log(`screenshots in ${folder}`);
} finally {
  await browser.close();
  await host.stop();
}
