// Speed figures of the built front end:
//  - the entry bundle: everything index.html loads before the first render, gzipped;
//  - first render of the main window in showcase mode, in ms after navigation start, in headless Chromium.
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { gzipSync } from 'node:zlib';
import { distDir, launchBrowser, startServer } from '../e2e/harness.mjs';

const RUNS = Number(process.env.BENCH_RUNS || 15);

async function entryBundle() {
  const html = await readFile(path.join(distDir, 'index.html'), 'utf8');
  const refs = [...html.matchAll(/<(?:script[^>]*\ssrc|link[^>]*\shref)="([^"]+)"/g)]
    .map((m) => m[1])
    .filter((u) => !u.startsWith('data:') && !/^https?:/.test(u));
  const files = [{ name: 'index.html', raw: Buffer.from(html) }];
  for (const ref of refs) files.push({ name: ref, raw: await readFile(path.join(distDir, ref)) });
  const rows = files.map((f) => ({ name: f.name, raw: f.raw.length, gzip: gzipSync(f.raw, { level: 9 }).length }));
  return { rows, total: rows.reduce((a, r) => a + r.gzip, 0) };
}

const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
};

const bundle = await entryBundle();
console.log('entry bundle (loaded before first render, gzip -9):');
for (const r of bundle.rows) console.log(`  ${r.name.padEnd(40)} ${(r.raw / 1024).toFixed(1).padStart(8)} KB raw ${(r.gzip / 1024).toFixed(1).padStart(8)} KB gzip`);
console.log(`  total ${(bundle.total / 1024).toFixed(1)} KB gzip (limit 250 KB)`);

const server = await startServer();
const browser = await launchBrowser();
const times = [];
for (let i = 0; i < RUNS + 1; i++) {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(`${server.url}?showcase=1&lang=en`);
  await page.waitForFunction(() => performance.getEntriesByName('lumaread:first-render').length > 0);
  const t = await page.evaluate(() => performance.getEntriesByName('lumaread:first-render')[0].startTime);
  if (i > 0) times.push(t); // the first run warms the browser's caches of its own
  await context.close();
}
await browser.close();
await server.close();
const mean = times.reduce((a, b) => a + b, 0) / times.length;
console.log(`first render of the main window (showcase), ms after navigation start, ${times.length} runs:`);
console.log(`  min ${Math.min(...times).toFixed(1)}  median ${pct(times, 50).toFixed(1)}  mean ${mean.toFixed(1)}  p90 ${pct(times, 90).toFixed(1)}  max ${Math.max(...times).toFixed(1)}  (target < 300)`);
