// End-to-end tests of the built front end in headless Chromium (run "npm run build" first).
//
// `npm run e2e` runs the tests below and those of every e2e/*.spec.mjs, in file-name order, against
// one static server of dist/ and one browser, and prints one "N passed, N failed" line; it exits
// non-zero when anything failed. `node e2e/run.mjs <text>` runs only tests whose file or name
// contains <text>.
//
// A spec file (e2e/<area>-<topic>.spec.mjs, for example library-download.spec.mjs or
// player-subtitles.spec.mjs) exports `tests`: an array of { name, fn }, where fn(browser, baseUrl)
// is async and throws on failure (node:assert). Each test opens its own browser context and closes
// it. Shared helpers belong in harness.mjs. A spec may also run alone when it is the main module
// (see vocabulary-review.spec.mjs); it must do nothing else at import time.
import assert from 'node:assert/strict';
import { readdir } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { launchBrowser, startServer } from './harness.mjs';

const TITLES = {
  zh: ['视频', '单词', '统计', '通用', '语音识别', 'AI 服务'],
  'zh-Hant': ['影片', '單字', '統計', '一般', '語音辨識', 'AI 服務'],
  en: ['Videos', 'Words', 'Statistics', 'General', 'Speech Recognition', 'AI Services'],
  ja: ['動画', '単語', '統計', '一般', '音声認識', 'AI サービス'],
  ko: ['동영상', '단어', '통계', '일반', '음성 인식', 'AI 서비스'],
  es: ['Vídeos', 'Palabras', 'Estadísticas', 'General', 'Reconocimiento de voz', 'Servicios de IA'],
  pt: ['Vídeos', 'Palavras', 'Estatísticas', 'Geral', 'Reconhecimento de voz', 'Serviços de IA'],
  fr: ['Vidéos', 'Mots', 'Statistiques', 'Général', 'Reconnaissance vocale', 'Services d’IA'],
  vi: ['Video', 'Từ vựng', 'Thống kê', 'Chung', 'Nhận dạng giọng nói', 'Dịch vụ AI'],
};
const PAGES = ['library', 'dictionary', 'statistics', 'general', 'asr', 'ai'];
const HAN = /[\u3400-\u9fff]/;

const tests = [];
const test = (name, fn) => tests.push({ name, fn });

/** A fresh context and page that collects console errors and page errors. */
async function open(browser, url, opts = {}) {
  const context = await browser.newContext({ colorScheme: opts.colorScheme ?? 'light', locale: opts.locale });
  if (opts.init) await context.addInitScript(opts.init);
  if (opts.blockModules) await context.route(/\/assets\/.*\.js$/, (r) => r.abort());
  const page = await context.newPage();
  const errors = [];
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  page.on('pageerror', (e) => errors.push(e.message));
  if (opts.storage) {
    await page.goto(new URL('/favicon-probe', url).href).catch(() => {});
    await page.evaluate((s) => {
      for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v);
    }, opts.storage);
  }
  await page.goto(url);
  return { page, errors, close: () => context.close() };
}

test('showcase renders every page in each interface language without missing texts', async (browser, base) => {
  for (const [lang, titles] of Object.entries(TITLES)) {
    const { page, errors, close } = await open(browser, `${base}?showcase=1&lang=${lang}`);
    await page.waitForSelector('[data-testid=main-window]');
    const htmlLang = await page.evaluate(() => document.documentElement.lang);
    assert.equal(htmlLang.slice(0, 2), lang.slice(0, 2), `document lang for ${lang}`);
    for (let i = 0; i < PAGES.length; i++) {
      await page.click(`.nav-item[data-page=${PAGES[i]}]`);
      const title = await page.textContent('[data-testid=toolbar-title]');
      assert.equal(title, titles[i], `${lang} title of ${PAGES[i]}`);
      if (PAGES[i] === 'dictionary') await page.waitForSelector('[data-testid=vocab-row]');
      if (PAGES[i] === 'statistics') await page.waitForSelector('[data-testid=stats-heatmap]');
      // Saved words' meanings and sentences are the user's data, in whatever language they were saved;
      // languages named in their own script and font names ([lang], [translate=no]) are not messages.
      const text = await page.evaluate(() => {
        // Taken out of the document for the reading (hiding does not reach a select's options), then put back.
        const data = [...document.querySelectorAll('.vocab-meanings, .vocab-row-source, body [lang], [translate=no]')];
        const places = data.map((e) => [e, e.parentNode, e.nextSibling]);
        data.forEach((e) => e.remove());
        const t = document.querySelector('[data-testid=main-window]').innerText;
        for (const [e, parent, next] of places.reverse()) parent.insertBefore(e, next);
        return t;
      });
      assert.doesNotMatch(text, /\{[a-z]+\}/i, `${lang}: unfilled placeholder on ${PAGES[i]}`);
      if (!['zh', 'zh-Hant', 'ja'].includes(lang)) assert.doesNotMatch(text, HAN, `${lang}: untranslated Chinese on ${PAGES[i]}`);
    }
    assert.deepEqual(errors, [], `${lang}: console errors`);
    await close();
  }
});

test('stored dark theme paints dark before any module runs; absent key follows the system', async (browser, base) => {
  const cases = [
    [{ 'lumaread.desktop.theme.v1': 'dark' }, 'light', 'dark', 'rgb(13, 15, 20)'],
    [{ 'lumaread.desktop.theme.v1': 'light' }, 'dark', 'light', 'rgb(250, 249, 246)'],
    [{}, 'light', 'light', 'rgb(250, 249, 246)'],
    [{}, 'dark', 'dark', 'rgb(13, 15, 20)'],
  ];
  for (const [storage, colorScheme, theme, bg] of cases) {
    const { page, close } = await open(browser, base, { storage, colorScheme, blockModules: true });
    const got = await page.evaluate(() => ({
      theme: document.documentElement.dataset.theme,
      bg: getComputedStyle(document.documentElement).backgroundColor,
      boot: typeof window.__LUMAREAD_BOOT_TS__,
      splash: !!document.getElementById('boot-splash'),
    }));
    assert.deepEqual(got, { theme, bg, boot: 'number', splash: true }, JSON.stringify([storage, colorScheme]));
    await close();
  }
});

test('every window follows a theme change made in another window and, on "system", the colour scheme', async (browser, base) => {
  const { page, errors, close } = await open(browser, `${base}?view=player&videoId=abcd`, { colorScheme: 'light' });
  await page.waitForSelector('[data-testid=player-window]');
  const theme = () => page.evaluate(() => document.documentElement.dataset.theme);
  assert.equal(await theme(), 'light');
  // the main window of the same profile changes the preference
  const main = await page.context().newPage();
  await main.goto(base);
  await main.waitForSelector('[data-testid=theme-button]');
  await main.evaluate(() => localStorage.setItem('lumaread.desktop.theme.v1', 'dark'));
  await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
  await main.evaluate(() => localStorage.removeItem('lumaread.desktop.theme.v1'));
  await page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
  assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor), 'rgb(13, 15, 20)');
  assert.deepEqual(errors, []);
  await close();
});

test('the boot slogan follows the stored or browser language; a player window never shows the splash', async (browser, base) => {
  const slogan = async (opts, url = base) => {
    const { page, close } = await open(browser, url, { ...opts, blockModules: true });
    const r = await page.evaluate(() => document.getElementById('boot-splash-slogan')?.textContent ?? null);
    await close();
    return r;
  };
  assert.equal(await slogan({ storage: { 'lumaread.desktop.language.v1': 'ko' } }), '실제 영상으로 듣고, 찾고, 기억하세요');
  assert.equal(await slogan({ locale: 'ja-JP' }), 'リアルな動画で聴いて、調べて、覚える');
  assert.equal(await slogan({ storage: { 'lumaread.desktop.language.v1': 'zh-Hant' } }), '在真实视频中听懂、查词与记忆');
  assert.equal(await slogan({ locale: 'fr-FR' }), 'Listen, look up, and remember in real videos');
  assert.equal(await slogan({}, `${base}?view=player&videoId=abcd`), null);
  // with the modules running too
  const { page, errors, close } = await open(browser, `${base}?view=player&videoId=abcd`);
  await page.waitForSelector('[data-testid=player-window]');
  assert.equal(await page.$('#boot-splash'), null);
  assert.deepEqual(errors, []);
  await close();
});

// A fake window shell: answers calls after `delay` ms (never when delay < 0) and records them.
const fakeShell = (delay) => `(() => {
  window.__calls = [];
  window.__windowOps = [];
  const reply = (v) => ${delay} < 0 ? new Promise(() => {}) : new Promise((r) => setTimeout(() => r(v), ${delay}));
  window.webkit = { messageHandlers: {
    lumaread: { postMessage: (m) => { window.__calls.push(m); return reply(null); } },
    lumaread_window: { postMessage: (m) => { window.__windowOps.push(m); return Promise.resolve(null); } },
  } };
})()`;

/** When the fade started, in ms after the boot time and after the main window mounted. */
async function fadeTime(page) {
  await page.waitForFunction(() => window.__fadeAt, null, { timeout: 15000 });
  return page.evaluate(() => {
    const mark = performance.getEntriesByName('lumaread:mount')[0];
    const mount = performance.timeOrigin + mark.startTime;
    return { boot: window.__fadeAt - window.__LUMAREAD_BOOT_TS__, mount: window.__fadeAt - mount };
  });
}
const watchFade = `new MutationObserver(() => {
  const s = document.getElementById('boot-splash');
  if (s && s.classList.contains('is-fading') && !window.__fadeAt) window.__fadeAt = Date.now();
}).observe(document, { subtree: true, attributes: true, attributeFilter: ['class'] });`;

test('splash stays until 820 ms after boot when the load is quick', async (browser, base) => {
  const { page, errors, close } = await open(browser, base, { init: fakeShell(100) + ';' + watchFade });
  const t = await fadeTime(page);
  // not before 820 ms after boot, and without waiting for the 2600 ms limit
  assert.ok(t.boot >= 820 && t.mount < 2000, `faded ${JSON.stringify(t)}`);
  await page.waitForSelector('#boot-splash', { state: 'detached', timeout: 2000 });
  // the initial load asked for everything, in parallel
  const ids = await page.evaluate(() => window.__calls.map((c) => c.method));
  assert.ok(ids.length >= 8, `calls: ${ids.length}`); // seven loads and the vocabulary
  const ops = await page.evaluate(() => window.__windowOps.map((o) => o.op));
  assert.deepEqual(ops, [], 'the main window leaves showing itself to the native side');
  assert.equal(await page.evaluate(() => sessionStorage.getItem('lumaread.desktop.windowRevealed.v1')), '1');
  assert.deepEqual(errors, []);
  await close();
});

test('splash goes 2600 ms after mount when the native load hangs', async (browser, base) => {
  const { page, close } = await open(browser, base, { init: fakeShell(-1) + ';' + watchFade });
  const t = await fadeTime(page);
  assert.ok(t.mount >= 2580 && t.mount < 3200, `faded ${JSON.stringify(t)}`);
  await close();
});

test('a player window with a video asks to be shown once', async (browser, base) => {
  const { page, close } = await open(browser, `${base}?view=player&videoId=abcd`, { init: fakeShell(0) });
  await page.waitForSelector('[data-testid=player-window]');
  await page.waitForFunction(() => window.__windowOps.length > 0);
  assert.deepEqual(await page.evaluate(() => window.__windowOps), [{ op: 'show', args: [] }]);
  await page.reload();
  await page.waitForSelector('[data-testid=player-window]');
  await page.waitForTimeout(200);
  assert.deepEqual(await page.evaluate(() => window.__windowOps), []);
  await close();
});

test('sidebar navigation, update card and shortcuts', async (browser, base) => {
  const { page, errors, close } = await open(browser, `${base}?showcase=1&lang=en`);
  await page.waitForSelector('[data-testid=main-window]');
  const title = () => page.textContent('[data-testid=toolbar-title]');
  assert.equal(await title(), 'Videos');
  assert.ok(await page.isVisible('[data-testid=update-card]'));
  assert.ok(await page.isVisible('[data-testid=general-dot]'));
  await page.click('.nav-item[data-page=dictionary]');
  assert.equal(await title(), 'Words');
  await page.click('.brand');
  assert.equal(await title(), 'Videos');
  await page.keyboard.press('Control+Comma');
  assert.equal(await title(), 'General');
  assert.equal(await page.$('[data-testid=update-card]'), null, 'no update card on the General page');
  await page.click('.nav-item[data-page=dictionary]');
  await page.keyboard.press('Control+K');
  assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), 'lookup-input');
  await page.click('[data-testid=start-review]');
  assert.equal(await title(), 'Review');
  await page.click('.nav-item[data-page=dictionary]');
  assert.equal(await title(), 'Words', 'navigating closes the review');
  await page.keyboard.press('Control+Backslash');
  assert.equal(await page.$('.sidebar'), null);
  await page.keyboard.press('Control+Backslash');
  assert.ok(await page.isVisible('.sidebar'));
  // theme button cycles light → dark → system
  await page.click('[data-testid=theme-button]');
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
  // a drawn tip (an engine tooltip kept naming the previous theme after the click)
  assert.equal(await page.getAttribute('[data-testid=theme-button]', 'data-tip'), 'Appearance: Dark');
  // "Later" hides the card for that version
  await page.click('.nav-item[data-page=library]');
  await page.click('[data-testid=update-card] button[title=Later]');
  assert.equal(await page.$('[data-testid=update-card]'), null);
  // and keeps it hidden after the sidebar was hidden and shown again
  await page.keyboard.press('Control+Backslash');
  await page.keyboard.press('Control+Backslash');
  await page.waitForSelector('.sidebar');
  assert.equal(await page.$('[data-testid=update-card]'), null, 'the dismissed version outlives the sidebar');
  assert.deepEqual(errors, []);
  await close();
});

test('a plain browser shows native actions disabled, ignores a stored session hint and logs no errors', async (browser, base) => {
  const hint = { expiresAt: Date.now() + 86_400_000, user: { id: 'u1', email: 'ann@example.com', displayName: 'Ann Hint' } };
  const { page, errors, close } = await open(browser, base, { init: `localStorage.setItem('lumaread.desktop.authSessionHint.v1', ${JSON.stringify(JSON.stringify(hint))})` });
  await page.waitForSelector('[data-testid=main-window]');
  assert.doesNotMatch(await page.textContent('[data-testid=account-area]'), /Ann Hint/, 'the hint stands for a native session only');
  assert.ok(await page.isVisible('[data-testid=native-unavailable]'));
  assert.ok(await page.isDisabled('[data-testid=local-file]'));
  assert.ok(await page.isDisabled('.link-form input'));
  await page.waitForSelector('#boot-splash', { state: 'detached', timeout: 4000 });
  await page.waitForTimeout(300);
  assert.deepEqual(errors, []);
  await close();
});

// A native side with a vocabulary in `window.__db`, a bridge under /bridge/ and a call log.
function nativeWithVocabulary(initial) {
  const fnv = (s) => {
    let h = 2166136261;
    for (const b of new TextEncoder().encode(s)) h = Math.imul(h ^ b, 16777619) >>> 0;
    return h;
  };
  const names = {};
  for (const n of ['GetRuntimeInfo', 'GetVocabulary', 'SaveVocabulary', 'SyncDictionaryPackage', 'ListVideos', 'ListTasks']) names[fnv('main.DesktopService.' + n)] = n;
  // A language already chosen: the first-run dialog stays away from tests of other screens.
  if (!localStorage.getItem('lumaread.desktop.userLanguageProfile.v1')) localStorage.setItem('lumaread.desktop.userLanguageProfile.v1', JSON.stringify({ nativeLanguage: 'en', learningLanguage: 'en', updatedAt: 1, explicit: true }));
  window.__db = { text: JSON.stringify(initial) };
  window.__named = [];
  window.webkit = {
    messageHandlers: {
      lumaread: {
        postMessage: async ({ method, args }) => {
          const name = names[method];
          window.__named.push({ name, args, at: Date.now() });
          if (name === 'GetRuntimeInfo') return { version: '0.1.1', bridgeUrl: location.origin + '/bridge//', libraryDir: '/tmp/lib' };
          if (name === 'GetVocabulary') return window.__db.text;
          if (name === 'SaveVocabulary') return void (window.__db.text = args[0]);
          if (name === 'SyncDictionaryPackage') return { updated: false };
          if (name === 'ListVideos' || name === 'ListTasks') return [];
          return null;
        },
      },
      lumaread_window: { postMessage: async () => null },
    },
  };
}

test('the main window checks the dictionary on schedule, loads the built-in data with the words page and follows vocabulary and dictionary events', async (browser, base) => {
  const word = (w) => ({ normalizedWord: w, word: w, status: 'saved', meanings: [], savedAt: 1, firstSeenAt: 1, lastSeenAt: 1 });
  const context = await browser.newContext({ locale: 'en-US' });
  const packages = [];
  await context.route('**/bridge/v1/dictionaries/**', (r) => {
    packages.push(decodeURIComponent(new URL(r.request().url()).pathname));
    return r.fulfill({ json: {} });
  });
  const english = [];
  context.on('request', (r) => {
    if (/english\.data-[^/]*\.js$/.test(r.url())) english.push(Date.now());
  });
  await context.addInitScript(nativeWithVocabulary, [word('alpha'), word('beta')]);
  await context.addInitScript(watchFade);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
  await page.goto(base);
  const badge = () => page.textContent('.nav-item[data-page=dictionary] .nav-badge');

  // The shell's badge shows the store's list; the bridge base arrives with the runtime information.
  await page.waitForFunction(() => document.querySelector('.nav-item[data-page=dictionary] .nav-badge')?.textContent === '2');
  await page.waitForFunction(() => window.__named.some((c) => c.name === 'SyncDictionaryPackage'), null, { timeout: 8000 });
  const { mount, check, loads } = await page.evaluate(() => {
    const mark = performance.getEntriesByName('lumaread:mount')[0];
    return {
      mount: performance.timeOrigin + mark.startTime,
      check: window.__named.find((c) => c.name === 'SyncDictionaryPackage'),
      loads: window.__named.filter((c) => c.name === 'GetVocabulary').length,
    };
  });
  assert.deepEqual(packages, ['/bridge/v1/dictionaries/englishEnglish']);
  assert.equal(loads, 1, 'one vocabulary load at start-up');
  assert.deepEqual(check.args, ['englishEnglish', false]);
  assert.ok(check.at - mount >= 3400, `package check ${check.at - mount} ms after mount`);
  assert.equal(english.length, 0, 'the English module waits for the words page');

  const emit = (type, payload) =>
    page.evaluate(([type, payload]) => window.dispatchEvent(new CustomEvent('lumaread:native', { detail: { name: 'desktop:event', data: { type, payload } } })), [type, payload]);
  // Another window saved a word: the list is re-read once and the badge follows.
  await page.evaluate((w) => (window.__db.text = JSON.stringify([w, ...JSON.parse(window.__db.text)])), word('gamma'));
  await emit('vocabulary.updated', {});
  await page.waitForFunction(() => document.querySelector('.nav-item[data-page=dictionary] .nav-badge')?.textContent === '3');
  await page.click('.nav-item[data-page=dictionary]');
  await page.waitForSelector('[data-testid=vocab-row][data-word=gamma]');
  for (let i = 0; i < 50 && english.length < 1; i++) await page.waitForTimeout(50);
  assert.equal(english.length, 1, 'the English module loads once, with the words page');
  assert.equal(await page.evaluate(() => window.__named.filter((c) => c.name === 'GetVocabulary').length), 2);
  assert.equal(await badge(), '3');

  await emit('dictionary.updated', { language: 'englishJapanese' });
  for (let i = 0; i < 50 && packages.length < 2; i++) await page.waitForTimeout(50);
  assert.deepEqual(packages, ['/bridge/v1/dictionaries/englishEnglish', '/bridge/v1/dictionaries/englishJapanese']);
  assert.deepEqual(errors, []);
  await context.close();
});

/** Every spec file's tests; a file that fails to load or exports no tests counts as one failure. */
async function specSuites() {
  const dir = path.dirname(fileURLToPath(import.meta.url));
  const files = (await readdir(dir)).filter((f) => f.endsWith('.spec.mjs')).sort();
  const suites = [];
  for (const file of files) {
    try {
      const mod = await import(pathToFileURL(path.join(dir, file)).href);
      if (!Array.isArray(mod.tests) || mod.tests.length === 0) throw new Error('exports no `tests` array');
      suites.push({ file, tests: mod.tests });
    } catch (e) {
      suites.push({ file, tests: [{ name: 'load', fn: () => Promise.reject(e) }] });
    }
  }
  return suites;
}

const TEST_TIMEOUT_MS = Number(process.env.E2E_TEST_TIMEOUT_MS || 120_000);
/** A hanging test fails on its own instead of stopping the run. */
function withTimeout(promise, ms) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out after ${ms} ms`)), ms);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

const suites = [{ file: 'run.mjs', tests }, ...(await specSuites())];
const only = process.argv[2];
const server = await startServer();
const browser = await launchBrowser();
let passed = 0;
let failed = 0;
for (const { file, tests: list } of suites) {
  for (const { name, fn } of list) {
    const label = `${file}: ${name}`;
    if (only && !label.includes(only)) continue;
    const t0 = Date.now();
    try {
      await withTimeout(fn(browser, server.url), TEST_TIMEOUT_MS);
      passed++;
      console.log(`ok - ${label} (${Date.now() - t0} ms)`);
    } catch (e) {
      failed++;
      console.log(`not ok - ${label}\n  ${String(e?.stack ?? e).split('\n').slice(0, 6).join('\n  ')}`);
    }
  }
}
await browser.close();
await server.close();
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed || passed === 0 ? 1 : 0);
