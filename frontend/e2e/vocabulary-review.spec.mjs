// Words page and review in headless Chromium against a fake native side that keeps the
// vocabulary in memory. Exports `tests`; run alone with `node e2e/vocabulary-review.spec.mjs`.
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { launchBrowser, startServer } from './harness.mjs';

const DAY = 86_400_000;

/** Installs window.webkit.messageHandlers.lumaread with an in-memory vocabulary. */
function fakeNative(initial) {
  // A language already chosen: the first-run dialog stays away from tests of other screens.
  if (!localStorage.getItem('lumaread.desktop.userLanguageProfile.v1')) localStorage.setItem('lumaread.desktop.userLanguageProfile.v1', JSON.stringify({ nativeLanguage: 'en', learningLanguage: 'en', updatedAt: 1, explicit: true }));
  const fnv = (s) => {
    let h = 2166136261;
    for (const b of new TextEncoder().encode(s)) h = Math.imul(h ^ b, 16777619) >>> 0;
    return h;
  };
  const names = {};
  for (const n of ['GetVocabulary', 'SaveVocabulary', 'ListVideos', 'ListTasks']) names[fnv('main.DesktopService.' + n)] = n;
  window.__db = { text: JSON.stringify(initial), saves: 0 };
  window.webkit = {
    messageHandlers: {
      lumaread: {
        postMessage: async ({ method, args }) => {
          switch (names[method]) {
            case 'GetVocabulary':
              return window.__db.text;
            case 'SaveVocabulary':
              window.__db.text = args[0];
              window.__db.saves++;
              return null;
            case 'ListVideos':
            case 'ListTasks':
              return [];
            default:
              return null;
          }
        },
      },
      lumaread_window: { postMessage: async () => null },
    },
  };
}

const entry = (word, over = {}) => ({ normalizedWord: word, word, status: 'saved', meanings: [`n. ${word} meaning`], lookupCount: 1, firstSeenAt: 1000, lastSeenAt: 1000, savedAt: 1000, ...over });

async function openWords(browser, url, initial) {
  const context = await browser.newContext({ locale: 'en-US' });
  await context.addInitScript(fakeNative, initial);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(url);
  await page.click('[data-page=dictionary]');
  await page.waitForSelector('[data-testid=vocabulary-page]');
  const db = () => page.evaluate(() => JSON.parse(window.__db.text));
  return { page, errors, db, close: () => context.close() };
}

export const tests = [];
const test = (name, fn) => tests.push({ name, fn });

test('known words import from a pasted flashcard export, choosing the field, in one save', async (browser, base) => {
  const { page, errors, db, close } = await openWords(browser, base, [entry('world'), entry('hello', { status: 'known', knownAt: 5 })]);
  await page.click('[data-testid=import-known]');
  await page.fill('[data-testid=import-known-dialog] textarea', '#separator:tab\nbonjour\thello\nmonde\tworld\nchat\tcat\n');
  await page.selectOption('[data-testid=import-known-field]', '1');
  assert.equal(await page.textContent('[data-testid=import-known-preview]'), '2 words will be marked known · 1 already known');
  const saves = await page.evaluate(() => window.__db.saves);
  await page.click('[data-testid=import-known-apply]');
  await page.waitForSelector('[data-testid=import-known-done]:has-text("2 words marked known")');
  await page.waitForFunction((n) => window.__db.saves === n + 1, saves);
  const list = await db();
  assert.deepEqual(Object.fromEntries(list.map((e) => [e.normalizedWord, e.status])), { cat: 'known', world: 'known', hello: 'known' });
  assert.deepEqual(errors, []);
  await close();
});

test('vocabulary test: 38 words including made-up ones, an estimate, and the most common words marked known', async (browser, base) => {
  const { page, errors, db, close } = await openWords(browser, base, [entry('the')]);
  await page.click('[data-testid=placement-open]');
  await page.click('[data-testid=placement-start]');
  const asked = [];
  for (let i = 0; i < 38; i++) {
    const w = await (await page.waitForSelector('[data-testid=placement-word]')).textContent();
    asked.push(w);
    // claims the first twelve real words asked and no made-up one
    await page.click(/^(blorent|frandle|smoiled|crendulate|plimbish|trastical|dompious|glarnock|sputtion|wembrance|hofter|clensome)$/.test(w) ? '[data-testid=placement-unknown]' : asked.length <= 12 ? '[data-testid=placement-known]' : '[data-testid=placement-unknown]');
  }
  assert.equal(new Set(asked).size, 38);
  const result = await page.textContent('[data-testid=placement-result]');
  const size = Number(result.replace(/\D/g, ''));
  assert.ok(size > 0, result);
  await page.click('[data-testid=placement-apply]');
  await page.waitForSelector('[data-testid=placement-done]');
  const list = await db();
  const known = list.filter((e) => e.status === 'known');
  assert.equal(known.length, size, 'the estimate counts the words marked known');
  assert.ok(known.some((e) => e.normalizedWord === 'the'), 'a saved common word became known');
  assert.deepEqual(errors, []);
  await close();
});

test('statistics screen counts the stored reviews: heatmap, retention by interval, forecast and time', async (browser, base) => {
  const now = Date.now();
  const h = (t, rating, firstReview = false) => ({ rating, reviewedAt: t, nextReviewAt: t + DAY, firstReview });
  const words = [
    // reviewed yesterday, then again today after a day: 1–7 d band, passed; 20 s apart within one sitting
    entry('alpha', { nextReviewAt: now + 2 * DAY, reviewHistory: [h(now - DAY - 20_000, 'good', true), h(now - 20_000, 'good')] }),
    entry('beta', { nextReviewAt: now - DAY, reviewHistory: [h(now - DAY - 5000, 'good', true), h(now - 1000, 'again')] }),
    entry('gamma', { status: 'known', knownAt: now - DAY }),
  ];
  const { page, errors, close } = await openWords(browser, base, words);
  await page.click('[data-page=statistics]');
  await page.waitForSelector('[data-testid=stats-heatmap]');
  const days = new Set(words.flatMap((w) => (w.reviewHistory ?? []).map((r) => new Date(r.reviewedAt).toDateString())));
  assert.equal(await page.locator('[data-testid=stats-heatmap] .stats-cell:not(.l0)').count(), days.size); // yesterday and today
  const retention = await page.locator('[data-testid=stats-retention] tr').allInnerTexts();
  assert.match(retention[1], /^1–7d\s+50%\s+2 reviews$/);
  assert.match(retention[0], /^<1d\s+—\s+0 reviews$/);
  assert.match(await page.textContent('.stats-card:has([data-testid=stats-forecast]) p'), /^1 due today/);
  assert.match(await page.textContent('.stats-card:has([data-testid=stats-known]) p'), /^Now 1;/);
  assert.match(await page.textContent('[data-testid=stats-time]'), /Last 30 days: 1 min/);
  // desired retention: the setting and what it means for the daily load
  assert.match(await page.textContent('[data-testid=desired-retention-load]'), /^About 1× the daily reviews of 90%; about 10% /);
  await page.fill('[data-testid=desired-retention]', '80');
  assert.match(await page.textContent('[data-testid=desired-retention-load]'), /^About 0\.3× the daily reviews of 90%; about 20% /);
  assert.equal(await page.evaluate(() => localStorage.getItem('lumaread.desktop.desiredRetention.v1')), '0.8');
  assert.deepEqual(errors, []);
  await close();
});

test('lookup panel saves the dictionary headword and toggles it off again', async (browser, url) => {
  const { page, errors, db, close } = await openWords(browser, url, []);
  await page.fill('[data-testid=lookup-input]', 'Wolves,');
  await page.waitForSelector('[data-testid=lookup-headword]:has-text("wolf")', { timeout: 10000 });
  await page.click('[data-testid=lookup-save]');
  await page.waitForFunction(() => JSON.parse(window.__db.text).length === 1);
  const [saved] = await db();
  assert.equal(saved.normalizedWord, 'wolf');
  assert.ok(saved.meanings.length > 0, 'meanings come from the dictionary');
  assert.equal(saved.dictionaryAttribution.name, 'WordNet 3.0', 'English browsers look up in the English–English data first');
  assert.equal(await page.textContent('[data-testid=lookup-save]'), 'Saved');
  await page.click('[data-testid=lookup-save]');
  await page.waitForFunction(() => JSON.parse(window.__db.text).length === 0);
  await page.fill('[data-testid=lookup-input]', 'zzqxv');
  await page.click('[data-testid=lookup-save-anyway]');
  await page.waitForFunction(() => JSON.parse(window.__db.text)[0]?.normalizedWord === 'zzqxv');
  assert.deepEqual(errors, []);
  await close();
});

test('review a due word with the keys 1-4 and undo', async (browser, url) => {
  const { page, errors, db, close } = await openWords(browser, url, [entry('alpha'), entry('beta')]);
  await page.click('[data-testid=start-review]');
  await page.waitForSelector('[data-testid=review-card]');
  const first = await page.getAttribute('[data-testid=review-card]', 'data-word');
  assert.equal(await page.textContent('[data-testid=review-progress]'), '1 / 2');
  await page.keyboard.press('3');
  assert.equal(await page.isVisible('[data-testid=review-ratings]'), false, 'rating needs the answer shown');
  await page.keyboard.press('Space');
  await page.waitForSelector('[data-testid=review-ratings]');
  await page.keyboard.press('3');
  await page.waitForFunction((w) => document.querySelector('[data-testid=review-card]')?.getAttribute('data-word') !== w, first);
  let rated = (await db()).find((e) => e.normalizedWord === first);
  assert.equal(rated.reviewHistory.length, 1);
  assert.equal(rated.reviewHistory[0].rating, 'good');
  await page.keyboard.press('z');
  await page.waitForFunction((w) => document.querySelector('[data-testid=review-card]')?.getAttribute('data-word') === w, first);
  await page.waitForFunction((w) => !JSON.parse(window.__db.text).find((e) => e.normalizedWord === w).reviewHistory, first);
  // Rate both words "easy" (4) and reach the completion screen.
  for (let i = 0; i < 2; i++) {
    await page.keyboard.press('Enter');
    await page.waitForSelector('[data-testid=review-ratings]');
    await page.keyboard.press('4');
    await page.waitForTimeout(50);
  }
  await page.waitForSelector('[data-testid=review-complete]');
  rated = await db();
  assert.ok(rated.every((e) => e.reviewHistory?.[0]?.rating === 'easy' && e.nextReviewAt > Date.now() + DAY / 2));
  assert.deepEqual(errors, []);
  await close();
});

test('every rating hides the answer again, also when "again" brings back the same word, and auto-pronounce speaks it again', async (browser, url) => {
  const context = await browser.newContext({ locale: 'en-US' });
  await context.addInitScript(fakeNative, [entry('solo')]);
  await context.addInitScript(() => {
    localStorage.setItem('lumaread.desktop.autoPronounce.v1', 'true');
    window.__spoken = [];
    Object.defineProperty(window, 'speechSynthesis', { value: { cancel() {}, speak: (u) => window.__spoken.push(u.text) } });
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(url);
  await page.click('[data-page=dictionary]');
  await page.click('[data-testid=start-review]');
  await page.waitForSelector('[data-testid=review-card][data-word=solo]');
  await page.waitForFunction(() => window.__spoken.length === 1);
  for (let round = 2; round <= 3; round++) {
    await page.keyboard.press('Space');
    await page.waitForSelector('[data-testid=review-ratings]');
    await page.keyboard.press('1');
    await page.waitForSelector('[data-testid=review-reveal]');
    assert.equal(await page.isVisible('[data-testid=review-ratings]'), false, 'the answer is hidden for the next card');
    await page.keyboard.press('1');
    await page.waitForFunction((n) => window.__spoken.length === n, round);
    const history = JSON.parse(await page.evaluate(() => window.__db.text))[0].reviewHistory;
    assert.equal(history.length, round - 1, 'a hidden card cannot be rated');
  }
  assert.deepEqual(errors, []);
  await context.close();
});

test('selection with a Shift range marks words known and deletes them', async (browser, url) => {
  const words = ['w1', 'w2', 'w3', 'w4', 'w5'].map((w, i) => entry(w, { savedAt: 5000 - i }));
  const { page, errors, db, close } = await openWords(browser, url, words);
  await page.selectOption('select[aria-label="Sort order"]', 'recent');
  await page.click('[data-testid=select-mode]');
  await page.click('[data-testid=vocab-row][data-word=w1]');
  await page.click('[data-testid=vocab-row][data-word=w3]', { modifiers: ['Shift'] });
  assert.match(await page.textContent('[data-testid=selection-bar]'), /3 selected/);
  await page.click('[data-testid=selection-bar] >> text=Mark as mastered');
  await page.waitForFunction(() => JSON.parse(window.__db.text).filter((e) => e.status === 'known').length === 3);
  assert.deepEqual((await db()).filter((e) => e.status === 'known').map((e) => e.normalizedWord), ['w1', 'w2', 'w3']);
  await page.click('[data-testid=selection-bar] >> text=Clear');
  await page.click('[data-testid=vocab-row][data-word=w5]');
  await page.click('[data-testid=selection-bar] >> text=Delete');
  await page.waitForFunction(() => JSON.parse(window.__db.text).length === 4);
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('[data-testid=selection-bar]'), false);
  assert.deepEqual(errors, []);
  await close();
});

test('a 5,000-word list stays responsive while filtering', async (browser, url) => {
  const many = Array.from({ length: 5000 }, (_, i) => entry(`word${i}`, { savedAt: 1000 + i, nextReviewAt: i % 3 ? Date.now() + i * 60000 : undefined, lastReviewedAt: i % 3 ? 1 : undefined }));
  const { page, errors, close } = await openWords(browser, url, many);
  await page.waitForSelector('[data-testid=vocab-row]');
  // Keystroke to the frame that shows the filtered rows (the list renders its filter in data-filter).
  const ms = await page.evaluate(async () => {
    const input = document.querySelector('input[aria-label="Filter vocabulary"]');
    const list = document.querySelector('[data-testid=vocab-list]');
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    const t0 = performance.now();
    setter.call(input, 'word49');
    input.dispatchEvent(new Event('input', { bubbles: true }));
    while (list.dataset.filter !== 'word49' && performance.now() - t0 < 5000) await new Promise((r) => requestAnimationFrame(r));
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    return performance.now() - t0;
  });
  assert.equal(await page.getAttribute('[data-testid=vocab-list]', 'data-count'), '111', 'word49 and word490..word4999 match');
  const shown = await page.$$eval('[data-testid=vocab-row]', (r) => r.map((e) => e.dataset.word));
  assert.ok(shown.length > 0 && shown.length < 40, `only a screenful of rows is rendered (${shown.length})`);
  assert.ok(shown.every((w) => w.startsWith('word49')), 'every rendered row matches');
  // Scrolling to the end brings the last match (the latest due) in.
  assert.ok(!shown.includes('word4999'));
  await page.evaluate(() => {
    const c = document.querySelector('main.content');
    c.scrollTop = c.scrollHeight;
  });
  await page.waitForFunction(() => [...document.querySelectorAll('[data-testid=vocab-row]')].some((r) => r.dataset.word === 'word4999'));
  console.log(`  filter of 5,000 words rendered in ${ms.toFixed(1)} ms`);
  assert.ok(ms < 1000, `filtering took ${ms} ms`);
  assert.deepEqual(errors, []);
  await close();
});

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const server = await startServer();
  const browser = await launchBrowser();
  let passed = 0;
  let failed = 0;
  for (const { name, fn } of tests) {
    const t0 = Date.now();
    try {
      await fn(browser, server.url);
      passed++;
      console.log(`ok - ${name} (${Date.now() - t0} ms)`);
    } catch (e) {
      failed++;
      console.log(`not ok - ${name}\n  ${String(e?.stack ?? e).split('\n').slice(0, 6).join('\n  ')}`);
    }
  }
  await browser.close();
  await server.close();
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}
