// The Speech Recognition page against the real native core (tests/harness) whose model mirrors
// are a loopback server: a model downloads with progress and becomes active, the other mirror
// serves the next download, a failing mirror shows a translated error, and a model is deleted.
// Exports `tests`.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, rm } from 'node:fs/promises';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import os from 'node:os';
import path from 'node:path';
import { harnessBinary, openWithNative } from './player-fixture.mjs';

export const tests = [];
const test = (name, fn) => tests.push({ name, fn });

const here = path.dirname(fileURLToPath(import.meta.url));
const ARTIFACTS = process.env.E2E_ARTIFACTS || path.resolve(here, '../../build/test-artifacts');

/** Both mirrors on loopback: model files sent in slices so the page sees progress. */
async function startMirrors() {
  const body = Buffer.alloc(1_200_000, 7);
  const requests = [];
  const server = createServer((req, res) => {
    const p = new URL(req.url, 'http://x').pathname;
    requests.push(p);
    if (p === '/hf-index' || p === '/mirror-index') {
      // The file list with each model's size and SHA-256, which the download is checked against.
      const oid = createHash('sha256').update(body).digest('hex');
      const files = ['ggml-base.bin', 'ggml-small.bin', 'ggml-tiny.bin'].map((name) => ({ type: 'file', path: name, size: 135, lfs: { oid, size: body.length } }));
      res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(files));
      return;
    }
    if (!/^\/(hf|mirror)\/ggml-(small|tiny)\.bin$/.test(p)) {
      res.writeHead(404).end('not found');
      return;
    }
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': body.length });
    const step = Math.ceil(body.length / 10);
    let at = 0;
    const next = () => {
      if (at >= body.length) return res.end();
      res.write(body.subarray(at, at + step));
      at += step;
      setTimeout(next, 200);
    };
    next();
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${server.address().port}`, requests, close: () => new Promise((r) => server.close(r)) };
}

async function startCore(modelBase) {
  const bin = harnessBinary();
  if (!bin) return null;
  const root = await mkdtemp(path.join(os.tmpdir(), 'lumaread-e2e-asr-'));
  await mkdir(path.join(root, 'library'), { recursive: true });
  const child = spawn(bin, [path.join(root, 'data'), path.join(root, 'library'), `--model-base=${modelBase}`], { stdio: ['pipe', 'pipe', 'inherit'] });
  const info = await new Promise((resolve, reject) => {
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`harness exited with ${code}`)));
    createInterface({ input: child.stdout }).once('line', (l) => resolve(JSON.parse(l)));
  });
  return {
    ...info,
    modelFile: (name) => path.join(root, 'data', 'models', 'whisper', name),
    close: async () => {
      child.stdin.end();
      await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
      await rm(root, { recursive: true, force: true });
    },
  };
}

test('Speech Recognition page: download with progress, mirror choice, errors and delete against the native core', async (browser, base) => {
  const mirrors = await startMirrors();
  const core = await startCore(mirrors.url);
  if (!core) {
    await mirrors.close();
    console.log('  (skipped: no harness binary; set LUMAREAD_HARNESS)');
    return;
  }
  const { page, errors, close } = await openWithNative(browser, base, { videos: [], tasks: [], vocabulary: '[]' }, core.bridgeUrl, {
    harness: core,
    storage: { 'lumaread.desktop.language.v1': 'en', 'lumaread.desktop.theme.v1': 'light' },
  });
  try {
    await page.waitForSelector('#boot-splash', { state: 'detached', timeout: 10000 });
    await page.click('.nav-item[data-page=asr]');
    await page.waitForSelector('[data-testid=asr-model-small]');
    assert.match(await page.textContent('[data-testid="asr-model-large-v3-turbo-q5_0"]'), /Large v3 Turbo \(Quantized\)/);

    // Choosing a model that is not there asks first; the bar shows percentages; it ends active.
    await page.click('[data-testid=asr-model-small] .asr-model-text');
    assert.match(await page.textContent('[data-testid=asr-confirm]'), /not downloaded yet \(~487\.6 MB\)/);
    await page.click('[data-testid=asr-confirm-download]');
    await page.waitForSelector('[data-testid=asr-progress-small]');
    await page.waitForFunction(() => /[1-9]\d*%/.test(document.querySelector('[data-testid=asr-progress-small]')?.textContent ?? ''));
    await page.waitForSelector('[data-testid=asr-delete-small]', { timeout: 20000 });
    await page.waitForFunction(() => document.querySelector('[role=radio][aria-label=Small]')?.getAttribute('aria-checked') === 'true');
    assert.ok(existsSync(core.modelFile('ggml-small.bin')));
    assert.ok(!existsSync(core.modelFile('ggml-small.bin.part')));
    assert.ok(mirrors.requests.includes('/hf/ggml-small.bin'));
    await mkdir(ARTIFACTS, { recursive: true });
    await page.setViewportSize({ width: 1280, height: 1100 });
    await page.screenshot({ path: path.join(ARTIFACTS, 'asr-settings.png') });

    // The other mirror serves the next download.
    await page.click('[data-testid=asr-mirror-hf-mirror]');
    await page.waitForFunction(() => document.querySelector('[data-testid=asr-mirror-hf-mirror]')?.getAttribute('aria-checked') === 'true');
    await page.click('[data-testid=asr-download-tiny]');
    await page.waitForSelector('[data-testid=asr-delete-tiny]', { timeout: 20000 });
    assert.ok(mirrors.requests.includes('/mirror/ggml-tiny.bin'));

    // A mirror without the file: the error is shown in the page's words.
    await page.click('[data-testid=asr-download-base]');
    await page.waitForSelector('[data-testid=asr-error]');
    assert.equal(await page.textContent('[data-testid=asr-error]'), 'Model download failed (HTTP 404); try again later or switch the download source');

    await page.click('[data-testid=asr-delete-small]');
    await page.waitForSelector('[data-testid=asr-download-small]');
    assert.ok(!existsSync(core.modelFile('ggml-small.bin')));
    assert.deepEqual(errors, []);
  } finally {
    await close();
    await core.close();
    await mirrors.close();
  }
});
