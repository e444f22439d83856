// Accessibility of every screen: axe-core's standard rules (WCAG 2.2 A/AA) over the main window's
// pages and dialogs and the player window in both themes, and the core tasks done with keys only.
// Exports `tests` for run.mjs.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { VIDEO_ID, generateMedia, openWithNative, startBridge, startHarness, videoRecord } from './player-fixture.mjs';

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

const STORAGE = {
  'lumaread.desktop.language.v1': 'en',
  'lumaread.desktop.dictMode.v1': 'en',
  'lumaread.desktop.playbackSettings.v1': JSON.stringify({ autoPlay: false }),
};

/** The player window against the real core when it is built (LUMAREAD_HARNESS), else the bridge stand-in. */
async function openPlayer(browser, base, { theme = 'dark', storage = {} } = {}) {
  const media = await generateMedia();
  const harness = await startHarness(media);
  const bridge = harness ? { url: harness.bridgeUrl, close: harness.close } : await startBridge(media);
  const db = { videos: [videoRecord()], tasks: [], vocabulary: '[]' };
  const { page, errors, close } = await openWithNative(browser, `${base}?view=player&videoId=${VIDEO_ID}`, db, bridge.url, {
    storage: { ...STORAGE, 'lumaread.desktop.theme.v1': theme, ...storage },
    harness,
  });
  await page.waitForFunction(() => document.querySelector('video')?.readyState >= 1, null, { timeout: 15000 });
  await page.waitForSelector('.cue-row');
  return {
    page,
    errors,
    close: async () => {
      await close();
      await bridge.close();
    },
  };
}

const PAGES = ['library', 'dictionary', 'general', 'asr', 'ai'];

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
    const p = await openPlayer(browser, base, { theme });
    const { page } = p;
    for (const v of await axeViolations(page)) problems.push(`${theme}/player: ${v}`);
    await page.evaluate(() => (document.querySelector('video').currentTime = 0.5));
    await page.waitForSelector('[data-testid=caption-word]');
    await page.click('[data-testid=caption-word] >> nth=0');
    await page.waitForSelector('[data-testid=lookup-popover]');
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
