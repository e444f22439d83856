// The library screen in headless Chromium with a fake native side whose events come from a
// loopback stand-in of the bridge's event stream. Exports `tests` for run.mjs.
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { VIDEO_ID, generateMedia, openWithNative, startBridge, videoRecord } from './player-fixture.mjs';

export const tests = [];
const test = (name, fn) => tests.push({ name, fn });

const task = (over = {}) => ({
  id: 't1',
  videoId: 'dQw4w9WgXcQ',
  url: 'https://www.youtube.com/watch?v=dQw4w9WgXcQ',
  title: 'A running download',
  channel: 'Chan',
  thumbnailUrl: '',
  quality: '1080p',
  status: 'downloading',
  stage: 'downloading',
  progress: 12.4,
  speed: '1.2MiB/s',
  eta: '00:10',
  createdAt: 1,
  updatedAt: 2,
  ...over,
});

async function openLibrary(browser, base, db, storage = {}) {
  const bridge = await startBridge(await generateMedia());
  const full = { videos: [videoRecord()], tasks: [], vocabulary: '[]', ...db };
  const opened = await openWithNative(browser, base, full, bridge.url, { storage: { 'lumaread.desktop.language.v1': 'en', ...storage } });
  await opened.page.waitForSelector('[data-testid=page-library]').catch(async (e) => {
    throw new Error(`${e.message}\npage errors: ${JSON.stringify(opened.errors)}\nbody: ${(await opened.page.content()).slice(0, 300)}`);
  });
  return { ...opened, bridge, close: async () => (await opened.close(), await bridge.close()) };
}

test('shows the video card with its cover and a running task whose progress follows the event stream', async (browser, base) => {
  const l = await openLibrary(browser, base, { tasks: [task()] });
  const { page, bridge } = l;
  await page.waitForSelector(`[data-testid=video-card][data-video-id=${VIDEO_ID}]`);
  await page.waitForFunction(() => {
    const img = document.querySelector('[data-testid=video-card] img');
    return img && img.complete && img.naturalWidth > 0;
  });
  // The cover is asked for at the card's size, not at full size.
  assert.match(await page.$eval('[data-testid=video-card] img', (img) => img.src), /\/v1\/cover\/[^?]+\?w=\d+$/);
  assert.equal(await page.textContent('[data-testid=task-percent]'), '12%');
  assert.match(await page.textContent('[data-testid=task-card]'), /Downloading.*1\.2MiB\/s · 00:10/);
  // the event pump delivers the next progress report
  await page.waitForTimeout(300);
  bridge.emit('task.updated', task({ progress: 57.6, updatedAt: 3 }));
  await page.waitForFunction(() => document.querySelector('[data-testid=task-percent]')?.textContent === '58%');
  bridge.emit('task.updated', task({ status: 'failed', errorMessage: 'yt-dlp failed: ERROR: [youtube] dQw4w9WgXcQ: Video unavailable', updatedAt: 4 }));
  await page.waitForSelector('[data-testid=task-card][data-status=failed]');
  assert.match(await page.textContent('[data-testid=task-card]'), /Failed.*dQw4w9WgXcQ: Video unavailable/);
  // retry: force on, the task's own quality
  await page.click('[data-testid=task-card] button:has-text("Retry")');
  await page.waitForFunction(() => window.__calls.some((c) => c.name === 'EnqueueDownload'));
  const req = await page.evaluate(() => window.__calls.find((c) => c.name === 'EnqueueDownload').args[0]);
  assert.equal(req.force, true);
  assert.equal(req.quality, '1080p');
  assert.equal(req.url, 'https://www.youtube.com/watch?v=dQw4w9WgXcQ');
  // opening a card asks for the player window
  await page.click('[data-testid=video-card]');
  await page.waitForFunction(() => window.__calls.some((c) => c.name === 'OpenPlayerWindow'));
  assert.deepEqual(l.errors, []);
  await l.close();
});

test('a transcription that could not run says why on the card and in a notice, each with Retry', async (browser, base) => {
  const l = await openLibrary(browser, base, {});
  const { page, bridge } = l;
  await page.waitForSelector(`[data-testid=video-card][data-video-id=${VIDEO_ID}]`);
  await page.waitForTimeout(300);
  // The post-download hook's report when the speech program is missing.
  bridge.emit('asr.transcribe', { videoId: VIDEO_ID, stage: 'failed', percent: 0, error: '未检测到 whisper-cli，请先安装 whisper-cpp' });
  await page.waitForSelector('[data-testid=video-transcribe-failure]');
  assert.equal(
    await page.textContent('[data-testid=video-transcribe-failure] .card-failure-text'),
    'No subtitles generated: whisper-cli was not found; install whisper-cpp first',
  );
  assert.match(
    await page.textContent('[data-testid=transcribe-failure-notice]'),
    /No English subtitles were generated for “Generated clock”: whisper-cli was not found; install whisper-cpp first/,
  );
  // Retry from the card transcribes that video; the card does not open the player.
  await page.click('[data-testid=video-transcribe-failure] button:has-text("Retry")');
  await page.waitForFunction(() => window.__calls.some((c) => c.name === 'TranscribeVideo'));
  assert.deepEqual(await page.evaluate(() => window.__calls.find((c) => c.name === 'TranscribeVideo').args), [VIDEO_ID]);
  assert.equal(await page.evaluate(() => window.__calls.some((c) => c.name === 'OpenPlayerWindow')), false);
  // The notice's Retry does the same and closes it; a new run clears the card's reason.
  await page.click('[data-testid=transcribe-failure-notice] button:has-text("Retry")');
  await page.waitForFunction(() => window.__calls.filter((c) => c.name === 'TranscribeVideo').length === 2);
  await page.waitForSelector('[data-testid=transcribe-failure-notice]', { state: 'detached' });
  bridge.emit('asr.transcribe', { videoId: VIDEO_ID, stage: 'extracting', percent: 15 });
  await page.waitForSelector('[data-testid=video-transcribe-failure]', { state: 'detached' });
  assert.deepEqual(l.errors, []);
  await l.close();
});

test('a video heard in another language is offered in the library: go on in it, or stop', async (browser, base) => {
  const l = await openLibrary(browser, base, {});
  const { page, bridge } = l;
  await page.waitForSelector(`[data-testid=video-card][data-video-id=${VIDEO_ID}]`);
  await page.waitForTimeout(300);
  // The post-download hook's or the menu's run stopped on a German video.
  const heard = () => bridge.emit('asr.transcribe', { videoId: VIDEO_ID, stage: 'failed', percent: 0, error: 'asr_not_english: de' });
  heard();
  await page.waitForSelector('[data-testid=library-language-offer]');
  assert.match(
    await page.textContent('[data-testid=library-language-offer]'),
    /Generated clock.*This video seems to be in German, not English\. This app is for learning English\./,
  );
  assert.equal(await page.isVisible('[data-testid=transcribe-failure-notice]'), false);
  assert.equal(await page.textContent('[data-testid=library-language-stop]'), 'Stop');
  await page.click('[data-testid=library-language-stop]');
  await page.waitForSelector('[data-testid=library-language-offer]', { state: 'detached' });
  assert.equal(await page.evaluate(() => window.__calls.some((c) => /^Transcribe/.test(c.name))), false);

  await page.waitForTimeout(20);
  heard();
  await page.waitForSelector('[data-testid=library-language-go-on]:has-text("Go on in German")');
  await page.click('[data-testid=library-language-go-on]');
  await page.waitForFunction(() => window.__calls.some((c) => c.name === 'TranscribeVideoWithOptions'));
  const call = await page.evaluate(() => window.__calls.find((c) => c.name === 'TranscribeVideoWithOptions').args);
  assert.equal(call[0], VIDEO_ID);
  assert.equal(call[1].language, 'de');
  await page.waitForSelector('[data-testid=library-language-offer]', { state: 'detached' });
  assert.deepEqual(l.errors, []);
  await l.close();
});

test('retrying after the speech model could not be fetched downloads it again, then transcribes', async (browser, base) => {
  const asr = { activeModel: '', models: [{ id: 'small', name: 'Small', downloaded: false, sizeLabel: '466 MB' }] };
  const l = await openLibrary(browser, base, { asr }, { 'lumaread.desktop.downloadPrefs.v1': JSON.stringify({ whisperModelId: 'small' }) });
  const { page, bridge } = l;
  await page.waitForSelector(`[data-testid=video-card][data-video-id=${VIDEO_ID}]`);
  await page.waitForTimeout(300);
  bridge.emit('asr.transcribe', { videoId: VIDEO_ID, stage: 'failed', percent: 0, error: 'download Small: GET https://mirror.invalid/ggml-small.bin: could not resolve host' });
  await page.click('[data-testid=transcribe-failure-notice] button:has-text("Retry")');
  await page.waitForFunction(() => window.__calls.some((c) => c.name === 'TranscribeVideoWithOptions'));
  const calls = await page.evaluate(() => window.__calls.filter((c) => /ASRModel|Transcribe/.test(c.name)).map((c) => [c.name, c.args[0]]));
  assert.deepEqual(calls.slice(0, 2), [['DownloadASRModel', 'small'], ['SetActiveASRModel', 'small']]);
  assert.deepEqual(calls.at(-1), ['TranscribeVideoWithOptions', VIDEO_ID]);
  assert.equal(calls.some(([n]) => n === 'TranscribeVideo'), false);
  await l.close();
});

test('the download dialog reads stored options, maps them onto the request and stores changes', async (browser, base) => {
  const l = await openLibrary(browser, base, {}, { 'lumaread.desktop.downloadPrefs.v1': JSON.stringify({ quality: '4k', useBuiltInSubs: true }) });
  const { page } = l;
  await page.fill('.link-form input', 'https://youtu.be/abcDEF12345');
  await page.press('.link-form input', 'Enter');
  await page.waitForSelector('[data-testid=download-dialog]');
  assert.equal(await page.getAttribute('[data-quality="1080p"]', 'aria-checked'), 'true');
  await page.click('[data-quality="720p"]');
  await page.click('[data-testid=download-start]');
  await page.waitForSelector('[data-testid=download-dialog]', { state: 'detached' });
  const req = await page.evaluate(() => window.__calls.find((c) => c.name === 'EnqueueDownload').args[0]);
  assert.equal(req.url, 'https://youtu.be/abcDEF12345');
  assert.equal(req.quality, '720p');
  assert.equal(req.skipBuiltInSubs, false);
  assert.equal(req.autoTranscribe, false, 'no speech model is listed');
  assert.equal(req.force, false);
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('lumaread.desktop.downloadPrefs.v1')));
  assert.equal(stored.quality, '720p');
  assert.deepEqual(l.errors, []);
  await l.close();
});

test('context menu renames a video; a blank title cannot be saved; words of other videos are offered for download', async (browser, base) => {
  const vocab = [
    { normalizedWord: 'one', word: 'one', status: 'saved', meanings: [], lookupCount: 1, firstSeenAt: 1, lastSeenAt: 1, savedAt: 5, videoUrl: 'https://youtu.be/abcDEF12345', videoTitle: 'Talk' },
    { normalizedWord: 'two', word: 'two', status: 'saved', meanings: [], lookupCount: 1, firstSeenAt: 1, lastSeenAt: 1, savedAt: 6, videoUrl: 'https://www.youtube.com/watch?v=abcDEF12345' },
    { normalizedWord: 'three', word: 'three', status: 'saved', meanings: [], lookupCount: 1, firstSeenAt: 1, lastSeenAt: 1, videoUrl: 'https://example.org/talks/1' },
  ];
  const l = await openLibrary(browser, base, { vocabulary: JSON.stringify(vocab) });
  const { page } = l;
  await page.click('[data-testid=video-card]', { button: 'right' });
  await page.waitForSelector('[data-testid=video-menu]');
  await page.click('[data-testid=video-menu] button:has-text("Rename")');
  await page.waitForSelector('[data-testid=rename-dialog]');
  await page.fill('[data-testid=rename-dialog] input', '   ');
  assert.ok(await page.isDisabled('[data-testid=rename-dialog] button[type=submit]'));
  await page.fill('[data-testid=rename-dialog] input', '  New title ');
  await page.click('[data-testid=rename-dialog] button[type=submit]');
  await page.waitForSelector('[data-testid=rename-dialog]', { state: 'detached' });
  assert.match(await page.textContent('[data-testid=video-card]'), /New title/);
  const call = await page.evaluate(() => window.__calls.find((c) => c.name === 'RenameVideo'));
  assert.deepEqual(call.args, [VIDEO_ID, 'New title']);
  // one card for the two URL forms of one video; the downloaded video's word is left out
  await page.waitForSelector('[data-testid=vocab-video-card]');
  const cards = await page.$$eval('[data-testid=vocab-video-card]', (els) => els.map((e) => e.textContent));
  assert.equal(cards.length, 1);
  assert.match(cards[0], /2 words.*Talk/);
  await page.click('[data-testid=vocab-video-card]');
  await page.waitForSelector('[data-testid=download-dialog]');
  assert.match(await page.textContent('.download-url'), /watch\?v=abcDEF12345/);
  assert.deepEqual(l.errors, []);
  await l.close();
});

test('cards show comprehension from the keys the page classes; Watch next and the comprehension order', async (browser, base) => {
  const entry = (normalizedWord, status, over = {}) => ({ normalizedWord, word: normalizedWord, status, meanings: [], lookupCount: 1, firstSeenAt: 1, lastSeenAt: 1, ...over });
  const vocabulary = JSON.stringify([entry('cat', 'known'), entry('run', 'saved', { savedAt: 1, nextReviewAt: 1 })]);
  const fig = (videoId, knownTokens, unknownWords, iPlusOneLines, dueWords) => ({ videoId, tokens: 10, knownTokens, unknownWords, iPlusOneLines, dueWords });
  const l = await openLibrary(browser, base, {
    videos: [videoRecord({ createdAt: 2 }), videoRecord({ videoId: 'otherVid123', title: 'Other', createdAt: 1 })],
    vocabulary,
    libraryWordKeys: ['the', 'cat', 'running', 'mat'],
    libraryFigures: [fig(VIDEO_ID, 6, 3, 2, 1), fig('otherVid123', 9, 1, 1, 0)],
  }, { [`lumaread.desktop.subtitleTrack.v1:${VIDEO_ID}`]: 'video.en.srt' });
  const { page } = l;
  await page.waitForSelector('[data-testid=watch-next] [data-testid=video-figures]');
  // "running" counts as due through its dictionary form "run"; "cat" is known.
  // (a first count may run before the vocabulary has loaded)
  const lastCall = () => window.__calls.filter((c) => c.name === 'GetLibraryComprehension').at(-1)?.args;
  await page.waitForFunction(`(${lastCall})()?.[0].length > 0`);
  const call = await page.evaluate(lastCall);
  assert.deepEqual(call, [['cat'], ['running'], { [VIDEO_ID]: 'video.en.srt' }]);
  const next = await page.$$eval('[data-testid=watch-next] [data-testid=video-card]', (els) => els.map((e) => e.dataset.videoId));
  assert.deepEqual(next, [VIDEO_ID]);
  const grid = '[data-testid=video-grid] [data-testid=video-card]';
  assert.equal(await page.textContent(`${grid}[data-video-id=${VIDEO_ID}] [data-testid=video-figures]`), 'Known 60% · 3 unknown words · 2 i+1 lines');
  assert.deepEqual(await page.$$eval(grid, (els) => els.map((e) => e.dataset.videoId)), [VIDEO_ID, 'otherVid123']);
  await page.selectOption('[data-testid=video-sort] label select', 'known');
  await page.waitForFunction((sel) => document.querySelector(sel)?.dataset.videoId === 'otherVid123', grid);
  assert.deepEqual(l.errors, []);
  await l.close();
});

test('a library of 3,000 videos draws a screenful of cards; scrolling brings the rest in order', async (browser, base) => {
  const videos = Array.from({ length: 3000 }, (_, i) =>
    videoRecord({ videoId: `vid_${String(i).padStart(12, '0')}`, title: `Video ${i}`, createdAt: 1_700_000_000_000 - i * 1000 }),
  );
  const l = await openLibrary(browser, base, { videos });
  const { page } = l;
  await page.waitForSelector('[data-testid=video-card][data-video-id=vid_000000000000]');
  const drawn = await page.$$eval('[data-testid=video-card]', (els) => els.length);
  assert.ok(drawn > 0 && drawn < 200, `drawn ${drawn} cards`);
  // The grid keeps the whole library's height, so the scroll bar tells the library's length.
  const height = await page.$eval('[data-testid=video-grid]', (el) => el.getBoundingClientRect().height);
  assert.ok(height > 3000 / 8 * 150, `grid ${height}px tall`);
  // Scrolled to the end: the newest-first order ends with the oldest video, and rows stay whole.
  const toEnd = () =>
    page.$eval('[data-testid=video-grid]', (el) => {
      let p = el.parentElement;
      while (p && !/(auto|scroll)/.test(getComputedStyle(p).overflowY)) p = p.parentElement;
      const scroller = p ?? document.scrollingElement;
      scroller.scrollTop = scroller.scrollHeight;
    });
  for (let i = 0; i < 20 && !(await page.$('[data-testid=video-card][data-video-id=vid_000000002999]')); i++) {
    await toEnd();
    await page.waitForTimeout(50);
  }
  await page.waitForSelector('[data-testid=video-card][data-video-id=vid_000000002999]');
  const ids = await page.$$eval('[data-testid=video-card]', (els) => els.map((e) => e.getAttribute('data-video-id')));
  const nums = ids.map((id) => Number(id.slice(4)));
  assert.deepEqual(nums, nums.map((_, i) => nums[0] + i), 'a contiguous run of the sorted list');
  assert.ok(ids.length < 200, `drawn ${ids.length} cards at the end`);
  await l.close();
});

test('a large library paints its first screenful from one page, then takes the whole list in the same order', async (browser, base) => {
  const videos = Array.from({ length: 3000 }, (_, i) =>
    videoRecord({ videoId: `vid_${String(i).padStart(12, '0')}`, title: `Video ${i}`, createdAt: 1_700_000_000_000 - i * 1000 }),
  );
  // Stored oldest first: only the page's order puts the newest first.
  videos.reverse();
  const l = await openLibrary(browser, base, { videos, pagedVideos: true, holdList: true, textReplies: true });
  const { page } = l;
  const drawnIds = () => page.$$eval('[data-testid=video-card]', (els) => els.map((e) => e.getAttribute('data-video-id')));
  await page.waitForSelector('[data-testid=video-card][data-video-id=vid_000000000000]');
  await page.waitForFunction(() => window.__releaseList);
  const first = await drawnIds();
  assert.deepEqual(first, first.map((_, i) => `vid_${String(i).padStart(12, '0')}`), 'newest first from the page');
  const gridHeight = () => page.$eval('[data-testid=video-grid]', (el) => el.getBoundingClientRect().height);
  const partHeight = await gridHeight();
  assert.ok(partHeight > 3000 / 8 * 150, `the grid stands for the whole library while it waits: ${partHeight}px`);
  const calls = await page.evaluate(() => window.__calls.filter((c) => /^ListVideos/.test(c.name)).map((c) => [c.name, c.args]));
  assert.deepEqual(calls, [['ListVideosPage', [0, 120, 'recent', 'desc']], ['ListVideos', []]], 'the whole list after the first paint');
  await page.evaluate(() => window.__releaseList());
  await page.waitForFunction(() => document.querySelectorAll('[data-testid=video-card]').length > 0 && window.__calls.some((c) => c.name === 'GetLibraryWordKeys'));
  assert.deepEqual(await drawnIds(), first, 'the same cards once the whole list is in');
  assert.equal(await gridHeight(), partHeight);
  await l.close();
});

test('words from 1,000 other videos draw a screenful of cards to download; scrolling brings the last', async (browser, base) => {
  const vocab = Array.from({ length: 1000 }, (_, i) => ({
    normalizedWord: `w${i}`, word: `w${i}`, status: 'saved', meanings: [], lookupCount: 1, firstSeenAt: 1, lastSeenAt: 1, savedAt: 10_000 - i,
    videoUrl: `https://example.org/talks/${i}`, videoTitle: `Talk ${i}`,
  }));
  const l = await openLibrary(browser, base, { vocabulary: JSON.stringify(vocab) });
  const { page } = l;
  await page.waitForSelector('[data-testid=vocab-video-card]');
  const titles = () => page.$$eval('[data-testid=vocab-video-card] .card-title', (els) => els.map((e) => e.textContent));
  const first = await titles();
  assert.ok(first.length > 0 && first.length < 200, `drawn ${first.length} cards`);
  const height = await page.$eval('[data-testid=vocab-videos] .card-grid', (el) => el.getBoundingClientRect().height);
  assert.ok(height > (1000 / 8) * 150, `grid ${height}px tall`);
  for (let i = 0; i < 20 && (await titles()).includes(first[0]); i++) {
    await page.$eval('[data-testid=vocab-videos]', (el) => {
      let p = el.parentElement;
      while (p && !/(auto|scroll)/.test(getComputedStyle(p).overflowY)) p = p.parentElement;
      (p ?? document.scrollingElement).scrollTop = 1e9;
    });
    await page.waitForTimeout(50);
  }
  const last = await titles();
  assert.ok(last.length < 200 && !last.includes(first[0]), `drawn at the end: ${last.length}, first card still drawn: ${last.includes(first[0])}`);
  assert.equal(new Set([...first, ...last]).size, first.length + last.length);
  assert.deepEqual(l.errors, []);
  await l.close();
});

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const { launchBrowser, startServer } = await import('./harness.mjs');
  const server = await startServer();
  const browser = await launchBrowser();
  let failed = 0;
  for (const { name, fn } of tests) {
    if (process.argv[2] && !name.includes(process.argv[2])) continue;
    try {
      await fn(browser, server.url);
      console.log(`ok - ${name}`);
    } catch (e) {
      failed++;
      console.log(`not ok - ${name}\n  ${String(e?.stack ?? e).split('\n').slice(0, 6).join('\n  ')}`);
    }
  }
  await browser.close();
  await server.close();
  process.exit(failed ? 1 : 0);
}
