// Time to the first dictionary answer in the page, in headless Chromium: the words page opens,
// a word is typed into the lookup field at once, and the clock stops when its meanings show
// (this includes fetching and parsing the English–Chinese/English–English module, which the
// page loads on the first lookup at the latest). Also the module's own import time in a fresh
// page and its size. Run after "npm run build": node bench/first-lookup.mjs
// Compare two builds in alternating runs: node bench/first-lookup.mjs <dist-a> <dist-b>
import { readdir, stat } from 'node:fs/promises';
import path from 'node:path';
import { gzipSync } from 'node:zlib';
import { readFile } from 'node:fs/promises';
import { distDir, launchBrowser, startServer } from '../e2e/harness.mjs';

const RUNS = Number(process.env.BENCH_RUNS || 9);
const WORD = process.env.BENCH_WORD || 'running';
const dists = process.argv.slice(2).length ? process.argv.slice(2).map((d) => path.resolve(d)) : [distDir];

const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor((p / 100) * xs.length))];
const median = (xs) => pct(xs, 50);

async function englishChunk(dist) {
  const name = (await readdir(path.join(dist, 'assets'))).find((f) => /^english\.data-.*\.js$/.test(f));
  if (!name) throw new Error(`no english.data chunk in ${dist}`);
  const file = path.join(dist, 'assets', name);
  return { name, size: (await stat(file)).size, gzip: gzipSync(await readFile(file), { level: 9 }).length };
}

async function firstAnswer(browser, url) {
  const context = await browser.newContext({ locale: 'zh-CN', viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  await page.goto(url);
  await page.click('[data-page=dictionary]');
  const input = page.locator('[data-testid=lookup-input]');
  await input.waitFor();
  const typed = await page.evaluate(() => performance.now());
  await input.fill(WORD);
  await page.waitForSelector('[data-testid=lookup-headword]', { timeout: 20000 });
  const shown = await page.evaluate(() => performance.now());
  await context.close();
  return shown - typed;
}

async function moduleImport(browser, url, chunk) {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(`${url}?showcase=1`);
  const ms = await page.evaluate(async (src) => {
    const t0 = performance.now();
    const mod = await import(src);
    if (!mod.default?.zh) throw new Error('not the English module');
    return performance.now() - t0;
  }, `${url}assets/${chunk}`);
  await context.close();
  return ms;
}

const browser = await launchBrowser();
const targets = [];
for (const dist of dists) targets.push({ dist, server: await startServer(dist), chunk: await englishChunk(dist), answer: [], load: [] });
for (let run = 0; run < RUNS + 1; run++) {
  // Alternating order evens out the machine's drift between the builds.
  const order = run % 2 ? [...targets].reverse() : targets;
  for (const t of order) {
    const a = await firstAnswer(browser, t.server.url);
    const l = await moduleImport(browser, t.server.url, t.chunk.name);
    if (run > 0) {
      t.answer.push(a);
      t.load.push(l);
    }
  }
}
await browser.close();
for (const t of targets) await t.server.close();
for (const t of targets) {
  console.log(`${t.dist}: ${t.chunk.name} ${(t.chunk.size / 1e6).toFixed(2)} MB raw, ${(t.chunk.gzip / 1e6).toFixed(2)} MB gzip`);
  console.log(`  first answer after typing "${WORD}" on the words page: median ${median(t.answer).toFixed(1)} ms (min ${Math.min(...t.answer).toFixed(1)}, p90 ${pct(t.answer, 90).toFixed(1)}), ${t.answer.length} runs`);
  console.log(`  module import in a fresh page: median ${median(t.load).toFixed(1)} ms (min ${Math.min(...t.load).toFixed(1)}, p90 ${pct(t.load, 90).toFixed(1)})`);
}
if (targets.length === 2) {
  const [a, b] = targets;
  console.log(`ratio second/first: size ${(b.chunk.size / a.chunk.size).toFixed(3)}, first answer ${(median(b.answer) / median(a.answer)).toFixed(3)}, module import ${(median(b.load) / median(a.load)).toFixed(3)}`);
}
