// Keystroke-to-paint of the words page filter with 5,000 saved words, in headless Chromium.
// Each typed character is timed in the page from its keydown to the first frame after the list
// shows rows for the new filter text (a later keystroke may supersede it: the time then runs to the
// frame showing the later text). Run after "npm run build": node bench/words-filter.mjs
// (E2E_DIST=<folder> measures another build).
import { launchBrowser, startServer } from '../e2e/harness.mjs';

const WORDS = Number(process.env.BENCH_WORDS || 5000);
const RUNS = Number(process.env.BENCH_RUNS || 5);
const TEXTS = ['word49', 'meaning 12', 'xyz'];

/** A native side answering from an in-memory vocabulary (method ids are FNV-1a of the names). */
function fakeNative(initial) {
  const fnv = (s) => {
    let h = 2166136261;
    for (const b of new TextEncoder().encode(s)) h = Math.imul(h ^ b, 16777619) >>> 0;
    return h;
  };
  const vocab = fnv('main.DesktopService.GetVocabulary');
  const lists = [fnv('main.DesktopService.ListVideos'), fnv('main.DesktopService.ListTasks')];
  const text = JSON.stringify(initial);
  window.webkit = {
    messageHandlers: {
      lumaread: { postMessage: async ({ method }) => (method === vocab ? text : lists.includes(method) ? [] : null) },
      lumaread_window: { postMessage: async () => null },
    },
  };
}

const now = Date.now();
const entries = Array.from({ length: WORDS }, (_, i) => ({
  normalizedWord: `word${i}`,
  word: `word${i}`,
  status: i % 7 ? 'saved' : 'known',
  meanings: [`n. meaning ${i}`, `v. another sense of word ${i}`],
  sourceText: `A sentence where word${i} was met in a video.`,
  videoTitle: `Video ${i % 40}`,
  lookupCount: 1,
  firstSeenAt: 1000 + i,
  lastSeenAt: 1000 + i,
  savedAt: 1000 + i,
  ...(i % 3 ? { nextReviewAt: now + i * 60000, lastReviewedAt: now - 1000 } : {}),
}));

const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor((p / 100) * xs.length))];

const server = await startServer();
const browser = await launchBrowser();
const times = [];
for (let run = 0; run < RUNS; run++) {
  const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1280, height: 800 } });
  await context.addInitScript(fakeNative, entries);
  const page = await context.newPage();
  await page.goto(server.url);
  await page.click('[data-page=dictionary]');
  await page.waitForSelector('[data-testid=vocab-row]');
  await page.evaluate(() => {
    window.__keyTimes = [];
    const input = document.querySelector('input[aria-label="Filter vocabulary"]');
    const list = () => document.querySelector('[data-testid=vocab-list]');
    let t0 = 0;
    input.addEventListener('keydown', () => (t0 = performance.now()), true);
    input.addEventListener(
      'input',
      async () => {
        const start = t0;
        const want = input.value;
        const shown = () => [want, input.value].includes(list().dataset.filter);
        while (!shown() && performance.now() - start < 5000) await new Promise((r) => requestAnimationFrame(r));
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        window.__keyTimes.push(performance.now() - start);
      },
      true,
    );
  });
  const input = page.locator('input[aria-label="Filter vocabulary"]');
  let keys = 0;
  for (const text of TEXTS) {
    await input.fill('');
    await page.waitForFunction(() => document.querySelector('[data-testid=vocab-list]').dataset.filter === '');
    await page.evaluate(() => (window.__keyTimes = []));
    await input.pressSequentially(text, { delay: 120 });
    keys = text.length;
    await page.waitForFunction((n) => window.__keyTimes.length >= n, keys);
    const got = await page.evaluate(() => window.__keyTimes);
    if (process.env.BENCH_VERBOSE) console.log(`  ${text}: ${got.map((t) => t.toFixed(0)).join(" ")}`);
    if (run > 0) times.push(...got);
  }
  await context.close();
}
await browser.close();
await server.close();
const mean = times.reduce((a, b) => a + b, 0) / times.length;
console.log(`words page filter, ${WORDS} words, keystroke to painted rows, ${times.length} keystrokes (${RUNS - 1} runs after a warm-up):`);
console.log(`  min ${Math.min(...times).toFixed(1)}  median ${pct(times, 50).toFixed(1)}  mean ${mean.toFixed(1)}  p90 ${pct(times, 90).toFixed(1)}  max ${Math.max(...times).toFixed(1)} ms`);
