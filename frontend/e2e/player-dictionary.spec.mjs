// A dictionary package end to end: lumaread-cloud serves a store package built in the
// `make dictionaries` layout, the real native core (tests/harness) checks and installs it,
// the bridge serves the installed file and a word clicked in the player shows its meaning.
// Exports `tests`.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import os from 'node:os';
import path from 'node:path';
import { VIDEO_ID, generateMedia, harnessBinary, harnessCall, openWithNative, startHarness, videoRecord } from './player-fixture.mjs';

export const tests = [];
const test = (name, fn) => tests.push({ name, fn });

/** LUMAREAD_CLOUD, else the service of the `make test` build when it exists; "none" turns it off. */
function cloudBinary() {
  const env = process.env.LUMAREAD_CLOUD;
  if (env === 'none') return null;
  if (env) return env;
  const built = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../build/test/src/cloud/lumaread-cloud');
  return existsSync(built) ? built : null;
}

/** A package and its manifest where `make dictionaries` puts a store language. */
async function publish(dir, language, version, entries) {
  const folder = path.join(dir, 'store', language);
  await mkdir(folder, { recursive: true });
  const doc = JSON.stringify({ language, version, entries });
  await writeFile(path.join(folder, `${version}.json`), doc);
  const manifest = {
    schemaVersion: 1,
    language,
    version,
    publishedAt: 1700000000000,
    entryCount: Object.keys(entries).length,
    byteLength: Buffer.byteLength(doc),
    sha256: createHash('sha256').update(doc).digest('hex'),
  };
  await writeFile(path.join(folder, 'manifest.json'), JSON.stringify(manifest));
}

async function startCloud(root, dictionaries) {
  const child = spawn(cloudBinary(), ['--data', path.join(root, 'cloud'), '--listen', '127.0.0.1:0', '--dev-outbox', path.join(root, 'outbox'), '--dictionaries', dictionaries], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const url = await new Promise((resolve, reject) => {
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`lumaread-cloud exited with ${code}`)));
    createInterface({ input: child.stdout }).on('line', (l) => {
      if (l.startsWith('listening ')) resolve(l.slice('listening '.length).trim());
    });
  });
  return {
    url,
    stop: async () => {
      if (child.exitCode !== null || child.signalCode !== null) return;
      const gone = new Promise((r) => child.once('exit', r));
      child.kill('SIGTERM');
      await gone;
    },
  };
}

/** A desktop-service call made beside the page, as another window would. */
const call = harnessCall;

test('an installed package answers a word clicked in the player', async (browser, base) => {
  if (!harnessBinary() || !cloudBinary()) {
    console.log('  (skipped: no harness or lumaread-cloud binary; set LUMAREAD_HARNESS and LUMAREAD_CLOUD)');
    return;
  }
  const root = await mkdtemp(path.join(os.tmpdir(), 'lumaread-e2e-dict-'));
  let cloud = null;
  let core = null;
  let close = async () => {};
  try {
    await publish(path.join(root, 'dicts'), 'englishFrench', 'v1', { 'well-known': ['célèbre (paquet de test)'] });
    cloud = await startCloud(root, path.join(root, 'dicts'));
    const media = await generateMedia();
    // The store address the core takes from its environment.
    const saved = process.env.LUMAREAD_DICT_R2_URL;
    process.env.LUMAREAD_DICT_R2_URL = `${cloud.url}/store/`;
    try {
      core = await startHarness(media);
    } finally {
      if (saved === undefined) delete process.env.LUMAREAD_DICT_R2_URL;
      else process.env.LUMAREAD_DICT_R2_URL = saved;
    }

    // Nothing installed yet: the bridge says so.
    const pkgUrl = `${core.bridgeUrl}/v1/dictionaries/englishFrench`;
    assert.equal((await fetch(pkgUrl)).status, 404);
    // A check as the main window makes it; store languages need no sign-in.
    const result = await call(core, 'SyncDictionaryPackage', ['englishFrench', false]);
    assert.equal(result.updated, true);
    assert.equal(result.meta.version, 'v1');
    const again = await call(core, 'SyncDictionaryPackage', ['englishFrench', true]);
    assert.equal(again.updated, false);
    const served = await fetch(pkgUrl);
    assert.equal(served.status, 200);
    assert.deepEqual(await served.json(), { 'well-known': ['célèbre (paquet de test)'] });

    const opened = await openWithNative(browser, `${base}?view=player&videoId=${VIDEO_ID}`, { videos: [videoRecord()], tasks: [], vocabulary: '[]' }, core.bridgeUrl, {
      harness: core,
      storage: {
        'lumaread.desktop.language.v1': 'en',
        'lumaread.desktop.dictMode.v1': 'fr',
        'lumaread.desktop.playbackSettings.v1': JSON.stringify({ autoPlay: false }),
      },
    });
    close = opened.close;
    const { page, errors } = opened;
    await page.waitForSelector('[data-testid=player-video]');
    await page.waitForFunction(() => document.querySelector('video').readyState >= 1, null, { timeout: 15000 });
    await page.evaluate(() => (document.querySelector('video').currentTime = 2.6));
    await page.waitForFunction(() => document.querySelector('[data-testid=caption-primary]')?.textContent === "Rock'n'roll is well-known.");
    await page.click('[data-word="well-known"]');
    await page.waitForSelector('[data-testid=lookup-popover]');
    await page.waitForFunction(() => /célèbre \(paquet de test\)/.test(document.querySelector('[data-testid=lookup-popover]')?.textContent ?? ''), null, { timeout: 10000 });
    assert.deepEqual(errors, []);
  } finally {
    await close();
    await core?.close();
    await cloud?.stop();
    await rm(root, { recursive: true, force: true });
  }
});
