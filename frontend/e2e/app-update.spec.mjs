// The application's own update against the real native core (tests/harness) whose update server
// is a loopback server: the Software Update section and the sidebar's update card through every
// stage (available, downloading with a cancel, downloaded, the installer handed over, a tampered
// package, a failing server), and a build without an update server. Exports `tests`.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import os from 'node:os';
import path from 'node:path';
import { harnessBinary, openWithNative } from './player-fixture.mjs';

export const tests = [];
const test = (name, fn) => tests.push({ name, fn });

const here = path.dirname(fileURLToPath(import.meta.url));
const ARTIFACTS = process.env.E2E_ARTIFACTS || path.resolve(here, '../../build/test-artifacts');
const PACKAGE = Buffer.alloc(1_500_000, 5);

/** The update server: a manifest for 9.0.0 and its package sent in slices, so the page sees progress. */
async function startUpdateServer() {
  const state = { failing: false, requests: [] };
  const server = createServer((req, res) => {
    const p = new URL(req.url, 'http://x').pathname;
    state.requests.push(p);
    const base = `http://127.0.0.1:${server.address().port}`;
    if (p === '/desktop/latest.json') {
      if (state.failing) return res.writeHead(500).end('down');
      const manifest = {
        version: '9.0.0',
        notes: 'Faster subtitles.',
        publishedAt: '2026-12-01',
        platforms: { 'linux-amd64': { downloadUrl: `${base}/dl/lumaread_9.0.0_amd64.deb`, sha256: createHash('sha256').update(PACKAGE).digest('hex'), size: PACKAGE.length } },
      };
      return res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(manifest));
    }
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
    installers: async () => (await fetch(new URL('/installers', info.callUrl))).json(),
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
  const updates = await startUpdateServer();
  const core = await startCore([`--update-url=${updates.manifestUrl}`]);
  if (!core) {
    await updates.close();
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

    // Downloaded and verified: the installer is handed to the desktop; the app keeps running.
    await page.click('[data-testid=update-card-download]');
    await stageIs(page, 'update-card', 'downloaded');
    assert.equal(await page.textContent('.update-card-title'), 'v9.0.0 is ready to install');
    assert.equal(await text(page, 'update-card-install'), 'Open Installer');
    await page.click('[data-testid=update-card-install]');
    for (let i = 0; i < 50 && (await core.installers()).length === 0; i++) await new Promise((r) => setTimeout(r, 100));
    assert.deepEqual(await core.installers(), [path.join(core.updatesDir, '9.0.0', 'update.deb')]);
    await stageIs(page, 'update-card', 'downloaded');
    await page.click('[data-testid=update-card-later]');
    assert.equal(await page.$('[data-testid=update-card]'), null);

    await page.click('.nav-item[data-page=general]');
    assert.equal(await text(page, 'app-update-status'), 'v9.0.0 is ready to install');
    await mkdir(ARTIFACTS, { recursive: true });
    await page.locator('[data-testid=general-update]').screenshot({ path: path.join(ARTIFACTS, 'app-update.png') });

    // A package changed on disk is not opened; downloading again from the section fetches it anew.
    await writeFile(path.join(core.updatesDir, '9.0.0', 'update.deb'), '#!/bin/sh\n');
    await page.click('[data-testid=app-update-install]');
    await stageIs(page, 'app-update-row', 'error');
    assert.match(await text(page, 'app-update-error'), /^The update package failed verification; download it again/);
    assert.equal((await core.installers()).length, 1);
    await page.click('[data-testid=app-update-check]');
    await stageIs(page, 'app-update-row', 'available');
    await page.click('[data-testid=app-update-download]');
    await stageIs(page, 'app-update-row', 'downloading');
    await page.waitForFunction(() => Number(document.querySelector('[data-testid=app-update-progress]')?.dataset.percent) > 0);
    await stageIs(page, 'app-update-row', 'downloaded');
    assert.equal(await text(page, 'app-update-install'), 'Open Installer');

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
    assert.deepEqual(errors, []);
  } finally {
    await close();
    await core.close();
    await updates.close();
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
    assert.equal(await text(page, 'app-update-status'), 'Les mises à jour ne sont pas configurées pour cette version');
    assert.equal(await page.isDisabled('[data-testid=app-update-check]'), true);
    assert.deepEqual(errors, []);
  } finally {
    await close();
    await core.close();
  }
});
