// The General settings page against the real native core (tests/harness): a real library folder,
// the real toolchain manager installing from a loopback stand-in of the tool download sources
// (Debian's own yt-dlp, ffmpeg and ffprobe, sent slowly so that progress shows), and a scripted
// folder picker. Keeps screenshots of the page in light and dark themes. Exports `tests`.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { copyFile, mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { harnessBinary, openWithNative, videoRecord } from './player-fixture.mjs';

export const tests = [];
const test = (name, fn) => tests.push({ name, fn });

const here = path.dirname(fileURLToPath(import.meta.url));
const ARTIFACTS = process.env.E2E_ARTIFACTS || path.resolve(here, '../../build/test-artifacts');
const YTDLP_DIR = '/yt-dlp/yt-dlp/releases/latest/download/';
const FF_DIR = '/BtbN/FFmpeg-Builds/releases/download/latest/';
const FF_ARCHIVE = 'ffmpeg-master-latest-linux64-gpl.tar.xz';
const sha256 = (b) => createHash('sha256').update(b).digest('hex');

/** The download sources on loopback; bodies go out in slices so the page sees progress. */
async function startToolServer() {
  const work = await mkdtemp(path.join(os.tmpdir(), 'lumaread-e2e-tools-'));
  // Padding after the script keeps yt-dlp a real program while making its download take a while.
  const ytdlp = Buffer.concat([await readFile('/usr/bin/yt-dlp'), Buffer.from('\n#' + 'x'.repeat(600_000) + '\n')]);
  const top = path.join(work, 'ffmpeg-master-latest-linux64-gpl');
  await mkdir(path.join(top, 'bin'), { recursive: true });
  await copyFile('/usr/bin/ffmpeg', path.join(top, 'bin', 'ffmpeg'));
  await copyFile('/usr/bin/ffprobe', path.join(top, 'bin', 'ffprobe'));
  await writeFile(path.join(top, 'LICENSE.txt'), 'GPL');
  await promisify(execFile)('tar', ['-C', work, '-cJf', path.join(work, FF_ARCHIVE), 'ffmpeg-master-latest-linux64-gpl']);
  const archive = await readFile(path.join(work, FF_ARCHIVE));
  const requests = [];
  const state = { latest: '2000.01.01' };
  const slow = (res, body) => {
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': body.length });
    const step = Math.ceil(body.length / 12);
    let at = 0;
    const next = () => {
      if (at >= body.length) return res.end();
      res.write(body.subarray(at, at + step));
      at += step;
      setTimeout(next, 120);
    };
    next();
  };
  const server = createServer((req, res) => {
    const p = new URL(req.url, 'http://x').pathname;
    requests.push(p);
    if (p === '/yt-dlp/yt-dlp/releases/latest') {
      res.writeHead(302, { Location: `https://example.invalid/yt-dlp/yt-dlp/releases/tag/${state.latest}` }).end();
    } else if (p === YTDLP_DIR + 'yt-dlp_linux') slow(res, ytdlp);
    else if (p === YTDLP_DIR + 'SHA2-256SUMS') res.end(`${sha256(ytdlp)}  yt-dlp_linux\n`);
    else if (p === FF_DIR + FF_ARCHIVE) slow(res, archive);
    else if (p === FF_DIR + 'checksums.sha256') res.end(`${sha256(archive)}  ${FF_ARCHIVE}\n`);
    else res.writeHead(404).end();
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    requests,
    state,
    close: async () => {
      await new Promise((r) => server.close(r));
      await rm(work, { recursive: true, force: true });
    },
  };
}

/** A library folder holding one video folder as the core writes it. */
async function videoFolder(lib, id, title) {
  const folder = path.join(lib, `${title} [${id}]`);
  await mkdir(folder, { recursive: true });
  await writeFile(path.join(folder, 'video.mp4'), 'not really a video');
  const rec = videoRecord({ videoId: id, title, folderPath: folder, mediaPath: path.join(folder, 'video.mp4'), coverPath: '', subtitles: [] });
  await writeFile(path.join(folder, 'item.json'), JSON.stringify(rec, null, 2));
}

async function startCore(toolBase) {
  const bin = harnessBinary();
  if (!bin) return null;
  const root = await mkdtemp(path.join(os.tmpdir(), 'lumaread-e2e-general-'));
  const libA = path.join(root, 'library');
  const libB = path.join(root, 'elsewhere');
  await videoFolder(libA, 'vid_aaaaaaaaaaaa', 'First library video');
  await videoFolder(libB, 'vid_bbbbbbbbbbbb', 'Copied library video');
  const child = spawn(bin, [path.join(root, 'data'), libA, `--tool-base=${toolBase}`], { stdio: ['pipe', 'pipe', 'inherit'] });
  const info = await new Promise((resolve, reject) => {
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`harness exited with ${code}`)));
    createInterface({ input: child.stdout }).once('line', (l) => resolve(JSON.parse(l)));
  });
  const pick = (p) =>
    fetch(info.callUrl.replace(/\/call$/, '/pick-folder'), { method: 'POST', headers: { 'X-Harness-Token': info.token }, body: JSON.stringify({ path: p }) });
  return {
    ...info,
    libA,
    libB,
    pick,
    close: async () => {
      child.stdin.end();
      await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
      await rm(root, { recursive: true, force: true });
    },
  };
}

/** Watches a tool row and records every progress label and percentage it shows. */
const recordProgress = (tool) => `(() => {
  window.__progress = window.__progress || {};
  const seen = (window.__progress['${tool}'] = []);
  const look = () => {
    const bar = document.querySelector('[data-testid="tool-${tool}"] [data-testid=tool-progress]');
    if (!bar) return;
    const entry = bar.textContent + '|' + bar.dataset.percent + '|' + !!bar.querySelector('.indeterminate');
    if (seen[seen.length - 1] !== entry) seen.push(entry);
  };
  new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
})()`;

test('General page: tools install from the loopback source, updates are checked, the library folder changes and resets', async (browser, base) => {
  const tools = await startToolServer();
  const core = await startCore(tools.url);
  if (!core) {
    await tools.close();
    console.log('  (skipped: no harness binary; set LUMAREAD_HARNESS)');
    return;
  }
  const { page, errors, close } = await openWithNative(browser, base, { videos: [], tasks: [], vocabulary: '[]' }, core.bridgeUrl, {
    harness: core,
    storage: { 'lumaread.desktop.language.v1': 'en', 'lumaread.desktop.theme.v1': 'light' },
  });
  try {
    await page.waitForSelector('#boot-splash', { state: 'detached', timeout: 10000 });
    await page.click('.nav-item[data-page=general]');
    await page.waitForSelector('[data-testid=page-general]');
    const rowState = (tool) => page.getAttribute(`[data-testid="tool-${tool}"]`, 'data-state');
    await page.waitForFunction(() => document.querySelector('[data-testid="tool-yt-dlp"]')?.dataset.state === 'missing');
    assert.equal(await rowState('ffmpeg'), 'missing');
    assert.ok(await page.isVisible('[data-testid=tools-install-all]'));
    await mkdir(ARTIFACTS, { recursive: true });
    // The content scrolls inside the window: a tall window shows the whole page in one picture.
    const shoot = async (name) => {
      await page.setViewportSize({ width: 1280, height: 1700 });
      await page.screenshot({ path: path.join(ARTIFACTS, name) });
      await page.setViewportSize({ width: 1280, height: 800 });
    };
    await shoot('general-settings-light.png');

    // yt-dlp alone, from its row: the bar goes from indeterminate to percentages, then the row is ready.
    await page.evaluate(recordProgress('yt-dlp'));
    await page.click('[data-testid="tool-yt-dlp"] [data-testid=tool-action]');
    await page.waitForFunction(() => document.querySelector('[data-testid="tool-yt-dlp"]')?.dataset.state === 'ready', null, { timeout: 60000 });
    const ytSeen = await page.evaluate(() => window.__progress['yt-dlp']);
    assert.ok(ytSeen.some((e) => /^Downloading \d+%\|\d/.test(e)), `download percentages shown: ${JSON.stringify(ytSeen)}`);
    assert.ok(ytSeen.some((e) => e.endsWith('|true')), `an indeterminate bar before the first percentage: ${JSON.stringify(ytSeen)}`);
    assert.match(await page.textContent('[data-testid="tool-yt-dlp"]'), /v\d{4}\.\d{2}\.\d{2}/);
    // Installed counts as the newest known version.
    assert.equal(await page.textContent('[data-testid="tool-yt-dlp"] [data-testid=tool-status]'), 'Up to date');
    assert.equal(await rowState('ffmpeg'), 'missing');

    // "Install all" with yt-dlp present installs FFmpeg only.
    await page.evaluate(recordProgress('ffmpeg'));
    const ytDownloads = () => tools.requests.filter((p) => p === YTDLP_DIR + 'yt-dlp_linux').length;
    assert.equal(ytDownloads(), 1);
    await page.click('[data-testid=tools-install-all]');
    await page.waitForFunction(() => document.querySelector('[data-testid=tools-install-all]')?.textContent === 'Installing…');
    await page.waitForFunction(() => document.querySelector('[data-testid="tool-ffmpeg"]')?.dataset.state === 'ready', null, { timeout: 60000 });
    assert.equal(ytDownloads(), 1, 'yt-dlp is not downloaded again');
    assert.ok(tools.requests.includes(FF_DIR + FF_ARCHIVE));
    const ffSeen = await page.evaluate(() => window.__progress.ffmpeg);
    assert.ok(ffSeen.some((e) => /^Downloading \d+%/.test(e)), JSON.stringify(ffSeen));
    assert.ok(ffSeen.some((e) => /^Installing…/.test(e)), `extraction shows "Installing…": ${JSON.stringify(ffSeen)}`);
    assert.equal(await rowState('yt-dlp'), 'ready');
    assert.equal(await page.$('[data-testid=tools-install-all]'), null, 'no "Install all" once ready');

    // Check updates asks upstream again (forced): a newer yt-dlp is offered.
    tools.state.latest = '2099.12.31';
    await page.click('[data-testid=tools-check]');
    await page.waitForFunction(() => document.querySelector('[data-testid="tool-yt-dlp"]')?.dataset.state === 'update');
    assert.match(await page.textContent('[data-testid="tool-yt-dlp"]'), /Latest v2099\.12\.31/);
    assert.equal(await page.textContent('[data-testid="tool-yt-dlp"] [data-testid=tool-action]'), 'Update');
    // The row's event can arrive before the check call returns; the button comes back once it has.
    await page.waitForFunction(() => document.querySelector('[data-testid=tools-check]')?.textContent === 'Check updates');

    // The library folder: cancel changes nothing; a refused folder shows why and changes nothing.
    const pathShown = () => page.textContent('[data-testid=library-path]');
    assert.equal(await pathShown(), core.libA);
    assert.equal(await page.$('[data-testid=library-reset]'), null);
    await core.pick('');
    await page.click('[data-testid=library-change]');
    await page.waitForFunction(() => !document.querySelector('[data-testid=library-change]')?.disabled);
    assert.equal(await pathShown(), core.libA);
    assert.equal(await page.$('[data-testid=library-error]'), null);
    await core.pick(path.join(core.libA, 'First library video [vid_aaaaaaaaaaaa]'));
    await page.click('[data-testid=library-change]');
    await page.waitForSelector('[data-testid=library-error]');
    assert.equal(await page.textContent('[data-testid=library-error]'), 'Choose a folder outside the current video library.');
    assert.equal(await pathShown(), core.libA);

    // A real change: the copied video is picked up and the library shows it; nothing was moved.
    await core.pick(core.libB);
    await page.click('[data-testid=library-change]');
    await page.waitForFunction((p) => document.querySelector('[data-testid=library-path]')?.textContent === p, core.libB);
    assert.equal(await page.$('[data-testid=library-error]'), null);
    await page.click('.nav-item[data-page=library]');
    await page.waitForSelector('[data-testid=video-card][data-video-id=vid_bbbbbbbbbbbb]');
    assert.ok(await page.$('[data-testid=video-card][data-video-id=vid_aaaaaaaaaaaa]'), 'the first library’s video stays');
    await page.click('.nav-item[data-page=general]');
    await page.click('[data-testid=library-reset]');
    await page.waitForFunction((p) => document.querySelector('[data-testid=library-path]')?.textContent === p, core.libA);
    assert.equal(await page.$('[data-testid=library-reset]'), null);

    // Dark theme, from the page's own control.
    await page.click('[data-testid=theme-choice] [data-value=dark]');
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
    await shoot('general-settings-dark.png');
    assert.deepEqual(errors, []);
  } finally {
    await close();
    await core.close();
    await tools.close();
  }
});

test('General page offline: a failed install says what to do, the system’s copies unblock downloads, download settings persist', async (browser, base) => {
  // Port 9 on loopback refuses connections: the tool sites are unreachable.
  const core = await startCore('http://127.0.0.1:9');
  if (!core) {
    console.log('  (skipped: no harness binary; set LUMAREAD_HARNESS)');
    return;
  }
  const { page, errors, close } = await openWithNative(browser, base, { videos: [], tasks: [], vocabulary: '[]' }, core.bridgeUrl, {
    harness: core,
    storage: { 'lumaread.desktop.language.v1': 'en', 'lumaread.desktop.theme.v1': 'light' },
  });
  try {
    await page.waitForSelector('#boot-splash', { state: 'detached', timeout: 10000 });
    await page.click('.nav-item[data-page=general]');
    await page.waitForFunction(() => document.querySelector('[data-testid="tool-yt-dlp"]')?.dataset.state === 'missing');
    assert.equal(await page.getAttribute('[data-testid="tool-deno"]', 'data-state'), 'missing');

    await page.click('[data-testid="tool-yt-dlp"] [data-testid=tool-action]');
    await page.waitForSelector('[data-testid=tools-message]', { timeout: 30000 });
    const message = await page.textContent('[data-testid=tools-message]');
    assert.match(message, /^Could not install yt-dlp: the download site cannot be reached\. Check your internet connection and try again, or use the system’s copies\./);
    const details = await page.textContent('[data-testid=tools-message-details]');
    assert.match(details, /^Details: .*127\.0\.0\.1:9/, 'the native text stays in the details line');

    // The system's copies: Debian's yt-dlp and ffmpeg are listed with their versions and then used.
    await page.waitForSelector('[data-testid=system-tools-list]');
    assert.match(await page.textContent('[data-testid=system-tools-list]'), /yt-dlp: v\d{4}\.\d{2}\.\d{2} · \/usr\/bin\/yt-dlp/);
    await page.click('[data-testid=use-system-tools]');
    await page.waitForFunction(() => document.querySelector('[data-testid="tool-yt-dlp"]')?.dataset.state === 'ready');
    await page.waitForFunction(() => document.querySelector('[data-testid="tool-ffmpeg"]')?.dataset.state === 'ready');

    // Cookies from a browser and a speed limit are kept by the native side.
    await page.selectOption('[data-testid=cookies-browser]', 'firefox');
    await page.fill('[data-testid=cookies-profile]', 'work');
    await page.press('[data-testid=cookies-profile]', 'Enter');
    await page.selectOption('[data-testid=rate-limit]', '2M');
    await page.waitForTimeout(300);
    await page.reload();
    await page.waitForSelector('#boot-splash', { state: 'detached', timeout: 10000 });
    await page.click('.nav-item[data-page=general]');
    await page.waitForFunction(() => document.querySelector('[data-testid=cookies-browser]')?.value === 'firefox');
    assert.equal(await page.inputValue('[data-testid=cookies-profile]'), 'work');
    assert.equal(await page.inputValue('[data-testid=rate-limit]'), '2M');
    assert.equal(await page.getAttribute('[data-testid=use-system-tools]', 'aria-checked'), 'true');
    assert.deepEqual(errors, []);
  } finally {
    await close();
    await core.close();
  }
});

test('General page: language, playback and font settings are stored and follow other windows', async (browser, base) => {
  const { page, errors, close } = await openWithNative(browser, base, { videos: [], tasks: [], vocabulary: '[]' }, 'http://127.0.0.1:9', {
    storage: { 'lumaread.desktop.language.v1': 'en' },
  });
  try {
    await page.waitForSelector('#boot-splash', { state: 'detached', timeout: 10000 });
    await page.click('.nav-item[data-page=general]');
    const stored = (k) => page.evaluate((k) => localStorage.getItem(k), k);
    // Native language cascades: interface, dictionary and translation target.
    await page.selectOption('[data-testid=native-language]', 'zh-Hans');
    await page.waitForFunction(() => document.documentElement.lang === 'zh-CN');
    assert.equal(await stored('lumaread.desktop.language.v1'), 'zh');
    await page.waitForFunction(() => localStorage.getItem('lumaread.desktop.dictMode.v1') === 'zh');
    assert.equal(await stored('lumaread.desktop.translationLang.v1'), 'zh-Hans');
    assert.equal(JSON.parse(await stored('lumaread.desktop.userLanguageProfile.v1')).explicit, true);
    assert.equal(await page.textContent('[data-testid=toolbar-title]'), '通用');
    await page.selectOption('[data-testid=interface-language]', 'auto');
    assert.equal(await stored('lumaread.desktop.language.v1'), null);
    assert.equal(await page.textContent('[data-testid=toolbar-title]'), 'General');
    // Playback switches write the playback settings.
    await page.click('[data-testid=playback-defaultImmersive]');
    await page.click('[data-testid=playback-hideMainOnPlay]');
    assert.deepEqual(JSON.parse(await stored('lumaread.desktop.playbackSettings.v1')), { defaultImmersive: true, hideMainOnPlay: false });
    // A font chosen here marks the style custom; one chosen in another window shows here at once.
    await page.selectOption('[data-testid=primary-font] select', { label: 'Georgia' });
    const style = JSON.parse(await stored('lumaread.desktop.subtitleStyle.v2'));
    assert.equal(style.preset, 'custom');
    assert.match(style.fontFamily, /^Georgia/);
    assert.match(await page.getAttribute('.font-preview-primary', 'style'), /Georgia/);
    const other = await page.context().newPage();
    await other.goto(`${base}?view=player&videoId=abcd`);
    await other.evaluate(() => {
      const s = JSON.parse(localStorage.getItem('lumaread.desktop.subtitleStyle.v2'));
      localStorage.setItem('lumaread.desktop.subtitleStyle.v2', JSON.stringify({ ...s, fontFamily: 'Menlo, "SF Mono", Consolas, monospace', secondaryFontFamily: 'Roboto, "Noto Sans", sans-serif' }));
    });
    await page.waitForFunction(() => /Menlo/.test(document.querySelector('.font-preview-primary')?.getAttribute('style') ?? ''));
    assert.match(await page.getAttribute('.font-preview-secondary', 'style'), /Roboto/);
    assert.equal(await page.$eval('[data-testid=primary-font] select', (s) => s.selectedOptions[0].textContent), 'Menlo / Mono');
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('first-run dialog: after the session check, one tile switches the interface, Get Started keeps it', async (browser, base) => {
  const { page, errors, close } = await openWithNative(browser, base, { videos: [], tasks: [], vocabulary: '[]', firstRun: true }, 'http://127.0.0.1:9', { locale: 'fr-FR' });
  try {
    await page.waitForSelector('[data-testid=first-run-dialog]');
    assert.equal(await page.getAttribute('[data-testid=first-run-dialog] [aria-checked=true]', 'data-code'), 'fr');
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.code), 'fr');
    assert.equal(await page.textContent('[data-testid=first-run-sign-in]'), 'Connectez-vous pour synchroniser', 'signed out: sign-in is offered');
    await page.click('[data-testid=first-run-dialog] [data-code=ko]');
    await page.waitForFunction(() => document.documentElement.lang === 'ko-KR');
    assert.equal(await page.textContent('[data-testid=first-run-start]'), '시작하기');
    await page.focus('[data-testid=first-run-start]');
    await page.keyboard.press('Tab');
    // The tiles are one radio group: the wrap lands on its one stop, the chosen tile.
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.code), 'ko', 'focus wraps around inside the dialog');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), 'first-run-start');
    await page.click('[data-testid=first-run-start]');
    await page.waitForSelector('[data-testid=first-run-dialog]', { state: 'detached' });
    assert.deepEqual(
      await page.evaluate(() => {
        const p = JSON.parse(localStorage.getItem('lumaread.desktop.userLanguageProfile.v1'));
        return [p.nativeLanguage, p.explicit, localStorage.getItem('lumaread.desktop.dictMode.v1')];
      }),
      ['ko', true, 'ko'],
    );
    // The account push went out; the fake native side answers it with nothing, the real one with "unknown method".
    assert.ok(await page.evaluate(() => window.__calls.some((c) => c.name !== 'GetRuntimeInfo' && Array.isArray(c.args) && c.args.join() === 'ko,en')));
    // The vocabulary-size test is offered beside the window, which stays usable; "later" leaves it to the Words page.
    await page.waitForSelector('[data-testid=placement-offer]');
    await page.click('.nav-item[data-page=dictionary]');
    await page.waitForSelector('[data-testid=placement-open]');
    await page.click('[data-testid=placement-offer-later]');
    await page.waitForSelector('[data-testid=placement-offer]', { state: 'detached' });
    await page.reload();
    await page.waitForSelector('[data-testid=main-window]');
    await page.waitForTimeout(400);
    assert.equal(await page.$('[data-testid=first-run-dialog]'), null, 'never again once chosen');
    assert.equal(await page.$('[data-testid=placement-offer]'), null, 'offered once');
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const { launchBrowser, startServer } = await import('./harness.mjs');
  const server = await startServer();
  const browser = await launchBrowser();
  let failed = 0;
  for (const t of tests) {
    try {
      await t.fn(browser, server.url);
      console.log(`ok - ${t.name}`);
    } catch (e) {
      failed++;
      console.log(`not ok - ${t.name}\n  ${e.stack}`);
    }
  }
  await browser.close();
  await server.close();
  process.exit(failed ? 1 : 0);
}
