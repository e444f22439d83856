// The application's own update against the real native core (tests/harness) whose update server
// is a loopback server: the Software Update section and the sidebar's update card through every
// stage (available, downloading with a cancel, downloaded, the package handed to a PackageKit
// stand-in that first is refused and then installs, a tampered package, a failing server), with a
// signed manifest, and a build without an update server. Exports `tests`.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { createHash, generateKeyPairSync, sign } from 'node:crypto';
import { createServer } from 'node:http';
import { existsSync } from 'node:fs';
import { chmod, mkdir, mkdtemp, readFile, rm, symlink, writeFile } from 'node:fs/promises';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import os from 'node:os';
import path from 'node:path';
import { harnessBinary, openWithNative } from './player-fixture.mjs';

export const tests = [];
const test = (name, fn) => tests.push({ name, fn });

const here = path.dirname(fileURLToPath(import.meta.url));
const ARTIFACTS = process.env.E2E_ARTIFACTS || path.resolve(here, '../../build/test-artifacts');

/** A real package of lumaread 9.0.0 (its control fields are checked), about 1.5 MB. */
async function buildPackage(dir) {
  const root = path.join(dir, 'root');
  await mkdir(path.join(root, 'DEBIAN'), { recursive: true });
  await mkdir(path.join(root, 'usr/share/lumaread'), { recursive: true });
  await writeFile(path.join(root, 'DEBIAN/control'), 'Package: lumaread\nVersion: 9.0.0\nArchitecture: amd64\nMaintainer: T <t@example.org>\nDescription: t\n');
  await writeFile(path.join(root, 'usr/share/lumaread/payload'), Buffer.alloc(1_500_000, 5));
  const deb = path.join(dir, 'lumaread_9.0.0_amd64.deb');
  execFileSync('dpkg-deb', ['-Znone', '--root-owner-group', '--build', root, deb], { stdio: 'ignore' });
  return readFile(deb);
}

/** The signing key: its public half in hex for the core, and the signature file of a manifest. */
function signingKey() {
  const { publicKey, privateKey } = generateKeyPairSync('ed25519');
  const raw = publicKey.export({ type: 'spki', format: 'der' }).subarray(-32);
  const keyId = createHash('sha256').update(raw).digest('hex').slice(0, 16);
  return { publicHex: raw.toString('hex'), signatureFile: (text) => `ed25519 ${keyId} ${sign(null, Buffer.from(text), privateKey).toString('hex')}\n` };
}

/** Stand-ins for the desktop's installers: pkcon refuses or "installs" (by sys/mode) for dpkg-query. */
async function standInInstallers(dir) {
  const bin = path.join(dir, 'bin');
  const sys = path.join(dir, 'sys');
  await mkdir(bin, { recursive: true });
  await mkdir(sys, { recursive: true });
  const program = async (name, script) => {
    await writeFile(path.join(bin, name), `#!/bin/sh\n${script}`);
    await chmod(path.join(bin, name), 0o755);
  };
  await program('pkcon', `echo "$3" >> '${sys}/handed'\nif [ "$(cat '${sys}/mode')" = install ]; then dpkg-deb -f "$3" Version > '${sys}/installed'; else echo 'Fatal error: Not authorized'; exit 1; fi\n`);
  await program('dpkg-query', `cat '${sys}/installed' 2>/dev/null || exit 1\n`);
  await symlink('/usr/bin/dpkg-deb', path.join(bin, 'dpkg-deb'));
  await writeFile(path.join(sys, 'mode'), 'refuse');
  return {
    bin,
    setMode: (mode) => writeFile(path.join(sys, 'mode'), mode),
    handed: async () => (existsSync(path.join(sys, 'handed')) ? (await readFile(path.join(sys, 'handed'), 'utf8')).split('\n').filter(Boolean) : []),
  };
}

/** The update server: a signed manifest for 9.0.0 and its package sent in slices, so the page sees progress. */
async function startUpdateServer(PACKAGE, key) {
  const state = { failing: false, requests: [] };
  const server = createServer((req, res) => {
    const p = new URL(req.url, 'http://x').pathname;
    state.requests.push(p);
    const base = `http://127.0.0.1:${server.address().port}`;
    const manifest = JSON.stringify({
      version: '9.0.0',
      notes: 'Faster subtitles.',
      publishedAt: '2026-12-01',
      platforms: { 'linux-amd64': { downloadUrl: `${base}/dl/lumaread_9.0.0_amd64.deb`, sha256: createHash('sha256').update(PACKAGE).digest('hex'), size: PACKAGE.length } },
    });
    if (p === '/desktop/latest.json') {
      if (state.failing) return res.writeHead(500).end('down');
      return res.writeHead(200, { 'Content-Type': 'application/json' }).end(manifest);
    }
    if (p === '/desktop/latest.json.sig') return res.writeHead(200, { 'Content-Type': 'text/plain' }).end(key.signatureFile(manifest));
    if (p !== '/dl/lumaread_9.0.0_amd64.deb') return res.writeHead(404).end('not found');
    res.writeHead(200, { 'Content-Type': 'application/vnd.debian.binary-package', 'Content-Length': PACKAGE.length });
    const step = Math.ceil(PACKAGE.length / 15);
    let at = 0;
    const next = () => {
      if (res.destroyed) return;
      if (at >= PACKAGE.length) return res.end();
      res.write(PACKAGE.subarray(at, at + step));
      at += step;
      setTimeout(next, 150);
    };
    next();
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    state,
    manifestUrl: `http://127.0.0.1:${server.address().port}/desktop/latest.json`,
    close: () => {
      server.closeAllConnections();
      return new Promise((r) => server.close(r));
    },
  };
}

async function startCore(extraArgs) {
  const bin = harnessBinary();
  if (!bin) return null;
  const root = await mkdtemp(path.join(os.tmpdir(), 'lumaread-e2e-update-'));
  await mkdir(path.join(root, 'library'), { recursive: true });
  const child = spawn(bin, [path.join(root, 'data'), path.join(root, 'library'), ...extraArgs], { stdio: ['pipe', 'pipe', 'inherit'] });
  const info = await new Promise((resolve, reject) => {
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`harness exited with ${code}`)));
    createInterface({ input: child.stdout }).once('line', (l) => resolve(JSON.parse(l)));
  });
  return {
    ...info,
    updatesDir: path.join(root, 'data', 'updates'),
    close: async () => {
      child.stdin.end();
      await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
      await rm(root, { recursive: true, force: true });
    },
  };
}

const STORAGE = { 'lumaread.desktop.language.v1': 'en', 'lumaread.desktop.theme.v1': 'light' };
const text = (page, id) => page.textContent(`[data-testid=${id}]`);
const stageIs = (page, id, stage) => page.waitForFunction(([i, s]) => document.querySelector(`[data-testid=${i}]`)?.dataset.stage === s, [id, stage], { timeout: 20000 });

test('Software Update section and update card through every stage against the native core', async (browser, base) => {
  const work = await mkdtemp(path.join(os.tmpdir(), 'lumaread-e2e-update-pkg-'));
  const key = signingKey();
  const updates = await startUpdateServer(await buildPackage(work), key);
  const installers = await standInInstallers(work);
  const core = await startCore([`--update-url=${updates.manifestUrl}`, `--update-public-key=${key.publicHex}`, `--update-search-path=${installers.bin}`]);
  if (!core) {
    await updates.close();
    await rm(work, { recursive: true, force: true });
    console.log('  (skipped: no harness binary; set LUMAREAD_HARNESS)');
    return;
  }
  const { page, errors, close } = await openWithNative(browser, base, { videos: [], tasks: [], vocabulary: '[]' }, core.bridgeUrl, { harness: core, storage: STORAGE });
  try {
    await page.waitForSelector('#boot-splash', { state: 'detached', timeout: 10000 });
    assert.equal(await page.$('[data-testid=update-card]'), null);
    await page.click('.nav-item[data-page=general]');
    await page.waitForSelector('[data-testid=general-update]');
    assert.equal(await text(page, 'app-update-version'), 'v0.1.1');
    assert.equal(await text(page, 'app-update-status'), 'Current version');

    // A visible check finds 9.0.0 with its notes.
    await page.click('[data-testid=app-update-check]');
    await stageIs(page, 'app-update-row', 'available');
    assert.equal(await text(page, 'app-update-status'), 'Update v9.0.0 available');
    assert.equal(await page.textContent('[data-testid=app-update-notes] p'), 'Faster subtitles.');
    assert.ok(await page.$('[data-testid=app-update-manual]'));
    // The card stays away from the page that shows the update.
    assert.equal(await page.$('[data-testid=update-card]'), null);

    // The card elsewhere: download, watch progress, cancel, and nothing half-written is left.
    await page.click('.nav-item[data-page=library]');
    assert.equal(await page.textContent('.update-card-title'), 'Update v9.0.0 available');
    await page.click('[data-testid=update-card-download]');
    await stageIs(page, 'update-card', 'downloading');
    assert.equal(await page.textContent('.update-card-title'), 'v9.0.0');
    await page.waitForFunction(() => /[1-9]\d*%/.test(document.querySelector('.update-card-percent')?.textContent ?? ''));
    await page.click('[data-testid=update-card-cancel]');
    await stageIs(page, 'update-card', 'available');
    assert.ok(!existsSync(path.join(core.updatesDir, '9.0.0', 'update.deb.part')));
    assert.ok(!existsSync(path.join(core.updatesDir, '9.0.0', 'update.deb')));

    // Downloaded and verified: the package goes to PackageKit, whose prompt the user refuses.
    await page.click('[data-testid=update-card-download]');
    await stageIs(page, 'update-card', 'downloaded');
    assert.equal(await page.textContent('.update-card-title'), 'v9.0.0 is ready to install');
    assert.equal(await text(page, 'update-card-install'), 'Install update');
    await page.click('[data-testid=update-card-install]');
    await page.waitForFunction(() => document.querySelector('.update-card-title')?.textContent === 'Installation of v9.0.0 was cancelled', null, { timeout: 20000 });
    assert.deepEqual(await installers.handed(), [path.join(core.updatesDir, '9.0.0', 'update.deb')]);
    await page.click('[data-testid=update-card-later]');
    assert.equal(await page.$('[data-testid=update-card]'), null);

    await page.click('.nav-item[data-page=general]');
    assert.equal(await text(page, 'app-update-status'), 'Installation of v9.0.0 was cancelled');
    await mkdir(ARTIFACTS, { recursive: true });
    await page.locator('[data-testid=general-update]').screenshot({ path: path.join(ARTIFACTS, 'app-update.png') });

    // A package changed on disk is not opened; downloading again from the section fetches it anew.
    await writeFile(path.join(core.updatesDir, '9.0.0', 'update.deb'), '#!/bin/sh\n');
    await page.click('[data-testid=app-update-install]');
    await stageIs(page, 'app-update-row', 'error');
    assert.match(await text(page, 'app-update-error'), /^The update package failed verification; download it again/);
    assert.equal((await installers.handed()).length, 1);
    await page.click('[data-testid=app-update-check]');
    await stageIs(page, 'app-update-row', 'available');
    await page.click('[data-testid=app-update-download]');
    await stageIs(page, 'app-update-row', 'downloading');
    await page.waitForFunction(() => Number(document.querySelector('[data-testid=app-update-progress]')?.dataset.percent) > 0);
    await stageIs(page, 'app-update-row', 'downloaded');
    assert.equal(await text(page, 'app-update-install'), 'Install update');

    // A failing server: the check's error in the page's words (a check runs from "error", so the
    // package is spoilt once more to get there).
    updates.state.failing = true;
    await writeFile(path.join(core.updatesDir, '9.0.0', 'update.deb'), 'changed again');
    await page.click('[data-testid=app-update-install]');
    await stageIs(page, 'app-update-row', 'error');
    const before = updates.state.requests.length;
    await page.click('[data-testid=app-update-check]');
    await page.waitForFunction(() => document.querySelector('[data-testid=app-update-error]')?.textContent === 'Update check failed: HTTP 500');
    assert.ok(updates.state.requests.length > before);

    // Automatic checks off, as the native side stored it.
    await page.click('[data-testid=app-update-auto]');
    await page.waitForFunction(() => document.querySelector('[data-testid=app-update-auto]')?.getAttribute('aria-checked') === 'false');

    // The server is back; this time PackageKit installs, and the section offers the restart.
    updates.state.failing = false;
    await installers.setMode('install');
    await page.click('[data-testid=app-update-check]');
    await stageIs(page, 'app-update-row', 'available');
    await page.click('[data-testid=app-update-download]');
    await stageIs(page, 'app-update-row', 'downloaded');
    await page.click('[data-testid=app-update-install]');
    await stageIs(page, 'app-update-row', 'installed');
    assert.equal(await text(page, 'app-update-status'), 'v9.0.0 is installed; restart to use it');
    assert.equal(await text(page, 'app-update-installed-by'), 'Installed by PackageKit');
    assert.ok(await page.$('[data-testid=app-update-restart]'));
    assert.deepEqual(errors, []);
  } finally {
    await close();
    await core.close();
    await updates.close();
    await rm(work, { recursive: true, force: true });
  }
});

test('Software Update section of a build without an update server', async (browser, base) => {
  const core = await startCore([]);
  if (!core) {
    console.log('  (skipped: no harness binary; set LUMAREAD_HARNESS)');
    return;
  }
  const { page, errors, close } = await openWithNative(browser, base, { videos: [], tasks: [], vocabulary: '[]' }, core.bridgeUrl, { harness: core, storage: { ...STORAGE, 'lumaread.desktop.language.v1': 'fr' } });
  try {
    await page.waitForSelector('#boot-splash', { state: 'detached', timeout: 10000 });
    await page.click('.nav-item[data-page=general]');
    await page.waitForSelector('[data-testid=general-update]');
    assert.equal(await text(page, 'app-update-status'), 'Les mises à jour viennent du gestionnaire de paquets du système');
    assert.equal(await page.isDisabled('[data-testid=app-update-check]'), true);
    assert.equal(await page.$('[data-testid=app-update-auto]'), null);
    assert.deepEqual(errors, []);
  } finally {
    await close();
    await core.close();
  }
});
