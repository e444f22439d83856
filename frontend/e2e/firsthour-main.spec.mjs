// Small behaviours of the main window a new user meets first, in headless Chromium with the fake
// native side: deleting a video asks first, finished actions say so, cards and labels name the
// right thing, a word's "Play video" starts the player at the word. Exports `tests`.
import assert from 'node:assert/strict';
import { VIDEO_ID, generateMedia, openWithNative, startBridge, videoRecord } from './player-fixture.mjs';

export const tests = [];
const test = (name, fn) => tests.push({ name, fn });

async function openMain(browser, base, db = {}, storage = {}) {
  const bridge = await startBridge(await generateMedia());
  const full = { videos: [videoRecord()], tasks: [], vocabulary: '[]', ...db };
  const opened = await openWithNative(browser, base, full, bridge.url, { storage: { 'lumaread.desktop.language.v1': 'en', ...storage } });
  await opened.page.waitForSelector('[data-testid=main-window]');
  return { ...opened, bridge, close: async () => (await opened.close(), await bridge.close()) };
}

const calls = (page, name) => page.evaluate((n) => window.__calls.filter((c) => c.name === n).map((c) => c.args), name);

test('deleting a video asks first; an imported subtitle is confirmed; a web download without channel names its site', async (browser, base) => {
  const m = await openMain(browser, base, {
    videos: [videoRecord({ channel: '' })],
    importedVideo: videoRecord({ channel: '' }),
  });
  const { page } = m;
  try {
    await page.waitForSelector(`[data-testid=video-card][data-video-id=${VIDEO_ID}]`);
    assert.equal(await page.textContent('[data-testid=video-card] .card-sub'), 'example.org');

    await page.click('[data-testid=video-card]', { button: 'right' });
    await page.click('[data-testid=video-menu] button:has-text("Import subtitle")');
    await page.waitForSelector('[data-testid=library-done]');
    assert.equal(await page.textContent('[data-testid=library-done] span'), 'Subtitle imported: Generated clock');

    await page.click('[data-testid=video-card]', { button: 'right' });
    await page.click('[data-testid=video-menu] button:has-text("Delete video")');
    await page.waitForSelector('[data-testid=delete-video-dialog]');
    assert.match(await page.textContent('[data-testid=delete-video-dialog]'), /“Generated clock”.*cannot be undone/);
    await page.click('[data-testid=delete-video-dialog] button:has-text("Cancel")');
    await page.waitForSelector('[data-testid=delete-video-dialog]', { state: 'detached' });
    assert.deepEqual(await calls(page, 'DeleteVideo'), [], 'cancel deletes nothing');

    await page.click('[data-testid=video-card]', { button: 'right' });
    await page.click('[data-testid=video-menu] button:has-text("Delete video")');
    await page.click('[data-testid=delete-video-confirm]');
    await page.waitForSelector('[data-testid=delete-video-dialog]', { state: 'detached' });
    assert.deepEqual(await calls(page, 'DeleteVideo'), [[VIDEO_ID]]);
    assert.equal(await page.textContent('[data-testid=library-done] span'), 'Deleted: Generated clock');
    assert.deepEqual(m.errors, []);
  } finally {
    await m.close();
  }
});

test('the learning language is named in the interface language', async (browser, base) => {
  const m = await openMain(browser, base, {}, { 'lumaread.desktop.language.v1': 'zh' });
  try {
    await m.page.click('.nav-item[data-page=general]');
    assert.equal(await m.page.textContent('[data-testid=learning-language]'), '英语');
  } finally {
    await m.close();
  }
});

const word = (w, over = {}) => ({
  normalizedWord: w,
  word: w,
  status: 'saved',
  meanings: ['a meaning'],
  lookupCount: 1,
  firstSeenAt: 1,
  lastSeenAt: 1,
  savedAt: 5,
  sourceText: `A sentence with ${w}.`,
  videoUrl: 'https://example.org/talks/1',
  videoTitle: 'Generated clock',
  ...over,
});

test('"Play video" of a word starts the player at the word, opened or already open, not at the watch progress; the row action reads as an action', async (browser, base) => {
  const m = await openMain(browser, base, { vocabulary: JSON.stringify([word('story', { videoTime: 9 }), word('music', { videoTime: 6 })]) }, {
    'lumaread.desktop.watchProgress.v1': JSON.stringify({ [VIDEO_ID]: { currentSec: 3.5, durationSec: 12, ratio: 0.3, updatedAt: 1 } }),
    'lumaread.desktop.playbackSettings.v1': JSON.stringify({ autoPlay: false }),
  });
  const { page } = m;
  try {
    await page.click('.nav-item[data-page=dictionary]');
    await page.waitForSelector('[data-testid=vocab-row][data-word=story]');
    assert.match(await page.textContent('[data-testid=vocab-row][data-word=music] .vocab-row-actions'), /Mark as mastered/);
    // The lookup field shows one clear button: its own, and no engine search field that draws another.
    await page.fill('[data-testid=lookup-input]', 'abc');
    assert.deepEqual(await page.$eval('.lookup-field', (f) => [f.querySelectorAll('button').length, f.querySelectorAll('input[type=search]').length]), [1, 0]);
    await page.click('.lookup-field button');
    assert.equal(await page.inputValue('[data-testid=lookup-input]'), '');

    await page.click('[data-testid=vocab-row][data-word=story]');
    await page.click('[data-testid=word-play-video]');
    await page.waitForFunction(() => window.__calls.some((c) => c.name === 'OpenPlayerWindow'));
    // The native side opens the player window (here: a second page of the same profile).
    const player = await page.context().newPage();
    await player.goto(`${base}?view=player&videoId=${VIDEO_ID}`);
    await player.waitForFunction(() => document.querySelector('video')?.readyState >= 1, null, { timeout: 15000 });
    await player.waitForFunction(() => Math.abs(document.querySelector('video').currentTime - 9) < 0.05);
    // A second word of the open video: the player goes there and plays.
    await page.bringToFront();
    await page.click('.word-details [aria-label=Close]');
    await page.click('[data-testid=vocab-row][data-word=music]');
    await page.click('[data-testid=word-play-video]');
    await player.waitForFunction(() => {
      const v = document.querySelector('video');
      return !v.paused && v.currentTime >= 6 && v.currentTime < 8;
    });
    assert.deepEqual(m.errors, []);
  } finally {
    await m.close();
  }
});

test('layout: review buttons hold their interval text, selects follow the dark theme unclipped, sidebar tooltips neither repeat labels nor lag the theme', async (browser, base) => {
  const m = await openMain(browser, base, { vocabulary: JSON.stringify([word('alpha'), word('beta')]) }, { 'lumaread.desktop.language.v1': 'fr', 'lumaread.desktop.theme.v1': 'dark' });
  const { page } = m;
  try {
    await page.setViewportSize({ width: 560, height: 700 });
    await page.click('.nav-item[data-page=dictionary]');
    await page.click('[data-testid=start-review]');
    await page.click('[data-testid=review-card]');
    await page.waitForSelector('[data-testid=review-ratings]');
    const buttons = await page.$$eval('[data-testid=review-ratings] .button', (bs) =>
      bs.map((b) => {
        const r = b.getBoundingClientRect();
        const inside = [...b.querySelectorAll('span')].every((s) => {
          const q = s.getBoundingClientRect();
          return q.top >= r.top - 0.5 && q.bottom <= r.bottom + 0.5 && q.left >= r.left - 0.5 && q.right <= r.right + 0.5;
        });
        return { inside, text: b.textContent };
      }),
    );
    assert.equal(buttons.length, 4);
    for (const b of buttons) assert.ok(b.inside, `text inside its button: ${b.text}`);

    await page.setViewportSize({ width: 1000, height: 700 });
    await page.click('.nav-item[data-page=general]');
    await page.waitForSelector('[data-testid=native-language]');
    const selects = await page.$$eval('select.text-field', (ss) =>
      ss.map((s) => {
        const cs = getComputedStyle(s);
        return { scheme: cs.colorScheme, room: s.clientHeight - parseFloat(cs.paddingTop) - parseFloat(cs.paddingBottom) - parseFloat(cs.lineHeight) };
      }),
    );
    assert.ok(selects.length >= 3);
    for (const s of selects) {
      assert.equal(s.scheme, 'dark', 'native popups follow the dark theme');
      assert.ok(s.room >= 0, `the text line fits the box (${s.room} px to spare)`);
    }

    const titles = await page.$$eval('.nav-item', (items) => items.map((i) => [i.getAttribute('title'), i.querySelector('.nav-label')?.textContent]));
    for (const [title, label] of titles) assert.notEqual(title, label, `no tooltip repeating "${label}"`);

    const tip = () => page.$eval('[data-testid=theme-button]', (b) => getComputedStyle(b, '::after').content);
    await page.hover('[data-testid=theme-button]');
    assert.equal(await tip(), '"Apparence : sombre"');
    await page.click('[data-testid=theme-button]'); // dark → system
    assert.equal(await tip(), '"Apparence : système"', 'the tip names the theme now chosen, at once');
    assert.equal(await page.getAttribute('[data-testid=theme-button]', 'title'), null);
    assert.deepEqual(m.errors, []);
  } finally {
    await m.close();
  }
});

test('the interface draws Latin text and curly quotes with the shipped Inter, narrow as Latin glyphs are', async (browser, base) => {
  const m = await openMain(browser, base, {}, { 'lumaread.desktop.language.v1': 'en' });
  const { page } = m;
  try {
    const fonts = await page.evaluate(async () => {
      await document.fonts.ready;
      await document.fonts.load('14px Inter', 'today’s video’s');
      const faces = [...document.fonts].filter((f) => f.family.replace(/["']/g, '') === 'Inter');
      const probe = document.createElement('span');
      probe.textContent = '’’’’’’’’’’';
      probe.style.fontSize = '20px';
      document.querySelector('[data-testid=main-window]').append(probe);
      const width = probe.getBoundingClientRect().width / 10;
      probe.remove();
      return { loaded: faces.filter((f) => f.status === 'loaded').length, faces: faces.length, width, family: getComputedStyle(document.body).fontFamily };
    });
    assert.ok(fonts.faces >= 3, `the app's own Inter faces (${fonts.faces})`);
    assert.ok(fonts.loaded >= 1, 'the Latin face was loaded from the bundle');
    assert.match(fonts.family, /^Inter,/);
    assert.ok(fonts.width < 20 * 0.45, `a curly quote is ${fonts.width.toFixed(1)} px wide at 20 px, not full width`);
    assert.deepEqual(m.errors, []);
  } finally {
    await m.close();
  }
});
