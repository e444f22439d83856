// Accessibility of every screen: axe-core's standard rules (WCAG 2.2 A/AA) over the main window's
// pages and dialogs and the player window in both themes, and the core tasks done with keys only.
// Exports `tests` for run.mjs.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { generateMedia, openPlayerWindow, openWithNative, startBridge, videoRecord } from './player-fixture.mjs';

export const tests = [];
const test = (name, fn) => tests.push({ name, fn });

const AXE = createRequire(import.meta.url).resolve('axe-core/axe.min.js');
const THEMES = ['light', 'dark'];

/** The critical and serious violations axe finds on the page as it is now, one line each. */
async function axeViolations(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.addScriptTag({ path: AXE });
  const found = await page.evaluate(async () => {
    const r = await window.axe.run(document, { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa', 'best-practice'] }, resultTypes: ['violations'] });
    return r.violations
      .filter((v) => v.impact === 'critical' || v.impact === 'serious')
      .map((v) => `${v.id} (${v.impact}): ${v.nodes.slice(0, 4).map((n) => n.target.join(' ') + (n.failureSummary ? ' — ' + n.failureSummary.split('\n').slice(1, 2).join('') : '')).join(' | ')}`);
  });
  return found;
}

async function openShowcase(browser, base, theme, lang = 'en') {
  const context = await browser.newContext({ colorScheme: theme, reducedMotion: 'reduce' });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(`${base}?showcase=1&lang=${lang}&theme=${theme}`);
  await page.waitForSelector('[data-testid=main-window]');
  await page.waitForSelector('#boot-splash', { state: 'detached', timeout: 5000 });
  return { page, errors, close: () => context.close() };
}

/** The player window against the real core when it is built (LUMAREAD_HARNESS), else the bridge stand-in. */
async function openPlayer(browser, base, { theme = 'dark', storage = {} } = {}) {
  const { page, errors, close } = await openPlayerWindow(browser, base, { storage: { 'lumaread.desktop.theme.v1': theme, ...storage } });
  await page.waitForSelector('.cue-row');
  return { page, errors, close };
}

const PAGES = ['library', 'dictionary', 'statistics', 'general', 'asr', 'ai'];

test('axe finds no critical or serious violation on any main-window screen or dialog, in either theme', async (browser, base) => {
  const problems = [];
  for (const theme of THEMES) {
    for (const lang of ['en', 'zh']) {
      const { page, errors, close } = await openShowcase(browser, base, theme, lang);
      const check = async (where) => {
        for (const v of await axeViolations(page)) problems.push(`${theme}/${lang}/${where}: ${v}`);
      };
      for (const p of PAGES) {
        await page.click(`.nav-item[data-page=${p}]`);
        if (p === 'dictionary') await page.waitForSelector('[data-testid=vocab-row]');
        await check(p);
      }
      if (lang === 'en') {
        await page.click('.nav-item[data-page=dictionary]');
        await page.click('[data-testid=start-review]');
        await page.waitForSelector('.review-page');
        await check('review');
        await page.click('.nav-item[data-page=library]');
        await page.fill('.link-form input', 'https://example.com/watch?v=abc');
        await page.keyboard.press('Enter');
        await page.waitForSelector('[data-testid=download-dialog]');
        await check('download dialog');
        await page.keyboard.press('Escape');
        await page.click('.nav-item[data-page=general]');
        await page.click('[data-testid=open-licenses]');
        await page.waitForSelector('[data-testid=licenses-dialog]');
        await check('licences dialog');
        await page.keyboard.press('Escape');
      }
      assert.deepEqual(errors, [], `${theme}/${lang}: page errors`);
      await close();
    }
  }
  if (problems.length) console.log(problems.join('\n'));
  assert.equal(problems.length, 0, `${problems.length} violations`);
});

test('axe finds no critical or serious violation in the player window, with the popover open, in either theme', async (browser, base) => {
  const problems = [];
  for (const theme of THEMES) {
    // the dark run in the Chinese interface: the English line must still say it is English
    const zh = theme === 'dark';
    const p = await openPlayer(browser, base, { theme, storage: zh ? { 'lumaread.desktop.language.v1': 'zh', 'lumaread.desktop.dictMode.v1': 'zh' } : {} });
    const { page } = p;
    for (const v of await axeViolations(page)) problems.push(`${theme}/player: ${v}`);
    await page.evaluate(() => (document.querySelector('video').currentTime = 0.5));
    await page.waitForSelector('[data-testid=caption-word]');
    await page.waitForSelector('[data-testid=caption-secondary]');
    const langs = await page.evaluate(() => ({
      page: document.documentElement.lang,
      primary: document.querySelector('[data-testid=caption-primary]').closest('[lang]').lang,
      secondary: document.querySelector('[data-testid=caption-secondary]').closest('[lang]').lang,
      transcript: document.querySelector('.cue-text').closest('[lang]').lang,
    }));
    assert.deepEqual(langs, { page: zh ? 'zh-CN' : 'en-US', primary: 'en', secondary: 'zh-Hans', transcript: 'en' }, theme);
    await page.click('[data-testid=caption-word] >> nth=0');
    await page.waitForSelector('[data-testid=lookup-popover]');
    assert.equal(await page.evaluate(() => document.querySelector('#lookup-word').closest('[lang]').lang), 'en');
    if (zh) {
      await page.waitForSelector('[data-testid=lookup-popover] .lookup-section', { timeout: 8000 });
      assert.equal(await page.evaluate(() => document.querySelector('.lookup-section').closest('[lang]').lang), 'zh-CN', 'Chinese meanings say so');
    }
    for (const v of await axeViolations(page)) problems.push(`${theme}/popover: ${v}`);
    for (const tab of ['words', 'style']) {
      await page.keyboard.press('Escape');
      await page.click(`.side-tabs [data-tab=${tab}]`);
      for (const v of await axeViolations(page)) problems.push(`${theme}/${tab}: ${v}`);
    }
    assert.deepEqual(p.errors, []);
    await p.close();
  }
  if (problems.length) console.log(problems.join('\n'));
  assert.equal(problems.length, 0, `${problems.length} violations`);
});

/** Presses Tab until `selector` has focus: proves the control is reachable by keys alone. */
async function tabTo(page, selector, max = 80) {
  for (let i = 0; i < max; i++) {
    if (await page.evaluate((s) => document.activeElement?.matches(s) ?? false, selector)) return;
    await page.keyboard.press('Tab');
  }
  throw new Error(`${selector} not reached in ${max} Tabs`);
}
const focusIn = (page, selector) => page.evaluate((s) => !!document.activeElement?.closest(s), selector);
const focusedIs = (page, selector) => page.evaluate((s) => document.activeElement?.matches(s) ?? false, selector);

/** Tab `n` times and fails when focus ever leaves `selector`. */
async function tabsStayIn(page, selector, n) {
  for (let i = 0; i < n; i++) {
    await page.keyboard.press(i % 3 === 2 ? 'Shift+Tab' : 'Tab');
    assert.ok(await focusIn(page, selector), `Tab ${i + 1} left ${selector}`);
  }
}

test('keyboard only in the main window: download a link, open a video and its menu, word details, review, a setting, sign in', async (browser, base) => {
  const media = await generateMedia();
  const bridge = await startBridge(media);
  const due = { normalizedWord: 'alpha', word: 'alpha', status: 'saved', meanings: ['the first letter'], savedAt: 1, firstSeenAt: 1, lastSeenAt: 1, nextReviewAt: 1 };
  const db = { videos: [videoRecord()], tasks: [], vocabulary: JSON.stringify([due]) };
  const { page, errors, close } = await openWithNative(browser, base, db, bridge.url, { storage: { 'lumaread.desktop.language.v1': 'en' } });
  const called = (name) => page.evaluate((n) => window.__calls.filter((c) => c.name === n).length, name);
  await page.waitForSelector('[data-testid=video-open]');
  await page.waitForSelector('#boot-splash', { state: 'detached', timeout: 5000 });

  // download a link: the dialog takes focus, its quality is a radio group, Tab stays inside, focus comes back
  await tabTo(page, '.link-form input');
  await page.keyboard.type('https://example.com/watch?v=abc');
  await page.keyboard.press('Enter');
  await page.waitForSelector('[data-testid=download-dialog]');
  assert.ok(await focusedIs(page, '[data-testid=download-dialog] [role=radio][aria-checked=true]'), 'focus on the chosen quality');
  const quality = () => page.$eval('[data-testid=download-dialog] [role=radio][aria-checked=true]', (e) => e.dataset.quality);
  const q0 = await quality();
  await page.keyboard.press('ArrowRight');
  assert.notEqual(await quality(), q0, 'an arrow chooses the next quality');
  assert.ok(await focusedIs(page, '[role=radio][aria-checked=true]'));
  assert.ok(await page.evaluate(() => !!document.querySelector('.sidebar').closest('[inert]')), 'the page behind is inert');
  await tabsStayIn(page, '[data-testid=download-dialog]', 30);
  const problems = [];
  const check = async (where) => {
    for (const v of await axeViolations(page)) problems.push(`${where}: ${v}`);
  };
  await check('download dialog');
  await tabTo(page, '[data-testid=download-start]');
  await page.keyboard.press('Enter');
  await page.waitForSelector('[data-testid=download-dialog]', { state: 'detached' });
  assert.equal(await called('EnqueueDownload'), 1);
  assert.ok(await focusedIs(page, '.link-form input'), 'focus returns to the link field');
  assert.equal(await page.evaluate(() => document.querySelector('[inert]')), null, 'nothing stays inert');

  // open a video, then its menu from the visible button, walked with arrows and closed with Escape
  await tabTo(page, '[data-testid=video-open]');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.__calls.some((c) => c.name === 'OpenPlayerWindow'));
  await tabTo(page, '[data-testid=video-more]');
  await page.keyboard.press('Enter');
  await page.waitForSelector('[data-testid=video-menu]');
  await check('video menu');
  const item = () => page.evaluate(() => document.activeElement?.textContent);
  assert.equal(await item(), 'Play video');
  await page.keyboard.press('ArrowDown');
  assert.equal(await item(), 'Generate English subtitles');
  await page.keyboard.press('End');
  assert.equal(await item(), 'Delete video');
  await page.keyboard.press('ArrowDown');
  assert.equal(await item(), 'Play video', 'arrows wrap');
  await page.keyboard.press('Escape');
  await page.waitForSelector('[data-testid=video-menu]', { state: 'detached' });
  assert.ok(await focusedIs(page, '[data-testid=video-more]'), 'focus returns to the menu button');

  // a word row is a button: its details are a dialog that gives focus back
  await tabTo(page, '.nav-item[data-page=dictionary]');
  await page.keyboard.press('Enter');
  await tabTo(page, '[data-testid=vocab-open]');
  await page.keyboard.press('Enter');
  await page.waitForSelector('[data-testid=word-details]');
  assert.ok(await focusIn(page, '[data-testid=word-details]'));
  await tabsStayIn(page, '[data-testid=word-details]', 12);
  await check('word details');
  await page.keyboard.press('Escape');
  await page.waitForSelector('[data-testid=word-details]', { state: 'detached' });
  assert.ok(await focusedIs(page, '[data-testid=vocab-open]'), 'focus returns to the word');

  // review: start, reveal, rate with a number key; the answer is stored
  await tabTo(page, '[data-testid=start-review]');
  await page.keyboard.press('Enter');
  await tabTo(page, '[data-testid=review-reveal]');
  await page.keyboard.press('Enter');
  await page.waitForSelector('[data-testid=review-ratings]');
  await check('review answer');
  await page.keyboard.press('3');
  await page.waitForFunction(() => JSON.parse(window.__db.vocabulary).find((e) => e.normalizedWord === 'alpha')?.reviewState?.reps >= 1);

  // a setting: the theme is a radio group walked with arrows; a switch toggles with Space
  await page.keyboard.press('Control+Comma');
  await page.waitForSelector('[data-testid=theme-choice]');
  await tabTo(page, '[data-testid=theme-choice] [role=radio][aria-checked=true]');
  const theme0 = await page.$eval('[data-testid=theme-choice] [aria-checked=true]', (e) => e.dataset.value);
  await page.keyboard.press('ArrowRight');
  const theme1 = await page.$eval('[data-testid=theme-choice] [aria-checked=true]', (e) => e.dataset.value);
  assert.notEqual(theme1, theme0);
  assert.equal(await page.evaluate(() => localStorage.getItem('lumaread.desktop.theme.v1')), theme1);
  await tabTo(page, '[data-testid=playback-announceCaptions]');
  assert.equal(await page.getAttribute('[data-testid=playback-announceCaptions]', 'aria-checked'), 'false', 'announcements are off by default');
  await page.keyboard.press('Space');
  assert.equal(await page.getAttribute('[data-testid=playback-announceCaptions]', 'aria-checked'), 'true');
  assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('lumaread.desktop.playbackSettings.v1'))).announceCaptions, true);

  // sign in: Escape gives focus back; then e-mail, code and Enter sign in
  await tabTo(page, '[data-testid=account-sign-in]');
  await page.keyboard.press('Enter');
  await page.waitForSelector('[data-testid=sign-in-dialog]');
  assert.ok(await focusedIs(page, '[data-testid=sign-in-email]'));
  await tabsStayIn(page, '[data-testid=sign-in-dialog]', 10);
  await check('sign-in dialog');
  await page.keyboard.press('Escape');
  await page.waitForSelector('[data-testid=sign-in-dialog]', { state: 'detached' });
  assert.ok(await focusedIs(page, '[data-testid=account-sign-in]'), 'focus returns to the sign-in button');
  await page.keyboard.press('Enter');
  await page.waitForSelector('[data-testid=sign-in-email]');
  await page.keyboard.type('ann@example.com');
  await page.keyboard.press('Enter');
  await page.waitForSelector('[data-testid=sign-in-code]');
  await check('sign-in code');
  assert.ok(await focusedIs(page, '[data-testid=sign-in-code]'), 'focus moves to the code');
  await page.keyboard.type('123456');
  await page.keyboard.press('Enter');
  await page.waitForSelector('[data-testid=sign-in-dialog]', { state: 'detached' });
  await page.waitForFunction(() => document.querySelector('[data-testid=account-area]')?.textContent.includes('Ann Keys'));
  await tabTo(page, '[data-testid=account-button]');
  await page.keyboard.press('Enter');
  await page.waitForSelector('[data-testid=account-menu]');
  assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), 'account-sync');
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), 'account-sign-out');
  await check('account menu');
  await page.keyboard.press('Escape');
  await page.waitForSelector('[data-testid=account-menu]', { state: 'detached' });
  assert.ok(await focusedIs(page, '[data-testid=account-button]'));

  if (problems.length) console.log(problems.join('\n'));
  assert.equal(problems.length, 0, `${problems.length} violations`);
  assert.deepEqual(errors, []);
  await close();
  await bridge.close();
});

test('keyboard only in the player: play, seek, caption words, look up and save, transcript lines, tabs, announcements', async (browser, base) => {
  const p = await openPlayer(browser, base, { theme: 'light' });
  const { page } = p;
  const video = () => page.evaluate(() => ({ t: document.querySelector('video').currentTime, paused: document.querySelector('video').paused }));
  const saved = () => page.evaluate(async () => (await window.__readVocabulary()).map((e) => e.normalizedWord).sort());
  const word = () => page.evaluate(() => (document.activeElement?.dataset.testid === 'caption-word' ? document.activeElement.dataset.word : null));

  // Space on the focused play button plays once (the button's own press, not a second toggle)
  await tabTo(page, '[data-testid=play-toggle]');
  await page.keyboard.press('Space');
  await page.waitForFunction(() => document.querySelector('video').currentTime > 0.4, null, { timeout: 10000 });
  assert.equal((await video()).paused, false);

  // W pauses and moves into the line; arrows walk its words; Enter looks up in a dialog that takes focus
  await page.keyboard.press('w');
  await page.waitForFunction(() => document.activeElement?.dataset.testid === 'caption-word');
  assert.equal((await video()).paused, true);
  assert.equal(await page.getAttribute('[data-testid=caption-primary]', 'role'), 'toolbar');
  assert.equal(await page.getAttribute('[data-testid=caption-primary]', 'lang'), 'en');
  const first = await word();
  await page.keyboard.press('ArrowRight');
  const second = await word();
  assert.ok(first && second && first !== second, `${first} → ${second}`);
  assert.equal(await page.$$eval('[data-testid=caption-word][tabindex="0"]', (els) => els.length), 1, 'one tab stop in the line');
  await page.keyboard.press('Enter');
  await page.waitForSelector('[data-testid=lookup-popover][role=dialog]');
  assert.ok(await focusIn(page, '[data-testid=lookup-popover]'), 'the popover takes focus');
  assert.equal((await page.textContent('#lookup-word')).trim().toLowerCase(), second);
  await page.keyboard.press('Enter'); // the save button has focus
  await page.waitForFunction((w) => window.__readVocabulary().then((v) => v.some((e) => e.normalizedWord === w)), second);
  await page.keyboard.press('Escape');
  await page.waitForSelector('[data-testid=lookup-popover]', { state: 'detached' });
  assert.equal(await word(), second, 'focus returns to the word');
  // A saves the focused word without a lookup
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('a');
  await page.waitForFunction((n) => window.__readVocabulary().then((v) => v.length === n), 2);
  assert.deepEqual(await saved(), [first, second].sort());
  assert.match(await page.getAttribute(`[data-testid=caption-word][data-word="${first}"]`, 'aria-label'), /saved/);
  // Escape leaves the line for the play button
  await page.keyboard.press('Escape');
  assert.ok(await focusedIs(page, '[data-testid=play-toggle]'));

  // the seek bar is a slider with a value and keys
  await tabTo(page, '[data-testid=seek-bar]');
  assert.equal(await page.getAttribute('[data-testid=seek-bar]', 'role'), 'slider');
  await page.keyboard.press('Home');
  await page.waitForFunction(() => document.querySelector('video').currentTime < 0.05);
  await page.keyboard.press('ArrowRight');
  await page.waitForFunction(() => Math.abs(document.querySelector('video').currentTime - 5) < 0.05);
  assert.equal(await page.getAttribute('[data-testid=seek-bar]', 'aria-valuenow'), '5');
  assert.match(await page.getAttribute('[data-testid=seek-bar]', 'aria-valuetext'), /^0:05 of 0:12$/);

  // transcript lines are buttons: arrows move between them, Enter jumps there
  await tabTo(page, '.cue-row[tabindex="0"]');
  await page.keyboard.press('ArrowDown');
  const cue = await page.evaluate(() => Number(document.activeElement.dataset.cue));
  await page.keyboard.press('Enter');
  await page.waitForFunction((i) => document.querySelector('.cue-row.active')?.dataset.cue === String(i), cue);

  // the sidebar's tabs follow arrows
  await tabTo(page, '.side-tabs [role=tab][aria-selected=true]');
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.getAttribute('.side-tabs [role=tab][aria-selected=true]', 'data-tab'), 'words');
  assert.ok(await focusedIs(page, '[data-tab=words]'));
  assert.equal(await page.$$eval('[data-testid=player-word-row]', (r) => r.length), 2);

  // new lines are announced only once the setting is on
  assert.equal(await page.textContent('[data-testid=caption-announcer]'), '');
  await page.evaluate(() => {
    localStorage.setItem('lumaread.desktop.playbackSettings.v1', JSON.stringify({ autoPlay: false, announceCaptions: true }));
    window.dispatchEvent(new CustomEvent('lumaread:playback-settings-change'));
  });
  await page.waitForFunction(() => document.querySelector('[data-testid=caption-announcer]').textContent === document.querySelector('[data-testid=caption-primary]')?.textContent);
  assert.equal(await page.getAttribute('[data-testid=caption-announcer]', 'aria-live'), 'polite');

  assert.deepEqual(p.errors, []);
  await p.close();
});

test('axe finds no critical or serious violation in the first-run dialog, which holds focus, in either theme', async (browser, base) => {
  const problems = [];
  for (const theme of THEMES) {
    const { page, errors, close } = await openWithNative(browser, base, { videos: [], tasks: [], vocabulary: '[]', firstRun: true }, 'http://127.0.0.1:9', {
      storage: { 'lumaread.desktop.theme.v1': theme },
    });
    await page.waitForSelector('[data-testid=first-run-dialog]');
    assert.ok(await focusedIs(page, '[data-testid=first-run-dialog] [role=radio][aria-checked=true]'));
    await tabsStayIn(page, '[data-testid=first-run-dialog]', 8);
    for (const v of await axeViolations(page)) problems.push(`${theme}/first-run: ${v}`);
    assert.deepEqual(errors, []);
    await close();
  }
  if (problems.length) console.log(problems.join('\n'));
  assert.equal(problems.length, 0, `${problems.length} violations`);
});
