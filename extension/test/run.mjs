// The extension's tests: builds both trees, lints the Firefox build with web-ext, then runs the
// Chromium tests (and the Firefox ones where Firefox can be driven) against the real native
// core's bridge. Prints one "N passed, N failed" line and exits non-zero on any failure.
// `node test/run.mjs <text>` runs only tests whose name contains <text>.
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from '../build.mjs';
import { startHarness, startSite } from './fixture.mjs';
import { CHROMIUM, launchWithExtension, tests as chromiumTests } from './chromium.spec.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const only = process.argv[2];
const TEST_TIMEOUT_MS = 150_000;
let passed = 0;
let failed = 0;

async function runOne(label, fn) {
  if (only && !label.includes(only)) return;
  const t0 = Date.now();
  let timer;
  try {
    await Promise.race([fn(), new Promise((_, reject) => (timer = setTimeout(() => reject(new Error('timed out')), TEST_TIMEOUT_MS)))]);
    passed++;
    console.log(`ok - ${label} (${Date.now() - t0} ms)`);
  } catch (e) {
    failed++;
    console.log(`not ok - ${label}\n  ${String(e?.stack ?? e).split('\n').slice(0, 8).join('\n  ')}`);
  } finally {
    clearTimeout(timer);
  }
}

const out = await build({ zip: false });

await runOne('web-ext lint passes for the Firefox build', async () => {
  const bin = path.join(here, '..', 'node_modules', '.bin', 'web-ext');
  execFileSync(bin, ['lint', '--source-dir', out.firefox, '--self-hosted', '--warnings-as-errors', '--output', 'text'], { stdio: ['ignore', 'pipe', 'pipe'] });
});

const site = await startSite();
const core = await startHarness();
if (!core) {
  console.log('  (browser tests skipped: no harness binary; build tests/harness or set LUMAREAD_HARNESS)');
} else if (!existsSync(CHROMIUM)) {
  console.log(`  (Chromium tests skipped: no Chromium at ${CHROMIUM})`);
} else {
  const ext = await launchWithExtension(out.chromium);
  const env = { site, core, ext, dir: out.chromium };
  for (const { name, fn } of chromiumTests) await runOne(`chromium: ${name}`, () => fn(env));
  await ext.close();
}
if (core) {
  const { tests: firefoxTests, firefoxAvailable } = await import('./firefox.spec.mjs');
  if (await firefoxAvailable()) {
    for (const { name, fn } of firefoxTests) await runOne(`firefox: ${name}`, () => fn({ site, core, dir: out.firefox }));
  } else {
    console.log('  (Firefox tests skipped: no firefox-esr)');
  }
  await core.close();
}
await site.close();
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed || passed === 0 ? 1 : 0);
