// Fixtures of the extension tests: a loopback site with a video page, the real native core
// (tests/harness) with its bridge, and a stand-in port that starts forwarding to the bridge
// later (the app "starting" after the deep link).
import { execFile, spawn } from 'node:child_process';
import { createServer as createHttpServer } from 'node:http';
import { createServer as createTcpServer, connect } from 'node:net';
import { existsSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { copyFile, mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repo = path.resolve(here, '..', '..');

const VTT = 'WEBVTT\n\n00:00:00.000 --> 00:00:01.000\nHello there\n\n00:00:01.000 --> 00:00:02.000\nSecond line\n';

/** A two-second H.264/AAC clip and a poster, made with the real ffmpeg. */
async function makeMedia(dir) {
  const run = promisify(execFile);
  const clip = path.join(dir, 'clip.mp4');
  await run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=160x120:rate=15', '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=48000',
    '-t', '2', '-shortest', '-c:v', 'libx264', '-profile:v', 'baseline', '-pix_fmt', 'yuv420p', '-c:a', 'aac', clip]);
  const poster = path.join(dir, 'poster.jpg');
  await run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=160x120', '-frames:v', '1', poster]);
  return { clip: await readFile(clip), poster: await readFile(poster) };
}

/**
 * The site: /watch/clip.html plays the clip with English and Japanese tracks and carries Open
 * Graph and author metadata; /watch/plain.html has only a <title>; /links.html links to both.
 */
export async function startSite() {
  const work = await mkdtemp(path.join(os.tmpdir(), 'lumaread-ext-site-'));
  const media = await makeMedia(work);
  const video = (title, head = '') => `<!doctype html><html><head><title>${title}</title>${head}</head><body>
<video controls poster="/media/poster.jpg"><source src="/media/clip.mp4" type="video/mp4">
<track kind="subtitles" srclang="en" src="/subs/en.vtt"><track kind="subtitles" srclang="ja" src="/subs/ja.vtt"></video></body></html>`;
  const pages = {
    '/watch/clip.html': video('Tab title of the clip', `
<meta property="og:title" content="  Ocean   Clip  ">
<meta property="og:image" content="/media/poster.jpg">
<meta name="author" content="Test Channel">`),
    '/watch/plain.html': video('Plain clip page'),
    '/watch/second.html': video('Second clip', '<meta property="og:title" content="Second Clip"><meta property="og:site_name" content="Clip Site">'),
    '/links.html': '<!doctype html><title>Links</title><a id="plain" href="/watch/plain.html">plain</a>',
  };
  const server = createHttpServer((req, res) => {
    const p = new URL(req.url, 'http://x').pathname;
    if (pages[p]) return res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' }).end(pages[p]);
    if (p === '/media/clip.mp4') return res.writeHead(200, { 'Content-Type': 'video/mp4' }).end(media.clip);
    if (p === '/media/poster.jpg') return res.writeHead(200, { 'Content-Type': 'image/jpeg' }).end(media.poster);
    if (p === '/subs/en.vtt') return res.writeHead(200, { 'Content-Type': 'text/vtt' }).end(VTT);
    if (p === '/subs/ja.vtt') return res.writeHead(200, { 'Content-Type': 'text/vtt' }).end('WEBVTT\n\n00:00:00.000 --> 00:00:01.000\nこんにちは\n');
    res.writeHead(404).end();
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    base,
    close: async () => {
      server.closeAllConnections?.();
      await new Promise((r) => server.close(r));
      await rm(work, { recursive: true, force: true });
    },
  };
}

/** LUMAREAD_HARNESS, else the harness of the `make test` build; null when there is none. */
export function harnessBinary() {
  const env = process.env.LUMAREAD_HARNESS;
  if (env === 'none') return null;
  if (env) return env;
  const built = path.join(repo, 'build/test/tests/harness/lumaread-harness');
  return existsSync(built) ? built : null;
}

/**
 * The tool download sources on loopback, laid out like the real ones, serving Debian's own yt-dlp,
 * ffmpeg and ffprobe: the core installs them before its first download.
 */
async function startToolServer() {
  const work = await mkdtemp(path.join(os.tmpdir(), 'lumaread-ext-tools-'));
  const archiveName = 'ffmpeg-master-latest-linux64-gpl.tar.xz';
  const top = path.join(work, 'ffmpeg-master-latest-linux64-gpl');
  await mkdir(path.join(top, 'bin'), { recursive: true });
  await copyFile('/usr/bin/ffmpeg', path.join(top, 'bin', 'ffmpeg'));
  await copyFile('/usr/bin/ffprobe', path.join(top, 'bin', 'ffprobe'));
  await writeFile(path.join(top, 'LICENSE.txt'), 'GPL');
  await promisify(execFile)('tar', ['-C', work, '-cJf', path.join(work, archiveName), path.basename(top)]);
  const ytdlp = await readFile('/usr/bin/yt-dlp');
  const archive = await readFile(path.join(work, archiveName));
  const sha256 = (b) => createHash('sha256').update(b).digest('hex');
  const ytDir = '/yt-dlp/yt-dlp/releases/latest/download/';
  const ffDir = '/BtbN/FFmpeg-Builds/releases/download/latest/';
  const files = {
    [ytDir + 'yt-dlp_linux']: ytdlp,
    [ytDir + 'SHA2-256SUMS']: `${sha256(ytdlp)}  yt-dlp_linux\n`,
    [ffDir + archiveName]: archive,
    [ffDir + 'checksums.sha256']: `${sha256(archive)}  ${archiveName}\n`,
  };
  const server = createHttpServer((req, res) => {
    const body = files[new URL(req.url, 'http://x').pathname];
    if (body === undefined) return res.writeHead(404).end();
    res.writeHead(200, { 'Content-Type': 'application/octet-stream' }).end(body);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    close: async () => {
      await new Promise((r) => server.close(r));
      await rm(work, { recursive: true, force: true });
    },
  };
}

/** The real native core with an empty library; its bridge listens on a port the system picks. */
export async function startHarness() {
  const bin = harnessBinary();
  if (!bin) return null;
  const tools = await startToolServer();
  const root = await mkdtemp(path.join(os.tmpdir(), 'lumaread-ext-core-'));
  const child = spawn(bin, [path.join(root, 'data'), path.join(root, 'library'), `--tool-base=${tools.url}`], { stdio: ['pipe', 'pipe', 'inherit'] });
  const info = await new Promise((resolve, reject) => {
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`harness exited with ${code}`)));
    createInterface({ input: child.stdout }).once('line', (l) => resolve(JSON.parse(l)));
  });
  const bridgeUrl = info.bridgeUrl.replace(/\/$/, '');
  const get = async (p) => (await fetch(bridgeUrl + p)).json();
  return {
    ...info,
    bridgeUrl,
    port: Number(new URL(bridgeUrl).port),
    get,
    opened: async () => (await fetch(info.callUrl.replace(/\/call$/, '/opened'))).json(),
    close: async () => {
      child.stdin.end();
      await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
      await tools.close();
      await rm(root, { recursive: true, force: true });
    },
  };
}

/** A loopback port where nothing answers until `forwardTo(port)`; then it relays to that port. */
export async function lateBridge() {
  const probe = createTcpServer();
  await new Promise((r) => probe.listen(0, '127.0.0.1', r));
  const port = probe.address().port;
  await new Promise((r) => probe.close(r));
  let relay = null;
  const sockets = new Set();
  return {
    port,
    forwardTo: async (target) => {
      relay = createTcpServer((socket) => {
        const upstream = connect(target, '127.0.0.1');
        sockets.add(socket).add(upstream);
        socket.pipe(upstream).pipe(socket);
        const end = () => (socket.destroy(), upstream.destroy());
        socket.on('error', end);
        upstream.on('error', end);
      });
      await new Promise((r) => relay.listen(port, '127.0.0.1', r));
    },
    close: () => {
      for (const s of sockets) s.destroy();
      return relay ? new Promise((r) => relay.close(r)) : Promise.resolve();
    },
  };
}
