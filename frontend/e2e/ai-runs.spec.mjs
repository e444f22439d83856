// A translation run in the player against the real native core (tests/harness) and a slow loopback
// provider: the run shows its progress and a Cancel button, and cancelling leaves no new track.
// Exports `tests` for run.mjs; skipped without a harness binary.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { VIDEO_ID, generateMedia, harnessCall, openWithNative, startHarness } from './player-fixture.mjs';

export const tests = [];
const test = (name, fn) => tests.push({ name, fn });

/** Chat completions that answer each numbered line after a delay. */
async function startSlowProvider(delayMs) {
  let calls = 0;
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      calls++;
      const prompt = JSON.parse(body).messages.at(-1).content;
      const content = prompt
        .split('\n')
        .filter((l) => /^\d+\. /.test(l))
        .map((l) => l.replace(/^(\d+)\. /, '$1. FR: '))
        .join('\n');
      setTimeout(() => res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify({ choices: [{ message: { content } }] })), delayMs);
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${server.address().port}`, calls: () => calls, close: () => new Promise((r) => (server.closeAllConnections(), server.close(r))) };
}

test('a translation in the player shows its run and can be cancelled, leaving no new track', async (browser, base) => {
  const media = await generateMedia();
  const harness = await startHarness(media);
  if (!harness) {
    console.log('  (skipped: no harness binary; set LUMAREAD_HARNESS)');
    return;
  }
  const provider = await startSlowProvider(4000);
  const call = (name, args) => harnessCall(harness, name, args);
  await call('SaveAIProvider', [
    { id: 'openai-compatible', enabled: true, endpointMode: 'custom', customBaseUrl: `${provider.url}/v1`, apiKey: 'sk-player', model: 'm', reasoningEffort: 'off', maxConcurrency: 1, customHeaders: [] },
  ]);
  const storage = {
    'lumaread.desktop.language.v1': 'en',
    'lumaread.desktop.translationLang.v1': 'fr',
    'lumaread.desktop.playbackSettings.v1': JSON.stringify({ autoPlay: false }),
  };
  const { page, errors, close } = await openWithNative(browser, `${base}?view=player&videoId=${VIDEO_ID}`, { videos: [], tasks: [], vocabulary: '[]' }, harness.bridgeUrl, { storage, harness });
  try {
    await page.waitForSelector('.cue-row');
    const before = await call('GetVideo', [VIDEO_ID]);
    await page.click('[data-testid=player-translate]');
    await page.waitForSelector('[data-testid=player-run]');
    assert.match(await page.textContent('[data-testid=player-run]'), /Translating/);
    const deadline = Date.now() + 5000;
    while (provider.calls() === 0 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
    assert.ok(provider.calls() >= 1, 'the request is in flight');
    await page.click('[data-testid=player-run-cancel]');
    await page.waitForFunction(() => /Translation canceled/.test(document.querySelector('.player-action-error')?.textContent ?? ''), null, { timeout: 10000 });
    await page.waitForSelector('[data-testid=player-run]', { state: 'detached' });
    const after = await call('GetVideo', [VIDEO_ID]);
    assert.deepEqual(after.subtitles, before.subtitles);
    assert.deepEqual(errors, []);
  } finally {
    await close();
    await provider.close();
    await harness.close();
  }
});
