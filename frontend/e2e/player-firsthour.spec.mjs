// The player's first-use behaviours in headless Chromium, against the real core (tests/harness)
// when it is built, else the bridge stand-in: a word saved by a click is announced with an Undo,
// a refused play() leaves the big play button, a video without English subtitles still shows the
// track it has and says how to get English ones. Exports `tests`.
import assert from 'node:assert/strict';
import { openPlayerWindow } from './player-fixture.mjs';

export const tests = [];
const test = (name, fn) => tests.push({ name, fn });

async function openPlayer(browser, base, opts = {}) {
  const { page, errors, harness, close } = await openPlayerWindow(browser, base, opts);
  return {
    page,
    errors,
    harness,
    at: (sec) => page.evaluate((s) => (document.querySelector('video').currentTime = s), sec),
    vocab: () => page.evaluate(() => window.__readVocabulary()),
    vocabCount: (n) => page.waitForFunction(async (k) => (await window.__readVocabulary()).length === k, n, { polling: 100 }),
    close,
  };
}

test('a click on a hovered word saves it with a "Saved · Undo" notice; Undo really removes it, and a removal can be undone too', async (browser, base) => {
  const p = await openPlayer(browser, base);
  const { page } = p;
  await page.waitForSelector('.cue-row');
  await p.at(5);
  await page.waitForSelector('[data-word="the"]');
  // Hover opens the lookup; the single click that follows on the same word saves it.
  await page.hover('[data-word="the"]');
  await page.waitForSelector('[data-testid=lookup-popover]');
  await page.click('[data-word="the"]');
  await p.vocabCount(1);
  await page.waitForSelector('[data-testid=save-notice][data-kind=saved]');
  assert.equal(await page.textContent('[data-testid=save-notice] span'), 'Saved “the”');
  await page.click('[data-testid=save-notice-undo]');
  await p.vocabCount(0);
  await page.waitForSelector('[data-testid=save-notice]', { state: 'detached' });
  await page.waitForSelector('[data-word="the"]:not(.saved)');

  // The save button beside a word is announced as well; removing it again can be taken back.
  await page.keyboard.press('Escape');
  await page.hover('[data-word="music"]');
  await page.click('[data-word="music"] + .cap-save', { force: true });
  await p.vocabCount(1);
  await page.waitForSelector('[data-testid=save-notice][data-kind=saved]');
  await page.click('[data-word="music"] + .cap-save', { force: true });
  await p.vocabCount(0);
  assert.equal(await page.textContent('[data-testid=save-notice] span'), 'Removed “music”');
  await page.click('[data-testid=save-notice-undo]');
  await p.vocabCount(1);
  const [music] = await p.vocab();
  assert.equal(music.normalizedWord, 'music');
  assert.equal(music.sourceText, 'Don’t stop the music now.');
  // The notice leaves on its own.
  await page.click('[data-word="music"] + .cap-save', { force: true });
  await page.waitForSelector('[data-testid=save-notice]');
  await page.waitForSelector('[data-testid=save-notice]', { state: 'detached', timeout: 8000 });
  assert.deepEqual(p.errors, []);
  await p.close();
});

// The engine refuses play() the way an autoplay policy does; the first refusal comes after a
// "play" event, as some engines send it.
const refuseFirstPlay = () => {
  const real = HTMLMediaElement.prototype.play;
  let refused = 0;
  window.__refused = () => refused;
  HTMLMediaElement.prototype.play = function () {
    if (refused > 0) return real.call(this);
    refused++;
    this.dispatchEvent(new Event('play'));
    return Promise.reject(new DOMException('play() is not allowed by the user agent', 'NotAllowedError'));
  };
};

test('autoplay refused by the engine leaves the big play button (no silent frozen frame), and it then plays', async (browser, base) => {
  const p = await openPlayer(browser, base, {
    storage: { 'lumaread.desktop.playbackSettings.v1': JSON.stringify({ autoPlay: true }) },
    init: refuseFirstPlay,
  });
  const { page } = p;
  await page.waitForFunction(() => window.__refused() === 1);
  await page.waitForSelector('[data-testid=big-play]');
  assert.equal(await page.evaluate(() => document.querySelector('video').paused), true);
  // no tooltip of its own that could stay over the picture once it plays
  assert.equal(await page.getAttribute('[data-testid=big-play]', 'title'), null);
  assert.equal(await page.getAttribute('[data-testid=play-toggle]', 'aria-label'), 'Play');
  await page.click('[data-testid=big-play]');
  await page.waitForFunction(() => document.querySelector('video').currentTime > 0.3, null, { timeout: 10000 });
  await page.waitForSelector('[data-testid=big-play]', { state: 'detached' });
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('a video with only a Chinese track shows that line and says English subtitles are missing, with the ways to get them', async (browser, base) => {
  const p = await openPlayer(browser, base, {
    record: { subtitles: [{ language: 'zh-Hans', fileName: 'video.zh-Hans.srt', path: '', format: 'srt' }] },
  });
  const { page } = p;
  await page.waitForSelector('[data-testid=player-sidebar] [data-testid=subs-missing]');
  const note = await page.textContent('[data-testid=player-sidebar] [data-testid=subs-missing]');
  assert.match(note, /No local English subtitles/);
  assert.match(note, /Showing the Chinese \(Simplified\)|Showing the Simplified Chinese/);
  assert.match(note, /Whisper/);
  assert.ok(await page.$('[data-testid=subs-missing-generate]'));
  assert.ok(await page.$('[data-testid=subs-missing-import]'));
  await p.at(1);
  await page.waitForSelector('[data-testid=caption-secondary]');
  assert.match(await page.textContent('[data-testid=caption-secondary]'), /纽约/);
  assert.equal(await page.$('[data-testid=caption-primary]'), null);
  // With the sidebar closed the picture itself says it.
  await page.click('[data-testid=sidebar-toggle]');
  await page.waitForSelector('[data-testid=player-stage] [data-testid=subs-missing]');
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('a small player keeps the time on one line and every control in view; the second line is readable; immersive mode gives up the sidebar room', async (browser, base) => {
  const p = await openPlayer(browser, base, { viewport: { width: 480, height: 300 }, storage: { 'lumaread.desktop.playerSidebarOpen.v1': '0' } });
  const { page } = p;
  await page.mouse.move(240, 150);
  const layout = await page.evaluate(() => {
    const row = document.querySelector('.controls-row');
    const time = document.querySelector('[data-testid=player-time]');
    const fs = document.querySelector('[data-testid=fullscreen-toggle]').getBoundingClientRect();
    return { overflow: row.scrollWidth - row.clientWidth, timeHeight: time.getBoundingClientRect().height, fsRight: fs.right, fsWidth: fs.width };
  });
  assert.equal(layout.overflow, 0, 'nothing runs past the bar');
  assert.ok(layout.timeHeight < 24, `the time is one line (${layout.timeHeight} px)`);
  assert.ok(layout.fsWidth > 0 && layout.fsRight <= 480, `fullscreen button in view (right edge ${layout.fsRight})`);
  await p.at(1);
  await page.waitForSelector('[data-testid=caption-secondary]');
  const size = await page.$eval('[data-testid=caption-secondary]', (el) => parseFloat(getComputedStyle(el).fontSize));
  assert.ok(size >= 14, `second line ${size} px`);
  await p.close();

  const q = await openPlayer(browser, base);
  const sizes = () => q.page.evaluate(() => window.__windowOps.filter((o) => o.op === 'setSize').map((o) => o.args));
  await q.page.waitForSelector('[data-testid=player-sidebar]');
  const before = (await sizes()).length;
  await q.page.keyboard.press('i');
  await q.page.waitForFunction((n) => window.__windowOps.filter((o) => o.op === 'setSize').length > n, before);
  const [w, h] = (await sizes()).at(-1);
  assert.deepEqual([w, h], [1280 - 340, 800 - 38], 'the window loses the sidebar and top bar');
  await q.page.keyboard.press('Escape');
  await q.page.waitForSelector('[data-testid=player-sidebar]');
  await q.page.waitForFunction((n) => window.__windowOps.filter((o) => o.op === 'setSize').length > n + 1, before);
  assert.ok((await sizes()).at(-1)[0] > 1280 - 340, 'and takes the room back with the sidebar');
  assert.deepEqual(q.errors, []);
  await q.close();
});
