// The review card plays the moment a word came from, out of the local video, against the native
// core without windows (tests/harness) with the generated video in its library. Needs the
// harness binary; without it the test says so. Exports `tests` for run.mjs.
import assert from 'node:assert/strict';
import { generateMedia, harnessBinary, methodId, openWithNative, startHarness, videoRecord } from './player-fixture.mjs';

export const tests = [];
const test = (name, fn) => tests.push({ name, fn });

test('review shows the line’s picture and plays its sound from the line’s start to its end', async (browser, base) => {
  if (!harnessBinary()) {
    console.log('# skipped: no harness binary (build/test/tests/harness/lumaread-harness)');
    return;
  }
  const media = await generateMedia();
  const harness = await startHarness(media);
  const entry = {
    normalizedWord: 'story', word: 'story', status: 'saved', meanings: ['n. a tale'], sourceText: 'Every good story ends.',
    videoUrl: videoRecord().sourceUrl, videoTitle: 'Generated clock', videoTime: 8, lookupCount: 1,
    firstSeenAt: 1, lastSeenAt: 1, savedAt: 1,
  };
  const res = await fetch(harness.callUrl, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Harness-Token': harness.token },
    body: JSON.stringify({ method: methodId('main.DesktopService.SaveVocabulary'), args: [JSON.stringify([entry])] }),
  });
  assert.equal(res.status, 200);
  const { page, errors, close } = await openWithNative(browser, base, { videos: [], tasks: [], vocabulary: '[]' }, harness.bridgeUrl, {
    harness,
    storage: { 'lumaread.desktop.language.v1': 'en', 'lumaread.desktop.autoPronounce.v1': 'false' },
  });
  try {
    await page.waitForSelector('#boot-splash', { state: 'detached', timeout: 10000 });
    await page.click('.nav-item[data-page=dictionary]');
    await page.click('[data-testid=start-review]');
    await page.click('[data-testid=review-reveal]');
    await page.waitForSelector('[data-testid=word-moment] video');
    await page.waitForFunction(() => document.querySelector('[data-testid=word-moment] video').readyState >= 1, null, { timeout: 10000 });
    // The picture is the middle of the line (7.3–11.5 s).
    const shown = await page.evaluate(() => document.querySelector('[data-testid=word-moment] video').currentTime);
    assert.ok(Math.abs(shown - 9.4) < 0.3, `frame at ${shown}`);
    await page.evaluate(() => {
      const v = document.querySelector('[data-testid=word-moment] video');
      window.__momentTimes = [];
      v.addEventListener('timeupdate', () => window.__momentTimes.push(v.currentTime));
    });
    await page.keyboard.press('v');
    await page.waitForFunction(() => !document.querySelector('[data-testid=word-moment] video').paused);
    await page.waitForFunction(() => document.querySelector('[data-testid=word-moment] video').paused, null, { timeout: 12000 });
    const times = await page.evaluate(() => window.__momentTimes);
    const end = times.at(-1);
    assert.ok(Math.min(...times) >= 6.9 && Math.min(...times) < 7.5, `started at ${Math.min(...times)}`);
    assert.ok(end >= 11.7 && end < 12.1, `stopped at ${end}`);
    assert.deepEqual(errors, []);
  } finally {
    await close();
    await harness.close();
  }
});
