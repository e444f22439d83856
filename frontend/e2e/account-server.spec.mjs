// The account server chosen in the sign-in dialog, against the real native core (tests/harness)
// started without LUMAREAD_API_URL and a real account service (lumaread-cloud): the unconfigured
// state in the user's words, an address refused before it is stored, the service's own address
// checked with /healthz, kept for the next start and used for the sign-in. Exports `tests`.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, writeFileSync } from 'node:fs';
import { mkdir, mkdtemp, readdir, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { cloudBinary, startChild } from './children.mjs';
import { harnessBinary, openWithNative } from './player-fixture.mjs';

export const tests = [];
const test = (name, fn) => tests.push({ name, fn });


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

// A self-hosted service over HTTPS with a certificate from a private CA, made here with openssl.
function makePrivateCa(dir) {
  const run = (args) => execFileSync('openssl', args, { stdio: 'pipe' });
  const p = (name) => path.join(dir, name);
  writeFileSync(p('server.ext'), 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n');
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  run(['req', '-x509', ...ec, '-days', '2', '-subj', '/CN=E2E Test CA', '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign', '-keyout', p('ca.key'), '-out', p('ca.pem')]);
  run(['req', ...ec, '-subj', '/CN=127.0.0.1', '-keyout', p('server.key'), '-out', p('server.csr')]);
  run(['x509', '-req', '-in', p('server.csr'), '-CA', p('ca.pem'), '-CAkey', p('ca.key'), '-CAcreateserial', '-days', '2', '-extfile', p('server.ext'), '-out', p('server.pem')]);
  return { ca: p('ca.pem'), cert: p('server.pem'), key: p('server.key') };
}

test('a private CA set beside the account server lets the HTTPS check and the sign-in through', async (browser, base) => {
  if (!harnessBinary() || !cloudBinary()) {
    console.log('  (skipped: no harness or lumaread-cloud binary)');
    return;
  }
  const root = await mkdtemp(path.join(os.tmpdir(), 'lumaread-e2e-account-ca-'));
  const outbox = path.join(root, 'outbox');
  const tls = makePrivateCa(root);
  const cloudChild = startChild(
    cloudBinary(),
    ['--data', path.join(root, 'cloud'), '--listen', '127.0.0.1:0', '--dev-outbox', outbox, '--tls-cert', tls.cert, '--tls-key', tls.key],
    {},
    (l) => (l.startsWith('listening ') ? l.slice('listening '.length).trim() : null),
  );
  let core = null;
  let close = async () => {};
  try {
    const cloudUrl = await cloudChild.ready;
    assert.match(cloudUrl, /^https:\/\/127\.0\.0\.1:/);
    core = await startCore(root);
    const opened = await openWithNative(browser, base, { videos: [], tasks: [], vocabulary: '[]' }, core.bridgeUrl, {
      harness: core,
      storage: { 'lumaread.desktop.language.v1': 'en' },
    });
    close = opened.close;
    const { page, errors } = opened;
    await page.click('[data-testid=account-sign-in]');
    await page.waitForSelector('[data-testid=account-server-input]');

    // Without the CA the check fails as a certificate problem, not as an unreachable server.
    await page.fill('[data-testid=account-server-input]', cloudUrl);
    await page.click('[data-testid=account-server-save]');
    await page.waitForSelector('[data-testid=account-server-error]');
    assert.match(await page.textContent('[data-testid=account-server-error]'), /secure connection/);

    await page.fill('[data-testid=account-server-ca-input]', tls.ca);
    await page.click('[data-testid=account-server-save]');
    await page.waitForSelector('[data-testid=account-server-saved]');
    assert.equal(await page.textContent('[data-testid=account-server-url]'), cloudUrl);
    assert.match(await page.textContent('[data-testid=account-server-ca]'), /^Trusted private CA /);
    if (process.env.E2E_SHOTS) await page.screenshot({ path: path.join(process.env.E2E_SHOTS, 'account-server-ca.png') });

    await page.fill('[data-testid=sign-in-email]', 'ann@example.com');
    await page.click('[data-testid=send-code]');
    await page.waitForSelector('[data-testid=sign-in-notice]');
    for (let i = 0; i < 50 && !(existsSync(outbox) && (await readdir(outbox)).some((f) => f.endsWith('.eml'))); i++) await new Promise((r) => setTimeout(r, 100));
    assert.ok((await readdir(outbox)).some((f) => f.endsWith('.eml')), 'the code went out over HTTPS with the private CA');
    assert.deepEqual(errors, []);
  } finally {
    await close();
    await core?.stop();
    await cloudChild.stop('SIGTERM');
    await rm(root, { recursive: true, force: true });
  }
});
