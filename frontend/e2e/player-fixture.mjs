// Fixtures of the library and player end-to-end tests: a generated test video with subtitles and
// word timings, a loopback stand-in for the bridge's media, cover, subtitle and event routes, and
// a fake native side (bound calls, window operations, native events) installed into the page.
import { execFile, spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { createServer } from 'node:http';
import { copyFile, mkdir, mkdtemp, readFile, rm, stat, writeFile } from 'node:fs/promises';
import { createReadStream, existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);

export const VIDEO_ID = 'vid_0123456789ab';
export const DURATION = 12;

export const SRT = `1
00:00:00,200 --> 00:00:02,000
Hello from New York!

2
00:00:02,300 --> 00:00:04,400
Rock'n'roll is well-known.

3
00:00:04,700 --> 00:00:07,000
Don’t stop the music now.

4
00:00:07,300 --> 00:00:11,500
Every good story ends.
`;

export const SRT_ZH = `1
00:00:00,200 --> 00:00:02,000
来自纽约的问候！
`;

// One word-timing cue per subtitle cue; "New York" is a single timed entry of two words.
export const WORDS = [
  { s: 200, e: 2000, w: [{ t: ' Hello', s: 200, e: 700 }, { t: ' from', s: 700, e: 1000 }, { t: ' New York!', s: 1000, e: 2000 }] },
  { s: 2300, e: 4400, w: [{ t: " Rock'n'roll", s: 2300, e: 3200 }, { t: ' is', s: 3200, e: 3500 }, { t: ' well-known.', s: 3500, e: 4400 }] },
  { s: 4700, e: 7000, w: [{ t: ' Don’t', s: 4700, e: 5200 }, { t: ' stop', s: 5200, e: 5800 }, { t: ' the', s: 5800, e: 6100 }, { t: ' music', s: 6100, e: 6600 }, { t: ' now.', s: 6600, e: 7000 }] },
  { s: 7300, e: 11500, w: [{ t: ' Every', s: 7300, e: 8300 }, { t: ' good', s: 8300, e: 9300 }, { t: ' story', s: 9300, e: 10300 }, { t: ' ends.', s: 10300, e: 11500 }] },
];

// Word timings kept from a site's automatic captions for "video.en.srt": in the last line every
// word but "ends." is said at once, so its highlight differs from a length-weighted estimate.
export const SITE_WORDS = [
  { s: 200, e: 2000, w: [{ t: 'Hi', s: 200, e: 700 }, { t: 'from', s: 700, e: 1000 }, { t: 'New', s: 1000, e: 1500 }, { t: 'York!', s: 1500, e: 2000 }] },
  { s: 7300, e: 11500, w: [{ t: 'Every', s: 7300, e: 7400 }, { t: 'good', s: 7400, e: 7500 }, { t: 'story', s: 7500, e: 7600 }, { t: 'ends.', s: 7600, e: 11500 }] },
];

let mediaDir = null;

/** Generates (once per process) a 12 s H.264/AAC MP4 with a running clock and a cover picture. */
export async function generateMedia() {
  if (mediaDir) return mediaDir;
  const dir = await mkdtemp(path.join(os.tmpdir(), 'lumaread-e2e-media-'));
  // testsrc draws a running seconds counter into the picture.
  await run('ffmpeg', [
    '-v', 'error', '-y',
    '-f', 'lavfi', '-i', `testsrc=size=640x360:rate=25:duration=${DURATION}`,
    '-f', 'lavfi', '-i', `sine=frequency=440:duration=${DURATION}`,
    '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', '-movflags', '+faststart',
    path.join(dir, 'video.mp4'),
  ]);
  await run('ffmpeg', ['-v', 'error', '-y', '-ss', '1', '-i', path.join(dir, 'video.mp4'), '-frames:v', '1', path.join(dir, 'cover.jpg')]);
  await writeFile(path.join(dir, 'video.en.whisper.srt'), SRT);
  await writeFile(path.join(dir, 'video.en.srt'), SRT.replace('Hello', 'Hi'));
  await writeFile(path.join(dir, 'video.zh-Hans.srt'), SRT_ZH);
  await writeFile(path.join(dir, 'video.en.whisper.words.json'), JSON.stringify(WORDS));
  await writeFile(path.join(dir, 'video.en.words.json'), JSON.stringify(SITE_WORDS));
  mediaDir = dir;
  return dir;
}

export function videoRecord(over = {}) {
  return {
    videoId: VIDEO_ID,
    sourceUrl: 'https://example.org/talks/1',
    title: 'Generated clock',
    channel: 'Test channel',
    durationSec: DURATION,
    thumbnailUrl: '',
    coverPath: '/library/cover.jpg',
    folderPath: '/library',
    mediaPath: '/library/video.mp4',
    mediaSize: 100000,
    videoCodec: 'h264',
    audioCodec: 'aac',
    subtitles: [
      { language: 'en', fileName: 'video.en.srt', path: '', format: 'srt' },
      { language: 'en', fileName: 'video.en.whisper.srt', path: '', format: 'srt' },
      { language: 'zh-Hans', fileName: 'video.zh-Hans.srt', path: '', format: 'srt' },
    ],
    createdAt: 1_700_000_000_000,
    updatedAt: 1_700_000_000_000,
    ...over,
  };
}

/**
 * A loopback stand-in for the bridge routes the page uses, with byte ranges on media. `emit`
 * sends an event to every client of "/v1/events".
 */
export async function startBridge(dir) {
  const clients = new Set();
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    res.setHeader('Access-Control-Allow-Origin', '*');
    const parts = url.pathname.split('/').filter(Boolean); // v1, route, id
    try {
      if (parts[1] === 'events') {
        res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache', Connection: 'keep-alive' });
        res.write(': connected\n\n');
        clients.add(res);
        req.on('close', () => clients.delete(res));
        return;
      }
      if (parts[2] !== VIDEO_ID) {
        res.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' }).end('video not found\n');
        return;
      }
      if (parts[1] === 'media' || parts[1] === 'cover') {
        const file = path.join(dir, parts[1] === 'media' ? 'video.mp4' : 'cover.jpg');
        const size = (await stat(file)).size;
        const type = parts[1] === 'media' ? 'video/mp4' : 'image/jpeg';
        const m = /bytes=(\d*)-(\d*)/.exec(req.headers.range ?? '');
        if (m) {
          const start = m[1] ? Number(m[1]) : size - Number(m[2]);
          const end = m[1] && m[2] ? Math.min(Number(m[2]), size - 1) : size - 1;
          res.writeHead(206, { 'Content-Type': type, 'Accept-Ranges': 'bytes', 'Content-Range': `bytes ${start}-${end}/${size}`, 'Content-Length': end - start + 1 });
          createReadStream(file, { start, end }).pipe(res);
        } else {
          res.writeHead(200, { 'Content-Type': type, 'Accept-Ranges': 'bytes', 'Content-Length': size });
          createReadStream(file).pipe(res);
        }
        return;
      }
      if (parts[1] === 'subtitles') {
        const format = (url.searchParams.get('format') ?? '').trim().toLowerCase();
        if (format === 'words') {
          // As the bridge: the word timings beside the named track, else the recogniser's.
          const track = url.searchParams.get('file');
          if (track && !/^video\.[\w.-]+\.srt$/.test(track)) throw new Error('bad file');
          const words = track ? track.replace(/\.srt$/, '.words.json') : 'video.en.whisper.words.json';
          const body = await readFile(path.join(dir, words));
          res.writeHead(200, { 'Content-Type': 'application/json; charset=utf-8', 'Cache-Control': 'no-cache' });
          res.end(body);
          return;
        }
        const file = url.searchParams.get('file') || `video.${url.searchParams.get('lang') || 'en'}.srt`;
        if (!/^video\.[\w.-]+\.srt$/.test(file)) throw new Error('bad file');
        res.writeHead(200, { 'Content-Type': 'text/plain; charset=utf-8', 'Cache-Control': 'no-cache' });
        res.end(await readFile(path.join(dir, file)));
        return;
      }
      res.writeHead(404).end();
    } catch {
      res.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' }).end('subtitle file not found\n');
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const url = `http://127.0.0.1:${server.address().port}`;
  return {
    url,
    emit(type, payload) {
      const data = JSON.stringify({ type, payload, timestamp: Date.now() });
      for (const c of clients) c.write(`event: ${type}\ndata: ${data}\n\n`);
    },
    close: () => {
      for (const c of clients) c.end();
      return new Promise((r) => server.close(r));
    },
  };
}

/** LUMAREAD_HARNESS, else the harness of the `make test` build when it exists; "none" turns it off. */
export function harnessBinary() {
  const env = process.env.LUMAREAD_HARNESS;
  if (env === 'none') return null;
  if (env) return env;
  const built = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../build/test/tests/harness/lumaread-harness');
  return existsSync(built) ? built : null;
}

/**
 * The real native core without windows (tests/harness), when there is a harness binary:
 * a library folder prepared in a temporary folder with the generated video, picked up by the
 * core's reconciliation at start; `over` changes the stored record (its subtitle list, say);
 * `prepare(dataDir)` lays out the application's data folder (tools, models) before the start.
 * Returns null when the variable is not set.
 */
/** FNV-1a of a method's name: the id a page call carries. */
export const methodId = (name) => {
  let h = 2166136261;
  for (const b of new TextEncoder().encode(name)) h = Math.imul(h ^ b, 16777619) >>> 0;
  return h;
};

/** A desktop-service call made beside the page (as another window would), through the harness. */
export async function harnessCall(harness, method, args = []) {
  const res = await fetch(harness.callUrl, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Harness-Token': harness.token },
    body: JSON.stringify({ method: methodId('main.DesktopService.' + method), args }),
  });
  const reply = await res.json();
  if (reply.error !== undefined) throw new Error(reply.error);
  return reply.result ?? null;
}

export async function startHarness(dir, over = {}, prepare = null) {
  const bin = harnessBinary();
  if (!bin) return null;
  const root = await mkdtemp(path.join(os.tmpdir(), 'lumaread-e2e-harness-'));
  const lib = path.join(root, 'library');
  const folder = path.join(lib, `Generated clock [${VIDEO_ID}]`);
  await mkdir(folder, { recursive: true });
  const files = ['video.mp4', 'cover.jpg', 'video.en.srt', 'video.en.whisper.srt', 'video.zh-Hans.srt', 'video.en.whisper.words.json', 'video.en.words.json'];
  for (const f of files) await copyFile(path.join(dir, f), path.join(folder, f));
  const rec = videoRecord({ ...over, folderPath: folder, mediaPath: path.join(folder, 'video.mp4'), coverPath: path.join(folder, 'cover.jpg') });
  rec.subtitles = rec.subtitles.map((t) => ({ ...t, path: path.join(folder, t.fileName) }));
  await writeFile(path.join(folder, 'item.json'), JSON.stringify(rec, null, 2));
  if (prepare) await prepare(path.join(root, 'data'));
  const child = spawn(bin, [path.join(root, 'data'), lib], { stdio: ['pipe', 'pipe', 'inherit'] });
  const first = await new Promise((resolve, reject) => {
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`harness exited with ${code}`)));
    createInterface({ input: child.stdout }).once('line', (l) => resolve(JSON.parse(l)));
  });
  return {
    ...first,
    close: async () => {
      child.stdin.end();
      await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
      await rm(root, { recursive: true, force: true });
    },
  };
}

/**
 * Installed into the page before it loads: answers the desktop service from `db`, records
 * every call and window operation, and forwards the bridge's event stream as native events, as
 * the shell's event pump does.
 */
export function fakeNative({ bridgeUrl, db, harness }) {
  const fnv = (s) => {
    let h = 2166136261;
    for (const b of new TextEncoder().encode(s)) h = Math.imul(h ^ b, 16777619) >>> 0;
    return h;
  };
  const methods = [
    'GetRuntimeInfo', 'GetVideo', 'ListVideos', 'ListTasks', 'GetVocabulary', 'SaveVocabulary', 'GetToolchainStatus', 'GetASRStatus',
    'GetAppUpdateState', 'GetAuthSession', 'ListAIProviders', 'HasUsableAIProvider', 'EnqueueDownload', 'OpenPlayerWindow', 'SetPlayerAspectRatio', 'CancelDownload',
    'DeleteTask', 'RenameVideo', 'DeleteVideo', 'SyncDictionaryPackage', 'TranscribeVideo', 'ImportVideoSubtitle',
    'DownloadASRModel', 'SetActiveASRModel', 'TranscribeVideoWithOptions', 'GetLibraryWordKeys', 'GetLibraryComprehension',
    'RequestEmailCode', 'VerifyEmailCode', 'TranscribeRecording', 'FindWordInLibrary', 'GetTranscriptionPartial', 'ListVideosPage',
  ];
  const names = {};
  for (const n of methods) names[fnv('main.DesktopService.' + n)] = n;
  // A language already chosen: the first-run dialog stays away from tests of other screens.
  if (!db.firstRun && !localStorage.getItem('lumaread.desktop.userLanguageProfile.v1')) localStorage.setItem('lumaread.desktop.userLanguageProfile.v1', JSON.stringify({ nativeLanguage: 'en', learningLanguage: 'en', updatedAt: 1, explicit: true }));
  window.__db = db;
  window.__calls = [];
  window.__windowOps = [];
  const answer = (name, args) => {
    switch (name) {
      case 'GetRuntimeInfo':
        return { version: '0.1.1', platform: 'linux/amd64', bridgeUrl, bridgePort: 0, bridgeToken: '', libraryDir: '/library', managedBinDir: '/bin' };
      case 'GetVideo':
        return db.videos.find((v) => v.videoId === args[0]) ?? null;
      case 'ListVideos':
        return db.videos;
      case 'ListVideosPage': {
        // Only when the test says so (newest added first), as a shell without the method otherwise.
        if (!db.pagedVideos) return null;
        const added = (v) => v.createdAt || v.updatedAt || 0;
        const sorted = [...db.videos].sort((a, b) => added(b) - added(a));
        return { total: sorted.length, videos: sorted.slice(args[0], args[0] + args[1]) };
      }
      case 'ListTasks':
        return db.tasks;
      case 'GetVocabulary':
        return db.vocabulary;
      case 'SaveVocabulary':
        db.vocabulary = args[0];
        return null;
      case 'GetToolchainStatus':
        return { ready: true };
      case 'GetASRStatus':
        return db.asr ?? { activeModel: '', models: [] };
      case 'GetAppUpdateState':
        return { revision: 0, stage: 'idle', currentVersion: '0.1.1', canAutoInstall: false, autoCheck: true };
      case 'ListAIProviders':
        return [];
      case 'HasUsableAIProvider':
        return false;
      case 'EnqueueDownload':
        return { task: { id: 't-new', status: 'queued' }, alreadyReady: false, reusedExisting: false };
      case 'GetLibraryWordKeys':
        return db.libraryWordKeys ?? [];
      case 'GetLibraryComprehension':
        return db.libraryFigures ?? [];
      case 'ImportVideoSubtitle':
        return db.importedVideo ?? null;
      case 'GetTranscriptionPartial':
        return db.partial ?? null;
      case 'RequestEmailCode':
        return { challengeId: 'ch-1', expiresIn: 600, resendAfter: 60 };
      case 'VerifyEmailCode':
        return args[2] === '123456' ? { sessionToken: 'tok', expiresAt: Date.now() + 86_400_000, user: { id: 'u1', email: args[0], displayName: 'Ann Keys' } } : null;
      case 'RenameVideo': {
        const v = db.videos.find((x) => x.videoId === args[0]);
        if (v) v.title = args[1];
        return v;
      }
      default:
        return null;
    }
  };
  // The stored vocabulary, read from the native side without counting as a page call.
  window.__readVocabulary = async () => {
    if (!harness) return JSON.parse(db.vocabulary || '[]');
    const res = await fetch(harness.callUrl, { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Harness-Token': harness.token }, body: JSON.stringify({ method: fnv('main.DesktopService.GetVocabulary'), args: [] }) });
    return JSON.parse((await res.json()).result || '[]');
  };
  window.webkit = {
    messageHandlers: {
      lumaread: {
        postMessage: async ({ method, args, reply }) => {
          const name = names[method] ?? String(method);
          window.__calls.push({ name, args });
          // db.holdList: the whole list waits until the test calls window.__releaseList().
          if (name === 'ListVideos' && db.holdList) {
            window.__held ??= new Promise((resolve) => (window.__releaseList = resolve));
            await window.__held;
          }
          if (harness) {
            const res = await fetch(harness.callUrl, { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Harness-Token': harness.token }, body: JSON.stringify({ method, args }) });
            const reply = await res.json();
            if (reply.error !== undefined) throw new Error(reply.error);
            return reply.result ?? null;
          }
          // A call the test wants to fail: db.errors maps its name to the native error text.
          if (db.errors?.[name]) throw new Error(db.errors[name]);
          // Replies cross the transport as JSON: the page never shares objects with the native side.
          // db.textReplies: as the shell answers a call that asks for JSON text.
          if (db.textReplies && reply === 'text') return { $json: JSON.stringify(answer(name, args) ?? null) };
          return JSON.parse(JSON.stringify(answer(name, args) ?? null));
        },
      },
      lumaread_window: {
        postMessage: async (m) => {
          window.__windowOps.push(m);
          if (m.op === 'getSize') return { width: window.innerWidth, height: window.innerHeight };
          if (m.op === 'isFullscreen') return false;
          return null;
        },
      },
    },
  };
  const es = new EventSource(bridgeUrl + '/v1/events');
  es.onmessage = null;
  const forward = (e) => window.dispatchEvent(new CustomEvent('lumaread:native', { detail: { name: 'desktop:event', data: JSON.parse(e.data) } }));
  // Every event type, as the shell's event pump hands every event to both windows.
  const types = [
    'task.updated', 'task.deleted', 'video.ready', 'video.updated', 'video.deleted', 'toolchain.updated', 'toolchain.progress',
    'asr.updated', 'asr.model.download', 'asr.progress', 'asr.transcribe', 'vocabulary.updated', 'vocabulary.synced',
    'dictionary.updated', 'library.updated', 'app.navigate', 'app.open_video', 'app.update', 'ai.explain.progress',
  ];
  for (const type of types) es.addEventListener(type, forward);
}

/** The interface language, dictionary mode and playback the player specs start from. */
export const PLAYER_STORAGE = {
  'lumaread.desktop.language.v1': 'en',
  'lumaread.desktop.dictMode.v1': 'en',
  'lumaread.desktop.playbackSettings.v1': JSON.stringify({ autoPlay: false }),
};

/**
 * The player window on the generated video, against the real core when it is built
 * (LUMAREAD_HARNESS), else the bridge stand-in; resolves once the video has its metadata.
 * `record` overrides the video record, `db` the stand-in's data, `storage` the seeded settings.
 */
export async function openPlayerWindow(browser, base, { record = {}, db = {}, storage = {}, init, viewport, prepareData = null } = {}) {
  const media = await generateMedia();
  const harness = await startHarness(media, record, prepareData);
  const bridge = harness ? { url: harness.bridgeUrl, close: harness.close } : await startBridge(media);
  const data = { videos: [videoRecord(record)], tasks: [], vocabulary: '[]', ...db };
  const { page, errors, close } = await openWithNative(browser, `${base}?view=player&videoId=${VIDEO_ID}`, data, bridge.url, {
    storage: { ...PLAYER_STORAGE, ...storage },
    harness,
    init,
    viewport,
  });
  await page.waitForSelector('[data-testid=player-video]');
  await page.waitForFunction(() => document.querySelector('video')?.readyState >= 1, null, { timeout: 15000 });
  return {
    page,
    errors,
    harness,
    close: async () => {
      await close();
      await bridge.close();
    },
  };
}

/** A browser context with the fake native side and collected page errors. */
export async function openWithNative(browser, url, db, bridgeUrl, opts = {}) {
  const context = await browser.newContext({ locale: opts.locale ?? 'en-US', viewport: opts.viewport ?? { width: 1280, height: 800 } });
  await context.addInitScript(fakeNative, { bridgeUrl, db, harness: opts.harness ?? null });
  if (opts.init) await context.addInitScript(opts.init);
  if (opts.storage) {
    await context.addInitScript((s) => {
      if (sessionStorage.getItem('__seeded')) return;
      sessionStorage.setItem('__seeded', '1');
      for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v);
    }, opts.storage);
  }
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(url);
  return { page, errors, close: () => context.close() };
}
