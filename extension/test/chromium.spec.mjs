// The Chromium build loaded unpacked into Debian's Chromium (new headless mode loads extensions),
// against the real native core's bridge and the real yt-dlp and ffmpeg downloading from a
// loopback site. Exports `tests`: { name, fn(env) } run in order by run.mjs on one browser and one
// core; later tests find the video the first one downloaded.
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { lateBridge } from './fixture.mjs';

export const tests = [];
const test = (name, fn) => tests.push({ name, fn });

export const CHROMIUM = process.env.CHROMIUM_PATH || '/usr/bin/chromium';

export async function launchWithExtension(dir, { locale } = {}) {
  const profile = await mkdtemp(path.join(os.tmpdir(), 'lumaread-ext-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: false,
    // The extension's texts follow the browser's interface language, which Chromium takes from
    // LANGUAGE on Linux.
    env: locale ? { ...process.env, LANGUAGE: locale } : undefined,
    args: [
      ...(locale ? [`--lang=${locale}`] : []),
      '--headless=new',
      '--no-sandbox',
      '--disable-gpu',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      // Chromium keeps command-line extensions behind this switch in newer releases.
      '--disable-features=DisableLoadExtensionCommandLineSwitch',
      `--disable-extensions-except=${dir}`,
      `--load-extension=${dir}`,
    ],
  });
  const worker = context.serviceWorkers()[0] ?? (await context.waitForEvent('serviceworker', { timeout: 15000 }));
  const id = new URL(worker.url()).host;
  return {
    context,
    worker,
    id,
    close: async () => {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

/** Opens `url` in a tab and the popup for that tab (as the toolbar button would for the active tab). */
async function openPopupFor(env, url) {
  const page = await env.ext.context.newPage();
  await page.goto(url);
  const tabId = await env.ext.worker.evaluate(async (u) => (await chrome.tabs.query({ url: u }))[0]?.id, url);
  assert.ok(tabId, `tab of ${url}`);
  const popup = await env.ext.context.newPage();
  const errors = [];
  popup.on('pageerror', (e) => errors.push(e.message));
  await popup.goto(`chrome-extension://${env.ext.id}/popup.html?tab=${tabId}`);
  await popup.waitForFunction(() => document.getElementById('popup').dataset.state !== 'loading');
  return { page, popup, tabId, errors, close: async () => (await popup.close(), await page.close()) };
}

const state = (popup) => popup.evaluate(() => document.getElementById('popup').dataset.state);
const text = (popup, id) => popup.evaluate((i) => document.getElementById(i).textContent, id);
const setPort = (env, port) => env.ext.worker.evaluate((p) => chrome.storage.local.set({ bridgePort: p }), port);
const badge = (env) => env.ext.worker.evaluate(() => chrome.action.getBadgeText({}));

async function waitFor(what, fn, timeoutMs = 60000) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    last = await fn();
    if (last) return last;
    await new Promise((r) => setTimeout(r, 200));
  }
  throw new Error(`timed out waiting for ${what}`);
}

test('the popup reads the page, sends it with the chosen quality, and follows the task until the video is ready', async (env) => {
  await setPort(env, env.core.port);
  const url = `${env.site.base}/watch/clip.html`;
  const p = await openPopupFor(env, url);
  assert.equal(await state(p.popup), 'ready');
  assert.equal(await text(p.popup, 'title'), 'Ocean Clip', 'Open Graph title, white space folded');
  assert.equal(await text(p.popup, 'channel'), 'Test Channel');
  assert.equal(await p.popup.getAttribute('#thumb', 'src'), `${env.site.base}/media/poster.jpg`);
  assert.equal(await p.popup.isChecked('input[value="1080p"]'), true, 'default quality');
  await p.popup.click('label:has(input[value="720p"])');
  await p.popup.click('#send');
  await p.popup.waitForFunction(() => document.getElementById('popup').dataset.state === 'queued');
  assert.equal(await text(p.popup, 'message'), 'Added to Lumaread’s downloads.');

  // The task on the bridge carries what the popup showed.
  const { tasks } = await env.core.get('/v1/downloads');
  const task = tasks.find((t) => t.url === url);
  assert.ok(task, 'task on the bridge');
  assert.deepEqual([task.title, task.channel, task.thumbnailUrl, task.quality], ['Ocean Clip', 'Test Channel', `${env.site.base}/media/poster.jpg`, '720p']);

  // The popup follows the event stream until the real download finished.
  await p.popup.waitForFunction(() => document.getElementById('progress').textContent === 'Ready in your library', null, { timeout: 90000 });
  const video = await env.core.get(`/v1/videos/${task.videoId}`);
  assert.equal(video.downloaded, true);
  assert.deepEqual(p.errors, []);
  env.videoId = task.videoId;
  await p.close();
  // Nothing runs any more: the badge is empty again once refreshed.
  assert.equal(await env.ext.worker.evaluate(() => globalThis.lumaread.refreshBadge()), '');
});

test('sending a page whose video is in the library says the app opened it; the quality was remembered', async (env) => {
  await setPort(env, env.core.port);
  const p = await openPopupFor(env, `${env.site.base}/watch/clip.html`);
  assert.equal(await p.popup.isChecked('input[value="720p"]'), true, 'quality remembered from the last popup');
  await p.popup.click('#send');
  await p.popup.waitForFunction(() => document.getElementById('popup').dataset.state === 'opened');
  assert.equal(await text(p.popup, 'message'), 'This video is already in your library; Lumaread opened it.');
  assert.deepEqual(await env.core.opened(), [env.videoId]);
  await p.close();
});

test('the context-menu handler sends a link, or for a video the page that plays it, as does the shortcut; the badge counts the running download', async (env) => {
  // Playwright cannot click the browser's own context menu: the test calls the handler the menu's
  // onClicked listener calls, with the menu's info and tab.
  await setPort(env, env.core.port);
  const page = await env.ext.context.newPage();
  await page.goto(`${env.site.base}/links.html`);
  const linkUrl = `${env.site.base}/watch/plain.html`;
  const outcome = await env.ext.worker.evaluate(
    async ([pageUrl, linkUrl]) => {
      const [tab] = await chrome.tabs.query({ url: pageUrl });
      const menuItemId = globalThis.lumaread.MENU_ID;
      const r = await globalThis.lumaread.onMenuClick({ menuItemId, linkUrl, pageUrl }, tab);
      return { ...r, badge: await chrome.action.getBadgeText({}) };
    },
    [`${env.site.base}/links.html`, linkUrl],
  );
  assert.equal(outcome.ok, true, JSON.stringify(outcome));
  assert.equal(outcome.result.status, 'queued');
  const { tasks } = await env.core.get('/v1/downloads');
  const task = tasks.find((t) => t.id === outcome.result.taskId);
  assert.equal(task?.url, linkUrl);
  assert.equal(task.quality, '720p', 'the remembered quality');
  // A download was running when the handler refreshed the badge, unless it had already finished.
  const done = (await env.core.get(`/v1/videos/${task.videoId}`)).downloaded;
  if (!done) assert.equal(outcome.badge, '1');
  await waitFor('the linked video', async () => (await env.core.get(`/v1/videos/${task.videoId}`)).downloaded, 90000);

  // A video element's menu sends the page it plays on (already downloaded: opened).
  const pageUrl = `${env.site.base}/watch/clip.html`;
  await page.goto(pageUrl);
  const video = await env.ext.worker.evaluate(async ([pageUrl, srcUrl]) => {
    const [tab] = await chrome.tabs.query({ url: pageUrl });
    return globalThis.lumaread.onMenuClick({ menuItemId: globalThis.lumaread.MENU_ID, srcUrl, pageUrl, mediaType: 'video' }, tab);
  }, [pageUrl, `${env.site.base}/media/clip.mp4`]);
  assert.deepEqual(video.result, { ok: true, status: 'opened', videoId: env.videoId });

  // The shortcut's handler sends the tab it is given the same way.
  const shortcut = await env.ext.worker.evaluate(async (pageUrl) => {
    const [tab] = await chrome.tabs.query({ url: pageUrl });
    return globalThis.lumaread.onCommand('send-page', tab);
  }, pageUrl);
  assert.deepEqual(shortcut.result, { ok: true, status: 'opened', videoId: env.videoId });
  await page.close();
});

test('bridge errors show as text; a page the browser keeps scripts out of is explained, never blank', async (env) => {
  // A page of another scheme cannot be sent.
  const blank = await env.ext.context.newPage();
  await blank.goto('about:blank');
  const tabId = await env.ext.worker.evaluate(async () => (await chrome.tabs.query({})).find((t) => t.url === 'about:blank')?.id);
  const popup = await env.ext.context.newPage();
  await popup.goto(`chrome-extension://${env.ext.id}/popup.html?tab=${tabId}`);
  await popup.waitForFunction(() => document.getElementById('popup').dataset.state === 'unsupported');
  assert.equal(await text(popup, 'message'), 'Only web pages (http or https) can be sent to Lumaread.');
  assert.equal(await popup.isVisible('#send'), false);
  await blank.close();
  await popup.close();

  // The bridge's own refusal is shown with its text (a URL the task manager refuses).
  const outcome = await env.ext.worker.evaluate(() => globalThis.lumaread.sendFromBackground({ url: 'http://', title: '', channel: '', thumbnailUrl: '', quality: '1080p' }, null));
  assert.equal(outcome.ok, false);
  assert.match(outcome.error, /^Lumaread could not take this page: .+/);
  assert.equal(await badge(env), '!');
  assert.match(await env.ext.worker.evaluate(() => chrome.action.getTitle({})), /Lumaread could not take this page/);
});

test('with the app not running the popup offers to start it through the deep link and sends once the bridge answers', async (env) => {
  const late = await lateBridge();
  await setPort(env, late.port);
  const url = `${env.site.base}/watch/clip.html`;
  const p = await openPopupFor(env, url);
  await p.popup.click('label:has(input[value="720p"])');
  await p.popup.click('#send');
  await p.popup.waitForFunction(() => document.getElementById('popup').dataset.state === 'offline');
  assert.ok(await p.popup.isVisible('#retry'), 'a user who starts the app by hand can try again');
  assert.equal(await text(p.popup, 'message'), 'Lumaread is not running.');
  assert.ok(await p.popup.isVisible('#start'));
  assert.equal(await badge(env), '', 'no badge while the bridge is unreachable');

  await p.popup.click('#start');
  await p.popup.waitForFunction(() => document.getElementById('popup').dataset.state === 'waiting');
  const link = await waitFor('the deep link', () => env.ext.worker.evaluate(async () => (await chrome.storage.session.get('lastDeepLink')).lastDeepLink));
  const parsed = new URL(link);
  assert.equal(parsed.protocol + parsed.host, 'lumaread:download');
  assert.deepEqual(Object.fromEntries(parsed.searchParams), {
    url,
    title: 'Ocean Clip',
    channel: 'Test Channel',
    thumbnailUrl: `${env.site.base}/media/poster.jpg`,
    quality: '720p',
  });
  // The app comes up on the extension's port: the request goes out again by itself.
  await new Promise((r) => setTimeout(r, 1200));
  assert.equal(await state(p.popup), 'waiting');
  await late.forwardTo(env.core.port);
  await p.popup.waitForFunction(() => document.getElementById('popup').dataset.state !== 'waiting', null, { timeout: 15000 });
  // Opened when the first test downloaded the clip, queued when this test runs alone.
  assert.equal(await state(p.popup), env.videoId ? 'opened' : 'queued');
  await p.close();
  await late.close();
  await setPort(env, env.core.port);
});

test('texts follow the browser language', async (env) => {
  const ext = await launchWithExtension(env.dir, { locale: 'ja' });
  try {
    const popup = await ext.context.newPage();
    await popup.goto(`chrome-extension://${ext.id}/popup.html`);
    await popup.waitForFunction(() => document.getElementById('popup').dataset.state !== 'loading');
    assert.equal(await popup.textContent('#send'), 'Lumaread に送る');
    assert.equal(await popup.textContent('label:has(input[value="audio"]) .q-name'), '音声のみ');
    const menu = await ext.worker.evaluate(() => chrome.i18n.getMessage('menuDownload'));
    assert.equal(menu, 'Lumaread でダウンロード');
  } finally {
    await ext.close();
  }
});
