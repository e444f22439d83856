// The account screens against the real native core (tests/harness) and a real account service
// (lumaread-cloud in development mode, its mail written to an outbox folder): the first-run
// dialog's "Sign in to sync", Google refused by a service without Google credentials, an e-mail
// sign-in with a wrong and a right code read from the outbox, the profile pushed to the account,
// the account menu and sign-out. Exports `tests`.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, readFile, readdir, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { cloudBinary, startChild } from './children.mjs';
import { harnessBinary, harnessCall, openWithNative } from './player-fixture.mjs';

export const tests = [];
const test = (name, fn) => tests.push({ name, fn });

const HAN = /[\u3400-\u9fff]/;

/** The account service with SQLite and a development outbox on a port of its own choosing. */
async function startCloud(root) {
  const outbox = path.join(root, 'outbox');
  const c = startChild(cloudBinary(), ['--data', path.join(root, 'cloud'), '--listen', '127.0.0.1:0', '--dev-outbox', outbox], {}, (l) =>
    l.startsWith('listening ') ? l.slice('listening '.length).trim() : null,
  );
  const url = await c.ready;
  return {
    url,
    /** The six digits of the newest message to `to`, waiting for it to arrive. */
    async code(to, after = 0) {
      for (let i = 0; i < 100; i++) {
        const files = existsSync(outbox) ? (await readdir(outbox)).filter((f) => f.endsWith('.eml')).sort() : [];
        for (const f of files.slice(after).reverse()) {
          const text = await readFile(path.join(outbox, f), 'utf8');
          const split = text.indexOf('\r\n\r\n');
          if (!text.includes(`To: ${to}`) || split < 0) continue;
          const m = /\b(\d{6})\b/.exec(text.slice(split));
          if (m) return { code: m[1], count: files.length };
        }
        await new Promise((r) => setTimeout(r, 100));
      }
      throw new Error('no code e-mail in the outbox');
    },
    stop: () => c.stop('SIGTERM'),
  };
}

async function startCore(root, apiUrl) {
  await mkdir(path.join(root, 'library'), { recursive: true });
  const h = startChild(harnessBinary(), [path.join(root, 'data'), path.join(root, 'library')], { LUMAREAD_API_URL: apiUrl, GOOGLE_DESKTOP_CLIENT_ID: '' }, (l) =>
    l.startsWith('{') ? JSON.parse(l) : null,
  );
  const info = await h.ready;
  return { ...info, stop: () => h.stop() };
}

/** A desktop-service call made beside the page, as another window would. */
const call = harnessCall;

async function until(fn, what) {
  for (let i = 0; i < 100; i++) {
    const v = await fn();
    if (v) return v;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what}`);
}

test('sign-in dialog and account menu: e-mail code from the outbox, profile push, sign-out against the account service', async (browser, base) => {
  if (!harnessBinary() || !cloudBinary()) {
    console.log('  (skipped: no harness or lumaread-cloud binary; set LUMAREAD_HARNESS and LUMAREAD_CLOUD)');
    return;
  }
  const root = await mkdtemp(path.join(os.tmpdir(), 'lumaread-e2e-account-'));
  let cloud = null;
  let core = null;
  let close = async () => {};
  try {
    cloud = await startCloud(root);
    core = await startCore(root, cloud.url);
    const opened = await openWithNative(browser, base, { videos: [], tasks: [], vocabulary: '[]', firstRun: true }, core.bridgeUrl, {
      harness: core,
      storage: { 'lumaread.desktop.language.v1': 'en', 'lumaread.desktop.theme.v1': 'light' },
    });
    const { page, errors } = opened;
    close = opened.close;
    const text = (id) => page.textContent(`[data-testid=${id}]`);

    // The first-run dialog offers sign-in and steps aside for the sign-in dialog.
    await page.click('[data-testid=first-run-sign-in]');
    await page.waitForSelector('[data-testid=sign-in-dialog]');
    assert.equal(await page.$('[data-testid=first-run-dialog]'), null);
    assert.equal(await text('sign-in-dialog').then((t) => HAN.test(t)), false, 'dialog in English');

    // Google with a service that has no Google credentials: its refusal, in the page's words.
    await page.click('[data-testid=google-sign-in]');
    await page.waitForSelector('[data-testid=sign-in-error]');
    assert.match(await text('sign-in-error'), /^The account service has no desktop Google OAuth credentials/);
    assert.ok(await page.isEnabled('[data-testid=google-sign-in]'));

    await page.fill('[data-testid=sign-in-email]', 'ann@example');
    await page.click('[data-testid=send-code]');
    assert.equal(await text('sign-in-error'), 'Enter a valid email address.');

    await page.fill('[data-testid=sign-in-email]', 'Ann@Example.com ');
    await page.click('[data-testid=send-code]');
    await page.waitForSelector('[data-testid=sign-in-notice]');
    assert.equal(await text('sign-in-notice'), 'Code sent. Valid for 10 minutes.');
    assert.match(await text('resend-code'), /^\d+s$/, 'the resend button counts down');
    assert.ok(await page.isDisabled('[data-testid=resend-code]'));
    const { code } = await cloud.code('ann@example.com');

    // A wrong code: the service's refusal in the page's words, and the dialog stays.
    const wrong = String((Number(code) + 1) % 1_000_000).padStart(6, '0');
    await page.fill('[data-testid=sign-in-code]', wrong);
    await page.click('[data-testid=verify-code]');
    await page.waitForSelector('[data-testid=sign-in-error]');
    const refusal = await text('sign-in-error');
    assert.match(refusal, /code/i);
    assert.doesNotMatch(refusal, HAN);

    await page.fill('[data-testid=sign-in-code]', code);
    await page.click('[data-testid=verify-code]');
    await page.waitForSelector('[data-testid=sign-in-dialog]', { state: 'detached' });
    // The address shows under the name once the first sync (started by the sign-in) is over.
    await page.waitForFunction(() => /ann@example\.com/.test(document.querySelector('[data-testid=account-button]')?.textContent ?? ''));
    const hint = JSON.parse(await page.evaluate(() => localStorage.getItem('lumaread.desktop.authSessionHint.v1')));
    assert.equal(hint.user.email, 'ann@example.com');
    assert.equal(hint.sessionToken, undefined, 'the hint never holds the token');

    // The new account has no languages: the device's choice is made now and pushed to it.
    await page.waitForSelector('[data-testid=first-run-dialog]');
    await page.click('[data-testid=first-run-dialog] [data-code=fr]');
    await page.click('[data-testid=first-run-start]');
    const stored = await until(async () => {
      const s = await call(core, 'GetAuthSession');
      return s?.user?.nativeLanguage === 'fr' && s;
    }, 'the profile on the account');
    assert.equal(stored.user.email, 'ann@example.com');

    // The menu in the chosen language, closed by Escape; sign-out ends the session on the service too.
    await page.click('[data-testid=account-button]');
    await page.waitForSelector('[data-testid=account-menu]');
    assert.doesNotMatch(await text('account-menu'), HAN);
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-testid=account-menu]', { state: 'detached' });
    await page.click('[data-testid=account-button]');
    assert.equal(await text('account-sign-out'), 'Se déconnecter');
    await page.click('[data-testid=account-sign-out]');
    await page.waitForSelector('[data-testid=account-sign-in]');
    assert.equal(await page.evaluate(() => localStorage.getItem('lumaread.desktop.authSessionHint.v1')), null);
    assert.equal(await call(core, 'GetAuthSession'), null, 'the native side forgot the session');
    assert.deepEqual(errors, []);
  } finally {
    await close();
    await core?.stop();
    await cloud?.stop();
    await rm(root, { recursive: true, force: true });
  }
});
