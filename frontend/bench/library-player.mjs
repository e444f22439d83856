// Speed of the player and the library screen in headless Chromium (run "npm run build" first):
//  - per-frame work of the player (active cue and word) over 10 s of playback;
//  - the library screen with 1,000 videos and 8 tasks: first render after the lists arrive, and the
//    re-render after one task progress event.
import { launchBrowser, startServer } from '../e2e/harness.mjs';
import { VIDEO_ID, generateMedia, openWithNative, startBridge, videoRecord } from '../e2e/player-fixture.mjs';

const server = await startServer();
const browser = await launchBrowser();
const bridge = await startBridge(await generateMedia());

// Player: 10 s of playback.
{
  const db = { videos: [videoRecord()], tasks: [], vocabulary: '[]' };
  const storage = { 'lumaread.desktop.language.v1': 'en', 'lumaread.desktop.playbackSettings.v1': JSON.stringify({ autoPlay: false }) };
  const { page, close } = await openWithNative(browser, `${server.url}?view=player&videoId=${VIDEO_ID}`, db, bridge.url, { storage });
  await page.waitForSelector('.cue-row');
  await page.evaluate(() => (window.__LUMAREAD_FRAME_STATS__ = { frames: 0, totalMs: 0, maxMs: 0 }));
  await page.click('[data-testid=play-toggle]');
  await page.waitForTimeout(10_000);
  const s = await page.evaluate(() => window.__LUMAREAD_FRAME_STATS__);
  console.log(`player per-frame work over 10 s: ${s.frames} frames, mean ${(s.totalMs / s.frames).toFixed(4)} ms, max ${s.maxMs.toFixed(3)} ms (target mean < 1 ms)`);
  await close();
}

// Library: 1,000 videos and 8 tasks.
{
  const videos = Array.from({ length: 1000 }, (_, i) =>
    videoRecord({ videoId: `vid_${String(i).padStart(12, '0')}`, title: `Video number ${i}`, createdAt: 1_700_000_000_000 + i, durationSec: 60 + (i % 900), mediaSize: i * 1000 }),
  );
  const tasks = Array.from({ length: 8 }, (_, i) => ({
    id: `t${i}`, videoId: `task_${i}_abcd`, url: `https://example.org/v/${i}`, title: `Task ${i}`, channel: '', thumbnailUrl: '', quality: '1080p',
    status: 'downloading', stage: 'downloading', progress: 10 + i, speed: '1MiB/s', eta: '00:30', createdAt: i, updatedAt: 100 - i,
  }));
  const runs = [];
  for (let r = 0; r < 5; r++) {
    const init = () => {
      // Time when the video list answer is handed to the page, and when the cards are in the DOM.
      window.__bench = {};
      new MutationObserver(() => {
        if (!window.__bench.cards && document.querySelectorAll('[data-testid=video-card]').length === 1000) window.__bench.cards = performance.now();
      }).observe(document, { childList: true, subtree: true });
    };
    const { page, close } = await openWithNative(browser, server.url, { videos, tasks, vocabulary: '[]' }, bridge.url, { init });
    await page.evaluate(() => 0);
    await page.waitForFunction(() => window.__bench?.cards, null, { timeout: 30_000 }).catch(() => {});
    const first = await page.evaluate(() => {
      const nav = performance.getEntriesByName('lumaread:first-render')[0]?.startTime ?? 0;
      const list = window.__calls.findIndex((c) => c.name === 'ListVideos');
      return { cards: window.__bench.cards, shell: nav, listed: list >= 0 };
    });
    await page.waitForTimeout(300);
    await page.evaluate(() => {
      const el = document.querySelector('[data-testid=task-card][data-status=downloading] [data-testid=task-percent]');
      window.__bench.progress = null;
      window.addEventListener('lumaread:native', () => (window.__bench.eventAt = performance.now()), { capture: true, once: true });
      new MutationObserver(() => {
        if (!window.__bench.progress && el.textContent === '77%') window.__bench.progress = performance.now();
      }).observe(el, { characterData: true, childList: true, subtree: true });
    });
    bridge.emit('task.updated', { ...tasks[0], progress: 77, updatedAt: 1000 });
    await page.waitForFunction(() => window.__bench.progress, null, { timeout: 10_000 });
    const rerender = await page.evaluate(() => window.__bench.progress - window.__bench.eventAt);
    runs.push({ cards: first.cards - first.shell, sinceNav: first.cards, rerender });
    await close();
  }
  const med = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  console.log(`library with 1,000 videos and 8 tasks, ${runs.length} runs (median):`);
  console.log(`  cards rendered ${med(runs.map((r) => r.sinceNav)).toFixed(1)} ms after navigation start, ${med(runs.map((r) => r.cards)).toFixed(1)} ms after the shell's first render`);
  console.log(`  re-render after a task progress event: ${med(runs.map((r) => r.rerender)).toFixed(1)} ms (min ${Math.min(...runs.map((r) => r.rerender)).toFixed(1)}, max ${Math.max(...runs.map((r) => r.rerender)).toFixed(1)})`);
}

await bridge.close();
await browser.close();
await server.close();
