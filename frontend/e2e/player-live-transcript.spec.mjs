// A long video transcribed in pieces while it plays: the player, opened during the run, shows the
// done part's subtitles and a "Transcribing… N%" line beyond it, and follows each announced piece.
// Always against the bridge stand-in: the run is played by the test through its events.
import assert from 'node:assert/strict';
import { PLAYER_STORAGE, SRT, VIDEO_ID, WORDS, generateMedia, openWithNative, startBridge, videoRecord } from './player-fixture.mjs';

export const tests = [];
const test = (name, fn) => tests.push({ name, fn });

// The first n cues of the fixture's subtitles, as the native side's done part holds them.
const doneCues = (n) => SRT.trim().split('\n\n').slice(0, n).join('\n\n') + '\n';
const partial = (piecesDone, cues, doneMs, percent) => ({
  videoId: VIDEO_ID, stage: 'transcribing', percent, totalMs: 12000, pieces: 2, piecesDone, doneMs, srt: doneCues(cues), words: WORDS.slice(0, cues),
});
const report = (percent, piecesDone, doneMs) => ({ videoId: VIDEO_ID, stage: 'transcribing', percent, totalMs: 12000, pieces: 2, piecesDone, doneMs });

test('opened mid-run, the player shows the done part and follows each piece until the run is cancelled', async (browser, base) => {
  const media = await generateMedia();
  const bridge = await startBridge(media);
  // A video with no English track of its own: only what the run has done so far.
  const db = { videos: [videoRecord({ subtitles: [] })], tasks: [], vocabulary: '[]', partial: partial(1, 2, 6000, 35) };
  const { page, errors, close } = await openWithNative(browser, `${base}?view=player&videoId=${VIDEO_ID}`, db, bridge.url, { storage: PLAYER_STORAGE });
  try {
    await page.waitForFunction(() => document.querySelector('video')?.readyState >= 1, null, { timeout: 15000 });
    const rows = () => page.$$eval('.cue-row .cue-text', (els) => els.map((e) => e.textContent));
    const at = (sec) => page.evaluate((s) => (document.querySelector('video').currentTime = s), sec);
    const caption = () => page.evaluate(() => document.querySelector('[data-testid=caption-primary]')?.textContent ?? null);
    const pending = () => page.evaluate(() => document.querySelector('[data-testid=caption-pending]')?.textContent ?? null);

    // The done part, asked for on opening, with the line for what is not done yet.
    await page.waitForFunction(() => document.querySelectorAll('.cue-row').length === 2);
    assert.deepEqual(await rows(), ['Hello from New York!', "Rock'n'roll is well-known."]);
    assert.equal(await page.textContent('[data-testid=transcript-pending]'), 'Transcribing… 35%');
    await at(1.0);
    await page.waitForFunction(() => document.querySelector('[data-testid=caption-primary]')?.textContent === 'Hello from New York!');
    assert.equal(await pending(), null, 'no progress line over a done cue');
    // Its word timings came with it: the spoken word is highlighted.
    await page.waitForSelector('.cap-word.spoken');
    await at(8.0);
    await page.waitForFunction(() => document.querySelector('[data-testid=caption-pending]')?.textContent === 'Transcribing… 35%');
    assert.equal(await caption(), null);

    // Progress moves the line (sent until the page's event stream has connected and shows it).
    for (let i = 0; i < 100 && (await pending()) !== 'Transcribing… 51%'; i++) {
      bridge.emit('asr.transcribe', report(51, 1, 6000));
      await page.waitForTimeout(100);
    }
    assert.equal(await pending(), 'Transcribing… 51%');
    // The next piece brings its cues.
    await page.evaluate((p) => (window.__db.partial = p), partial(2, 4, 12000, 95));
    bridge.emit('asr.transcribe', report(95, 2, 12000));
    await page.waitForFunction(() => document.querySelectorAll('.cue-row').length === 4);
    await page.waitForFunction(() => document.querySelector('[data-testid=caption-primary]')?.textContent === 'Every good story ends.');
    assert.equal(await pending(), null);

    // Cancelled: no track is left, and nothing of the run is shown.
    await page.evaluate(() => (window.__db.partial = null));
    bridge.emit('asr.transcribe', { videoId: VIDEO_ID, stage: 'canceled', percent: 0 });
    await page.waitForFunction(() => document.querySelectorAll('.cue-row').length === 0);
    assert.equal(await caption(), null);
    assert.equal(await pending(), null);
    await page.waitForSelector('[data-testid=subs-missing]');
    assert.deepEqual(errors, []);
  } finally {
    await close();
    await bridge.close();
  }
});
