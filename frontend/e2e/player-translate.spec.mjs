// The player's translate action against the real native core (tests/harness) and a loopback
// provider: the new track becomes the second line without a reload. Exports `tests` for run.mjs;
// skipped without a harness binary.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { VIDEO_ID, generateMedia, harnessCall, openWithNative, startHarness } from './player-fixture.mjs';

export const tests = [];
const test = (name, fn) => tests.push({ name, fn });

/** Chat completions that answer every numbered line as "FR: <line>". */
async function startProvider() {
  let calls = 0;
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      if (req.url !== '/v1/chat/completions') return res.writeHead(404).end('{}');
      calls++;
      const prompt = JSON.parse(body).messages.at(-1).content;
      const lines = prompt.split('\n').filter((l) => /^\d+\. /.test(l));
      const content = lines.map((l) => l.replace(/^(\d+)\. /, '$1. FR: ')).join('\n');
      res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify({ choices: [{ message: { content } }] }));
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${server.address().port}`, calls: () => calls, close: () => new Promise((r) => server.close(r)) };
}

test('translating in the player adds the second line in the translation language without a reload', async (browser, base) => {
  const media = await generateMedia();
  const harness = await startHarness(media);
  if (!harness) {
    console.log('  (skipped: no harness binary; set LUMAREAD_HARNESS)');
    return;
  }
  const provider = await startProvider();
  const call = (name, args) => harnessCall(harness, name, args);
  await call('SaveAIProvider', [
    { id: 'openai-compatible', enabled: true, endpointMode: 'custom', customBaseUrl: `${provider.url}/v1`, apiKey: 'sk-player', model: 'm', reasoningEffort: 'off', maxConcurrency: 2, customHeaders: [] },
  ]);
  const storage = {
    'lumaread.desktop.language.v1': 'en',
    'lumaread.desktop.dictMode.v1': 'en',
    'lumaread.desktop.translationLang.v1': 'fr',
    'lumaread.desktop.playbackSettings.v1': JSON.stringify({ autoPlay: false }),
  };
  const { page, errors, close } = await openWithNative(browser, `${base}?view=player&videoId=${VIDEO_ID}`, { videos: [], tasks: [], vocabulary: '[]' }, harness.bridgeUrl, { storage, harness });
  try {
    await page.waitForSelector('[data-testid=player-video]');
    await page.waitForFunction(() => document.querySelector('video').readyState >= 1, null, { timeout: 15000 });
    await page.waitForSelector('.cue-row');
    await page.evaluate(() => (document.querySelector('video').currentTime = 1.2));
    // Without a French track the second line falls back to the Chinese one.
    await page.waitForFunction(() => /纽约/.test(document.querySelector('[data-testid=caption-secondary]')?.textContent ?? ''));
    const loads = await page.evaluate(() => performance.getEntriesByType('navigation').length);
    await page.click('[data-testid=player-translate]');
    await page.waitForFunction(() => /^FR: /.test(document.querySelector('[data-testid=caption-secondary]')?.textContent ?? ''), null, { timeout: 15000 });
    assert.ok(provider.calls() >= 1);
    assert.equal(await page.evaluate(() => performance.getEntriesByType('navigation').length), loads);
    const video = await call('GetVideo', [VIDEO_ID]);
    assert.equal(video.subtitles.at(-1).fileName, 'video.fr.srt');
    assert.deepEqual(errors, []);
  } finally {
    await close();
    await provider.close();
    await harness.close();
  }
});
