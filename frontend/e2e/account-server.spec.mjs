// The account server chosen in the sign-in dialog, against the real native core (tests/harness)
// started without LUMAREAD_API_URL and a real account service (lumaread-cloud): the unconfigured
// state in the user's words, an address refused before it is stored, the service's own address
// checked with /healthz, kept for the next start and used for the sign-in. Exports `tests`.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, readdir, rm } from 'node:fs/promises';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import os from 'node:os';
import path from 'node:path';
import { harnessBinary, openWithNative } from './player-fixture.mjs';

export const tests = [];
const test = (name, fn) => tests.push({ name, fn });

function cloudBinary() {
  const env = process.env.LUMAREAD_CLOUD;
  if (env === 'none') return null;
  if (env) return env;
  const built = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../build/test/src/cloud/lumaread-cloud');
  return existsSync(built) ? built : null;
}

function startChild(bin, args, env, pick) {
  const child = spawn(bin, args, { stdio: ['pipe', 'pipe', 'inherit'], env: { ...process.env, ...env } });
  const ready = new Promise((resolve, reject) => {
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`${path.basename(bin)} exited with ${code}`)));
    createInterface({ input: child.stdout }).on('line', (l) => {
      const v = pick(l);
      if (v) resolve(v);
    });
  });
  const stop = async (signal) => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    const gone = new Promise((r) => child.once('exit', r));
    if (signal) child.kill(signal);
    else child.stdin.end();
    await gone;
  };
  return { ready, stop };
}

const startCore = async (root) => {
  await mkdir(path.join(root, 'library'), { recursive: true });
  const env = { ...process.env, GOOGLE_DESKTOP_CLIENT_ID: '' };
  delete env.LUMAREAD_API_URL;
  const h = startChild(harnessBinary(), [path.join(root, 'data'), path.join(root, 'library')], env, (l) => (l.startsWith('{') ? JSON.parse(l) : null));
  return { ...(await h.ready), stop: () => h.stop() };
};

test('the account server is set in the sign-in dialog: unconfigured state in words, refusals, /healthz check, kept and used', async (browser, base) => {
  if (!harnessBinary() || !cloudBinary()) {
    console.log('  (skipped: no harness or lumaread-cloud binary)');
    return;
  }
  const root = await mkdtemp(path.join(os.tmpdir(), 'lumaread-e2e-account-server-'));
  const outbox = path.join(root, 'outbox');
  const cloudChild = startChild(cloudBinary(), ['--data', path.join(root, 'cloud'), '--listen', '127.0.0.1:0', '--dev-outbox', outbox], {}, (l) =>
    l.startsWith('listening ') ? l.slice('listening '.length).trim() : null,
  );
  let core = null;
  let close = async () => {};
  try {
    const cloudUrl = await cloudChild.ready;
    core = await startCore(root);
    const opened = await openWithNative(browser, base, { videos: [], tasks: [], vocabulary: '[]' }, core.bridgeUrl, {
      harness: core,
      storage: { 'lumaread.desktop.language.v1': 'en' },
    });
    close = opened.close;
    const { page, errors } = opened;
    await page.click('[data-testid=account-sign-in]');
    await page.waitForSelector('[data-testid=account-server-unset]');
    assert.match(await page.textContent('[data-testid=account-server-unset]'), /^No account server is set yet\./);

    // Signing in without a server says where to set one, not which variable to export.
    await page.fill('[data-testid=sign-in-email]', 'ann@example.com');
    await page.click('[data-testid=send-code]');
    await page.waitForSelector('[data-testid=sign-in-error]');
    const unset = await page.textContent('[data-testid=sign-in-error]');
    assert.match(unset, /under “Account server”/);
    assert.doesNotMatch(unset, /LUMAREAD_API_URL/);

    for (const [address, want] of [
      ['http://192.0.2.1:8080', /must use HTTPS/],
      ['account.example.com', /full address/],
      ['http://127.0.0.1:1', /Could not reach/],
    ]) {
      await page.fill('[data-testid=account-server-input]', address);
      await page.click('[data-testid=account-server-save]');
      await page.waitForFunction((w) => new RegExp(w).test(document.querySelector('[data-testid=account-server-error]')?.textContent ?? ''), want.source);
    }

    await page.fill('[data-testid=account-server-input]', `${cloudUrl}/`);
    await page.click('[data-testid=account-server-save]');
    await page.waitForSelector('[data-testid=account-server-saved]');
    assert.equal(await page.textContent('[data-testid=account-server-url]'), cloudUrl);
    assert.equal(await page.$('[data-testid=sign-in-error]'), null, 'the old refusal is gone');

    await page.click('[data-testid=send-code]');
    await page.waitForSelector('[data-testid=sign-in-notice]');
    for (let i = 0; i < 50 && !(existsSync(outbox) && (await readdir(outbox)).some((f) => f.endsWith('.eml'))); i++) await new Promise((r) => setTimeout(r, 100));
    assert.ok((await readdir(outbox)).some((f) => f.endsWith('.eml')), 'the code went out through the chosen server');
    assert.deepEqual(errors, []);
    await close();
    close = async () => {};

    // The next start keeps the choice.
    await core.stop();
    core = await startCore(root);
    const again = await openWithNative(browser, base, { videos: [], tasks: [], vocabulary: '[]' }, core.bridgeUrl, { harness: core, storage: { 'lumaread.desktop.language.v1': 'en' } });
    close = again.close;
    await again.page.click('[data-testid=account-sign-in]');
    await again.page.waitForSelector('[data-testid=account-server-url]');
    assert.equal(await again.page.textContent('[data-testid=account-server-url]'), cloudUrl);
  } finally {
    await close();
    await core?.stop();
    await cloudChild.stop('SIGTERM');
    await rm(root, { recursive: true, force: true });
  }
});
