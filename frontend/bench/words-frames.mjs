// Frames of the words page with a large vocabulary (default 20,000 words with review histories,
// bench/app/vocabulary.py), in headless Chromium with the performance timeline: for opening the
// page, typing into its filter and scrolling its list, the longest gap between animation frames,
// the frames over 50 ms and the long tasks ("longtask" entries). Also the page's JS heap after a
// collection once the vocabulary is loaded, and the longest task while it loads.
// Run after "npm run build": node bench/words-frames.mjs   (BENCH_WORDS, BENCH_RUNS; E2E_DIST)
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, startServer } from '../e2e/harness.mjs';

const WORDS = Number(process.env.BENCH_WORDS || 20000);
const RUNS = Number(process.env.BENCH_RUNS || 3);
const here = path.dirname(fileURLToPath(import.meta.url));
const vocabulary = execFileSync('python3', [path.join(here, '../../bench/app/vocabulary.py'), 'json', String(WORDS)], {
  maxBuffer: 1 << 30,
}).toString();

/** A native side whose vocabulary comes from /__vocabulary (method ids are FNV-1a of the names). */
function fakeNative() {
  if (!localStorage.getItem('lumaread.desktop.userLanguageProfile.v1')) {
    localStorage.setItem('lumaread.desktop.userLanguageProfile.v1', JSON.stringify({ nativeLanguage: 'en', learningLanguage: 'en', updatedAt: 1, explicit: true }));
  }
  const fnv = (s) => {
    let h = 2166136261;
    for (const b of new TextEncoder().encode(s)) h = Math.imul(h ^ b, 16777619) >>> 0;
    return h;
  };
  const vocab = fnv('main.DesktopService.GetVocabulary');
  const lists = [fnv('main.DesktopService.ListVideos'), fnv('main.DesktopService.ListTasks')];
  window.__vocabularyRead = 0;
  window.webkit = {
    messageHandlers: {
      lumaread: {
        postMessage: async ({ method }) => {
          if (method === vocab) {
            const text = await (await fetch('/__vocabulary')).text();
            window.__vocabularyRead = performance.now();
            return text;
          }
          return lists.includes(method) ? [] : null;
        },
      },
      lumaread_window: { postMessage: async () => null },
    },
  };
  // The timeline: every long task and every animation frame's time.
  window.__long = [];
  new PerformanceObserver((l) => {
    for (const e of l.getEntries()) window.__long.push([e.startTime, e.duration]);
  }).observe({ type: 'longtask', buffered: true });
  window.__frames = [];
  const tick = (t) => {
    window.__frames.push(t);
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
}

/** Frame gaps and long tasks between two page times. */
async function window_(page, from, to) {
  return page.evaluate(
    ([a, b]) => {
      const f = window.__frames.filter((t) => t >= a && t <= b);
      const gaps = f.slice(1).map((t, i) => t - f[i]);
      const long = window.__long.filter(([s]) => s >= a && s <= b).map(([, d]) => d);
      return { frames: f.length, maxGap: Math.max(0, ...gaps), over50: gaps.filter((g) => g > 50).length, long };
    },
    [from, to],
  );
}

const now = (page) => page.evaluate(() => performance.now());
const settle = (page, ms) => page.waitForTimeout(ms);

const server = await startServer();
const browser = await launchBrowser();
const results = { load: [], heap: [], open: [], filter: [], scroll: [] };
for (let run = 0; run < RUNS; run++) {
  const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1280, height: 800 } });
  await context.route('**/__vocabulary', (r) => r.fulfill({ status: 200, contentType: 'application/json', body: vocabulary }));
  await context.addInitScript(fakeNative);
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await page.goto(server.url);
  // Loaded: the sidebar counts the words.
  await page.waitForFunction(() => window.__vocabularyRead > 0);
  await settle(page, 1500);
  // From the page's start: the list is parsed in the task that receives it.
  const load = await window_(page, 0, await now(page));
  results.load.push(Math.max(0, ...load.long));
  await cdp.send('HeapProfiler.collectGarbage');
  const heap = await cdp.send('Runtime.getHeapUsage');
  results.heap.push(heap.usedSize / 1048576);

  // Opening the words page.
  let t0 = await now(page);
  await page.click('[data-page=dictionary]');
  await page.waitForSelector('[data-testid=vocab-row]');
  await settle(page, 500);
  results.open.push(await window_(page, t0, await now(page)));
  const count = await page.evaluate(() => document.querySelector('[data-testid=vocab-list]').dataset.count);
  if (Number(count) !== WORDS) throw new Error(`the words page lists ${count} words, not ${WORDS}`);

  // Typing into the filter, one key every 150 ms, then clearing it.
  const input = page.locator('input[aria-label="Filter vocabulary"]');
  t0 = await now(page);
  for (const text of ['wab', 'sentence where wz', '第12']) {
    await input.pressSequentially(text, { delay: 150 });
    await settle(page, 300);
    await input.fill('');
    await settle(page, 300);
  }
  results.filter.push(await window_(page, t0, await now(page)));

  // Scrolling the list: wheel steps of 600 px, 30 ms apart, down and back up.
  await page.mouse.move(640, 500);
  t0 = await now(page);
  for (let i = 0; i < 60; i++) {
    await page.mouse.wheel(0, i < 40 ? 600 : -900);
    await settle(page, 30);
  }
  await settle(page, 300);
  results.scroll.push(await window_(page, t0, await now(page)));
  await context.close();
}
await browser.close();
await server.close();

const med = (xs) => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)];
const fmt = (x) => x.toFixed(1);
console.log(`words page with ${WORDS} words (${(vocabulary.length / 1048576).toFixed(1)} MiB of JSON), ${RUNS} runs, headless Chromium:`);
console.log(`  loading: longest task ${results.load.map(fmt).join(' ')} ms; JS heap after a collection ${results.heap.map(fmt).join(' ')} MiB`);
for (const step of ['open', 'filter', 'scroll']) {
  const r = results[step];
  console.log(
    `  ${step}: longest frame gap ${r.map((x) => fmt(x.maxGap)).join(' ')} ms (median ${fmt(med(r.map((x) => x.maxGap)))}),` +
      ` frames over 50 ms ${r.map((x) => x.over50).join(' ')}, long tasks ${r.map((x) => `[${x.long.map(fmt).join(' ')}]`).join(' ')}`,
  );
}
