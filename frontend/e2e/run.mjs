// Runs the end-to-end suites against quelvorin-headless (QV_HEADLESS=<path>), or says why it skips them.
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
  console.log(`e2e: skipped: quelvorin-headless not found at "${binary}" (set QV_HEADLESS to the built binary)`);
  process.exit(0);
}
if (!executable(CHROMIUM)) {
  console.log(`e2e: skipped: no browser at ${CHROMIUM}`);
  process.exit(0);
}

const here = dirname(fileURLToPath(import.meta.url));
const suites = readdirSync(here)
  .filter((name) => name.endsWith('.test.mjs'))
  .sort()
  .map((name) => join(here, name));
const result = spawnSync(process.execPath, ['--test', '--test-concurrency=1', ...suites], { stdio: 'inherit' });
process.exit(result.status ?? 1);
