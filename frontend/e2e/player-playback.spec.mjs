// The player window in headless Chromium against a loopback stand-in of the bridge serving a
// generated video with subtitles and word timings. Exports `tests` for run.mjs.
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { PLAYER_STORAGE, VIDEO_ID, generateMedia, openPlayerWindow, openWithNative, startBridge, videoRecord } from './player-fixture.mjs';

export const tests = [];
const test = (name, fn) => tests.push({ name, fn });

/** The player against the real core (LUMAREAD_HARNESS) or else the bridge stand-in. */
async function openPlayer(browser, base, over = {}) {
  const { page, errors, close } = await openPlayerWindow(browser, base, { record: over.videos?.[0], db: over });
  await page.waitForSelector('.cue-row');
  const at = (sec) => page.evaluate((s) => (document.querySelector('video').currentTime = s), sec);
  const time = () => page.evaluate(() => document.querySelector('video').currentTime);
  const caption = () => page.evaluate(() => document.querySelector('[data-testid=caption-primary]')?.textContent ?? null);
  const vocab = () => page.evaluate(() => window.__readVocabulary());
  const vocabCount = (n) => page.waitForFunction(async (k) => (await window.__readVocabulary()).length === k, n, { polling: 100 });
  return {
    page,
    errors,
    at,
    time,
    caption,
    vocab,
    vocabCount,
    close,
  };
}

test('plays the video with captions that change with time, the spoken word and the second line', async (browser, base) => {
  const p = await openPlayer(browser, base);
  const { page } = p;
  assert.equal(await page.title(), 'Generated clock');
  await page.click('[data-testid=play-toggle]');
  await page.waitForFunction(() => document.querySelector('video').currentTime > 0.5, null, { timeout: 10000 });
  // the generated (whisper) track is chosen over video.en.srt, whose first line says "Hi"
  await page.waitForFunction(() => document.querySelector('[data-testid=caption-primary]')?.textContent === 'Hello from New York!');
  assert.match((await page.textContent('[data-testid=caption-secondary]')) ?? '', /纽约/);
  await page.waitForSelector('.cap-word.spoken');
  await page.waitForFunction(() => document.querySelector('[data-testid=caption-primary]')?.textContent === "Rock'n'roll is well-known.", null, { timeout: 8000 });
  const spoken = await page.$$eval('.cap-word.spoken', (els) => els.map((e) => e.textContent));
  assert.equal(spoken.length, 1);
  assert.ok(["Rock'n'roll", 'is', 'well-known'].includes(spoken[0]), `spoken ${spoken}`);
  // the window was fitted to the picture and the size reported to the native side
  const ops = await page.evaluate(() => window.__windowOps.filter((o) => o.op === 'setSize'));
  const [w, h] = ops[0].args;
  assert.ok(Math.abs((w - 340) / (h - 38) - 16 / 9) < 0.01, `picture of ${w}×${h} keeps 16:9 beside the sidebar`);
  // The aspect call goes out through the page's call layer, a moment after the window operation.
  await page.waitForFunction(() => window.__calls.some((c) => c.name === 'SetPlayerAspectRatio'));
  const ratioCall = await page.evaluate(() => window.__calls.find((c) => c.name === 'SetPlayerAspectRatio'));
  assert.deepEqual(ratioCall.args, [w, h]);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test("a site track's own word timings drive the spoken word, without speech recognition", async (browser, base) => {
  const p = await openPlayer(browser, base, { videos: [videoRecord({ subtitles: [{ language: 'en', fileName: 'video.en.srt', path: '', format: 'srt' }] })] });
  const { page } = p;
  await p.at(9.0);
  await page.click('[data-testid=play-toggle]');
  await page.waitForFunction(() => document.querySelector('video').currentTime > 9.2, null, { timeout: 10000 });
  assert.equal(await p.caption(), 'Every good story ends.');
  // A length-weighted estimate would say "good" or "story" here; the timings say "ends."
  const seen = await page.waitForFunction(
    () => {
      const t = document.querySelector('video').currentTime;
      const word = document.querySelector('.cap-word.spoken')?.textContent;
      return t < 10.2 ? (word === 'ends' ? word : false) : `too late, at ${t.toFixed(2)} s the word was ${word}`;
    },
    null,
    { timeout: 5000, polling: 'raf' },
  );
  assert.equal(await seen.jsonValue(), 'ends');
  await page.click('[data-testid=play-toggle]');
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('the first video is asked for once; an id without a record shows that the video is not in the library', async (browser, base) => {
  const p = await openPlayer(browser, base);
  const calls = await p.page.evaluate(() => window.__calls.map((c) => c.name));
  assert.equal(calls.filter((n) => n === 'GetVideo').length, 1, calls.join(', '));
  assert.equal(calls.filter((n) => n === 'GetRuntimeInfo').length, 1, calls.join(', '));
  assert.ok((await p.page.getAttribute('[data-testid=player-video]', 'src'))?.endsWith(`/v1/media/${VIDEO_ID}`));
  await p.close();

  const media = await generateMedia();
  const bridge = await startBridge(media);
  const db = { videos: [videoRecord()], tasks: [], vocabulary: '[]' };
  const { page, errors, close } = await openWithNative(browser, `${base}?view=player&videoId=vid_ffffffffffff`, db, bridge.url, { storage: PLAYER_STORAGE });
  await page.waitForSelector('[data-testid=player-error]');
  assert.equal(await page.textContent('[data-testid=player-error]'), 'Local video not found');
  assert.equal(await page.getAttribute('[data-testid=player-video]', 'src'), null);
  assert.deepEqual(errors, []);
  await close();
  await bridge.close();
});

test('a transcription that heard another language offers to go on in it or stop', async (browser, base) => {
  const bridge = await startBridge(await generateMedia());
  const plain = videoRecord();
  plain.subtitles = plain.subtitles.filter((t) => t.fileName !== 'video.en.whisper.srt');
  const db = { videos: [plain], tasks: [], vocabulary: '[]', errors: { TranscribeVideo: 'asr_not_english: de' } };
  const { page, errors, close } = await openWithNative(browser, `${base}?view=player&videoId=${VIDEO_ID}`, db, bridge.url, { storage: PLAYER_STORAGE });
  await page.waitForSelector('.cue-row');
  await page.click('button:has-text("Whisper AI")');
  await page.waitForSelector('[data-testid=player-language-offer]');
  assert.match(await page.textContent('[data-testid=player-language-offer]'), /seems to be in German, not English/);
  await page.click('[data-testid=player-language-stop]');
  await page.waitForSelector('[data-testid=player-language-offer]', { state: 'detached' });
  await page.click('button:has-text("Whisper AI")');
  await page.click('[data-testid=player-language-go-on]:has-text("Go on in German")');
  await page.waitForFunction(() => window.__calls.some((c) => c.name === 'TranscribeVideoWithOptions'));
  const call = await page.evaluate(() => window.__calls.find((c) => c.name === 'TranscribeVideoWithOptions').args);
  assert.equal(call[0], VIDEO_ID);
  assert.equal(call[1].language, 'de');
  assert.deepEqual(errors, []);
  await close();
  await bridge.close();
});

test('a clicked word opens the lookup and is saved with its sentence and time; a second click removes it', async (browser, base) => {
  const p = await openPlayer(browser, base);
  const { page } = p;
  await p.at(2.6);
  await page.waitForFunction(() => document.querySelector('[data-testid=caption-primary]')?.textContent === "Rock'n'roll is well-known.");
  await page.click('[data-word="well-known"]');
  await page.waitForSelector('[data-testid=lookup-popover]');
  assert.equal(await page.textContent('[data-testid=lookup-word]'), 'well-known');
  await page.click('[data-testid=lookup-save]');
  await p.vocabCount(1);
  const [saved] = await p.vocab();
  assert.equal(saved.normalizedWord, 'well-known');
  assert.equal(saved.sourceText, "Rock'n'roll is well-known.");
  assert.equal(saved.videoTime, 2);
  assert.equal(saved.videoUrl, 'https://example.org/talks/1');
  assert.equal(saved.videoTitle, 'Generated clock');
  await page.waitForSelector('[data-word="well-known"].saved');
  // the second click on the looked-up word toggles it off again
  await page.click('[data-word="well-known"]');
  await p.vocabCount(0);
  // a word of a cue starting at 0.2 s is saved without a time
  await page.keyboard.press('Escape');
  await p.at(1);
  await page.waitForSelector('[data-word="york"]');
  await page.hover('[data-word="york"]');
  await page.click('[data-word="york"] + .cap-save', { force: true });
  await p.vocabCount(1);
  const [york] = await p.vocab();
  assert.equal(york.normalizedWord, 'york');
  assert.equal(york.videoTime, undefined);
  // the Words tab lists it
  await page.click('[role=tab]:has-text("Words")');
  await page.waitForSelector('[data-testid=player-word-row]');
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('an inflected form is saved as its dictionary form and then shows saved; digits set its status', async (browser, base) => {
  const p = await openPlayer(browser, base);
  const { page } = p;
  await p.at(8);
  await page.waitForSelector('[data-word="ends"][data-status="new"].new');
  await page.click('[data-word="ends"]');
  await page.waitForSelector('[data-testid=lookup-popover]');
  // how common the word is in spoken English
  assert.match(await (await page.waitForSelector('[data-testid=lookup-rank]')).textContent(), /^No\. [1-9][\d,]* in spoken English$/);
  await page.click('[data-testid=lookup-save]');
  await p.vocabCount(1);
  assert.equal((await p.vocab())[0].normalizedWord, 'end');
  // the form counts as saved: button, underline, transcript and status
  await page.waitForSelector('[data-word="ends"].saved[data-status="learning"]');
  assert.equal(await page.textContent('[data-testid=lookup-save]'), 'Saved');
  await page.waitForSelector('[data-cue="3"] .saved-inline:has-text("ends")');
  assert.equal(await page.getAttribute('[data-testid=lookup-status] [data-status=learning]', 'aria-pressed'), 'true');
  // a second click on the form removes the entry its save made
  await page.click('[data-word="ends"]');
  await p.vocabCount(0);
  await page.waitForSelector('[data-word="ends"][data-status="new"]');
  // 3 known, 4 ignored (dimmed), 1 back to new; known and ignored stay entries sync carries
  await page.keyboard.press('3');
  await page.waitForSelector('[data-word="ends"][data-status="known"]');
  // what the database holds, once the window's save of it is through
  const stored = (test) => page.waitForFunction(async (src) => new Function('l', `return ${src}`)(await window.__readVocabulary()), test, { polling: 100 });
  await stored("l.length === 1 && l[0].normalizedWord === 'end' && l[0].status === 'known' && l[0].ignoredAt === undefined");
  // the video's comprehension counts it: one word of sixteen known
  await page.waitForSelector('[data-testid=comprehension]:has-text("Known 6% · 15 unknown words · 0 i+1 lines")');
  await page.keyboard.press('4');
  await page.waitForSelector('[data-word="ends"][data-status="ignored"].ignored');
  await stored("l.length === 1 && l[0].status === 'known' && typeof l[0].ignoredAt === 'number'");
  await page.keyboard.press('1');
  await p.vocabCount(0);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('keys seek, move between lines and loop the current line', async (browser, base) => {
  const p = await openPlayer(browser, base);
  const { page } = p;
  await page.click('[data-testid=player-stage]', { position: { x: 20, y: 20 } }); // plays
  await page.waitForFunction(() => !document.querySelector('video').paused);
  await page.keyboard.press('Space');
  await page.waitForFunction(() => document.querySelector('video').paused);
  await p.at(2.6);
  await page.keyboard.press('ArrowRight');
  assert.ok(Math.abs((await p.time()) - 7.6) < 0.05, `ArrowRight: ${await p.time()}`);
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('ArrowLeft');
  assert.equal(await p.time(), 0, 'clamped at 0');
  const near = (from) => page.waitForFunction((f) => { const t = document.querySelector('video').currentTime; return t >= f - 0.01 && t < f + 0.6; }, from);
  await page.keyboard.press(']'); // no active cue at 0 → first cue starting later
  await near(0.2);
  await page.keyboard.press('ArrowDown'); // active cue 0 → cue 1
  await near(2.3);
  await page.keyboard.press('r');
  assert.equal(await page.textContent('[data-testid=loop-button]'), 'Looping');
  await page.waitForFunction(() => !document.querySelector('video').paused); // jumping plays
  // play past the cue's end: looping brings it back to its start
  await page.waitForTimeout(3500);
  const t = await p.time();
  assert.ok(t >= 2.25 && t <= 4.45, `looped position ${t}`);
  assert.ok(await page.$('.cue-row.looped[data-cue="1"]'));
  await page.keyboard.press('r');
  assert.equal(await page.textContent('[data-testid=loop-button]'), 'Loop (R)');
  // C hides the captions
  await page.keyboard.press('c');
  assert.equal(await page.$('[data-testid=caption]'), null);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('T pins the window, I enters immersive mode without the sidebar and Escape restores it', async (browser, base) => {
  const p = await openPlayer(browser, base);
  const { page } = p;
  const pins = () => page.evaluate(() => window.__windowOps.filter((o) => o.op === 'setAlwaysOnTop').map((o) => o.args[0]));
  assert.deepEqual(await pins(), [], 'an unpinned new window sends nothing');
  await page.keyboard.press('t');
  await page.waitForFunction(() => window.__windowOps.some((o) => o.op === 'setAlwaysOnTop'));
  assert.equal(await page.evaluate(() => localStorage.getItem('lumaread.desktop.playerAlwaysOnTop.v1')), '1');
  await page.keyboard.press('t');
  await page.keyboard.press('i');
  await page.waitForSelector('[data-testid=player-sidebar]', { state: 'detached' });
  assert.deepEqual(await pins(), [true, false, true], 'immersive mode pins the window');
  await page.keyboard.press('Escape');
  await page.waitForSelector('[data-testid=player-sidebar]');
  await page.waitForFunction(() => window.__windowOps.filter((o) => o.op === 'setAlwaysOnTop').at(-1).args[0] === false);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('the transcript follows the active line until the user scrolls it', async (browser, base) => {
  const p = await openPlayer(browser, base);
  const { page } = p;
  await p.at(5);
  await page.waitForSelector('.cue-row.active[data-cue="2"]');
  await p.at(8);
  await page.waitForSelector('.cue-row.active[data-cue="3"]');
  await page.hover('[data-testid=transcript]');
  await page.mouse.wheel(0, 40);
  await page.waitForSelector('[data-testid=back-to-current]');
  await page.click('[data-testid=back-to-current]');
  await page.waitForSelector('[data-testid=back-to-current]', { state: 'detached' });
  // a transcript row jumps there and plays
  await page.click('.cue-row[data-cue="0"]');
  await page.waitForFunction(() => !document.querySelector('video').paused);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('the big play button shows while paused and plays; the transcript also stops following on a scrollbar drag or keyboard scroll', async (_browser, base) => {
  const { launchBrowser } = await import('./harness.mjs');
  const browser = await launchBrowser({ scrollbars: true });
  try {
    await bigPlayAndScrollbar(await openPlayer(browser, base));
  } finally {
    await browser.close();
  }
});

async function bigPlayAndScrollbar(p) {
  const { page } = p;
  await page.click('[data-testid=big-play]');
  await page.waitForFunction(() => !document.querySelector('video').paused);
  await page.waitForSelector('[data-testid=big-play]', { state: 'detached' });
  await page.keyboard.press('Space');
  await page.waitForSelector('[data-testid=big-play]');
  // a short transcript, so that the four lines overflow it
  await page.addStyleTag({ content: '[data-testid=transcript] { flex: none; height: 70px; }' });
  await p.at(8);
  await page.waitForSelector('.cue-row.active[data-cue="3"]');
  // drag the transcript's scrollbar
  const box = await page.$eval('[data-testid=transcript]', (el) => {
    const r = el.getBoundingClientRect();
    return { x: r.right - Math.max(2, (el.offsetWidth - el.clientWidth) / 2), y: r.top + 20, bar: el.offsetWidth - el.clientWidth, over: el.scrollHeight > el.clientHeight };
  });
  assert.ok(box.bar > 0 && box.over, `the transcript has a scrollbar to drag (${JSON.stringify(box)})`);
  await page.mouse.move(box.x, box.y);
  await page.mouse.down();
  await page.mouse.move(box.x, box.y + 60, { steps: 4 });
  await page.mouse.up();
  await page.waitForSelector('[data-testid=back-to-current]');
  await page.click('[data-testid=back-to-current]');
  await page.waitForSelector('[data-testid=back-to-current]', { state: 'detached' });
  // keyboard scrolling inside the transcript
  await page.focus('[data-testid=transcript]');
  await page.keyboard.press('PageDown');
  await page.waitForSelector('[data-testid=back-to-current]');
  assert.deepEqual(p.errors, []);
  await p.close();
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const { launchBrowser, startServer } = await import('./harness.mjs');
  const server = await startServer();
  const browser = await launchBrowser();
  let failed = 0;
  for (const { name, fn } of tests) {
    if (process.argv[2] && !name.includes(process.argv[2])) continue;
    try {
      await fn(browser, server.url);
      console.log(`ok - ${name}`);
    } catch (e) {
      failed++;
      console.log(`not ok - ${name}\n  ${String(e?.stack ?? e).split('\n').slice(0, 6).join('\n  ')}`);
    }
  }
  await browser.close();
  await server.close();
  process.exit(failed ? 1 : 0);
}
