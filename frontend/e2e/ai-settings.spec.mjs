// The AI services page against the real native core (tests/harness) and a loopback provider that
// speaks the chat-completions protocol. Exports `tests` for run.mjs; skipped without a harness binary.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdir, mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { harnessBinary, openWithNative } from './player-fixture.mjs';

export const tests = [];
const test = (name, fn) => tests.push({ name, fn });

const fnv = (s) => {
  let h = 2166136261;
  for (const b of new TextEncoder().encode(s)) h = Math.imul(h ^ b, 16777619) >>> 0;
  return h;
};
// The page's calls are recorded by method id; the fixture names only the ones it answers itself.
const SAVE = String(fnv('main.DesktopService.SaveAIProvider'));

/** The provider: /v1/models lists two models, /v1/chat/completions answers after 30 ms. */
async function startProvider() {
  const requests = [];
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      requests.push({ method: req.method, url: req.url, headers: req.headers, body });
      if (req.url === '/v1/models') {
        res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify({ data: [{ id: 'stand-in-b' }, { id: 'stand-in-a' }] }));
      } else if (req.url === '/v1/chat/completions') {
        setTimeout(() => res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify({ choices: [{ message: { content: 'ok' } }] })), 30);
      } else {
        res.writeHead(404).end('{}');
      }
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${server.address().port}`, requests, close: () => new Promise((r) => server.close(r)) };
}

async function startCore() {
  const bin = harnessBinary();
  if (!bin) return null;
  const root = await mkdtemp(path.join(os.tmpdir(), 'lumaread-e2e-ai-'));
  await mkdir(path.join(root, 'library'), { recursive: true });
  const env = { ...process.env };
  for (const k of ['LUMAREAD_AI_BASE_URL', 'LUMAREAD_AI_MODEL', 'LUMAREAD_AI_API_KEY']) delete env[k];
  const child = spawn(bin, [path.join(root, 'data'), path.join(root, 'library')], { stdio: ['pipe', 'pipe', 'inherit'], env });
  const info = await new Promise((resolve, reject) => {
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`harness exited with ${code}`)));
    createInterface({ input: child.stdout }).once('line', (l) => resolve(JSON.parse(l)));
  });
  const call = async (name, args) => {
    const res = await fetch(info.callUrl, { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Harness-Token': info.token }, body: JSON.stringify({ method: fnv('main.DesktopService.' + name), args }) });
    return (await res.json()).result;
  };
  return {
    ...info,
    call,
    close: async () => {
      child.stdin.end();
      await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
      await rm(root, { recursive: true, force: true });
    },
  };
}

test('AI page: every keystroke saved, models fetched, connection tested with latency, concurrency kept within 1-10', async (browser, base) => {
  const core = await startCore();
  if (!core) {
    console.log('  (skipped: no harness binary; set LUMAREAD_HARNESS)');
    return;
  }
  const provider = await startProvider();
  const { page, errors, close } = await openWithNative(browser, base, { videos: [], tasks: [], vocabulary: '[]' }, core.bridgeUrl, {
    harness: core,
    storage: { 'lumaread.desktop.language.v1': 'en', 'lumaread.desktop.theme.v1': 'light' },
  });
  try {
    await page.waitForSelector('#boot-splash', { state: 'detached', timeout: 10000 });
    await page.click('.nav-item[data-page=ai]');
    await page.waitForSelector('[data-testid=ai-card]');
    assert.equal(await page.textContent('[data-testid=ai-summary]'), 'Disabled');
    await page.click('[data-testid="ai-chip-openai-compatible"]');
    await page.waitForSelector('[data-testid=ai-custom-url]');

    const saves = () => page.evaluate((id) => window.__calls.filter((c) => c.name === id).map((c) => c.args[0]), SAVE);
    await page.fill('[data-testid=ai-custom-url]', `${provider.url}/v1`);
    await page.click('[data-testid=ai-enabled]');
    const before = (await saves()).length;
    await page.type('[data-testid=ai-key]', 'sk-e2e', { delay: 20 });
    // The enable switch's own save may land after `before` was read, so wait for the last key rather than a count.
    await page.waitForFunction((id) => window.__calls.filter((c) => c.name === id).at(-1)?.args[0]?.apiKey === 'sk-e2e', SAVE);
    const keys = (await saves()).slice(before).map((s) => s.apiKey).filter(Boolean);
    assert.deepEqual(keys, ['s', 'sk', 'sk-', 'sk-e', 'sk-e2', 'sk-e2e']);
    // The key typed is stored by the core (and comes back to this form only).
    await page.waitForFunction(() => document.querySelector('[data-testid=ai-summary]')?.textContent?.includes('OpenAI Compatible'));
    // The last save was sent above; it may still be on its way to the core.
    const storedOnce = async (done) => {
      let p;
      for (let i = 0; i < 100; i++) {
        p = (await core.call('ListAIProviders', [])).find((x) => x.id === 'openai-compatible');
        if (done(p)) break;
        await page.waitForTimeout(50);
      }
      return p;
    };
    const stored = await storedOnce((p) => p.apiKey === 'sk-e2e');
    assert.equal(stored.apiKey, 'sk-e2e');
    assert.equal(stored.enabled, true);

    await page.click('[data-testid=ai-fetch]');
    await page.waitForSelector('[data-testid=ai-toast-success]');
    assert.equal(await page.textContent('[data-testid=ai-toast-success]'), 'Loaded 2 models from API');
    const options = await page.$$eval('[data-testid=ai-model] option', (o) => o.map((x) => x.value));
    assert.deepEqual(options, ['stand-in-a', 'stand-in-b']);
    await page.waitForFunction(() => document.querySelector('[data-testid=ai-model]')?.value === 'stand-in-a');

    await page.click('[data-testid=ai-test]');
    await page.waitForSelector('[data-testid=ai-test-result]');
    const result = await page.textContent('[data-testid=ai-test-result]');
    const ms = Number(/^Connected · (\d+) ms$/.exec(result)?.[1]);
    assert.ok(ms >= 30, `latency shown: ${result}`);
    const sent = provider.requests.find((r) => r.url === '/v1/chat/completions');
    assert.equal(sent.headers.authorization, 'Bearer sk-e2e');
    assert.equal(JSON.parse(sent.body).model, 'stand-in-a');

    await page.click('[data-testid=ai-advanced] summary');
    for (let i = 0; i < 12; i++) await page.click('[data-testid=ai-concurrency-up]', { force: true });
    assert.equal(await page.textContent('[data-testid=ai-concurrency]'), '10');
    for (let i = 0; i < 12; i++) await page.click('[data-testid=ai-concurrency-down]', { force: true });
    assert.equal(await page.textContent('[data-testid=ai-concurrency]'), '1');
    const last = await storedOnce((p) => p.maxConcurrency === 1);
    assert.equal(last.maxConcurrency, 1);
    assert.ok((await saves()).every((s) => s.maxConcurrency >= 1 && s.maxConcurrency <= 10));
    assert.deepEqual(errors, []);
  } finally {
    await close();
    await provider.close();
    await core.close();
  }
});
