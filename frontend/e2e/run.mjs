// Runs the end-to-end suites against quelvorin-headless (QV_HEADLESS=<path>). Without the host or the browser
// it fails and says why: skipped suites would pass for suites that ran.
import { spawnSync } from 'node:child_process';
import { accessSync, constants, readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { CHROMIUM } from './harness.mjs';

function executable(path) {
  try {
    accessSync(path, constants.X_OK);
    return true;
  } catch {
    return false;
  }
}

const binary = process.env.QV_HEADLESS ?? '';
if (!binary || !executable(binary)) {
  console.error(`e2e: cannot run: quelvorin-headless not found at "${binary}" (set QV_HEADLESS to the built binary)`);
  process.exit(1);
}
if (!executable(CHROMIUM)) {
  console.error(`e2e: cannot run: no browser at ${CHROMIUM} (scripts/bootstrap installs chromium; QV_CHROMIUM names another)`);
  process.exit(1);
}

const here = dirname(fileURLToPath(import.meta.url));
const suites = readdirSync(here)
  .filter((name) => name.endsWith('.test.mjs'))
  .sort()
  .map((name) => join(here, name));
if (suites.length === 0) {
  console.error(`e2e: cannot run: no *.test.mjs suites in ${here}`);
  process.exit(1);
}
const result = spawnSync(process.execPath, ['--test', '--test-concurrency=1', ...suites], { stdio: 'inherit' });
process.exit(result.status ?? 1);
