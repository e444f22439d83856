// The Firefox build in Debian's firefox-esr, driven over WebDriver BiDi by puppeteer-core: the
// add-on is installed with webExtension.install under a fixed internal UUID. BiDi may not navigate
// to extension pages, so a tab is opened on them from the browser's own window (system access).
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { randomUUID } from 'node:crypto';
import { GECKO_ID } from '../build.mjs';

export const tests = [];
const test = (name, fn) => tests.push({ name, fn });

export const FIREFOX = process.env.FIREFOX_PATH || '/usr/bin/firefox-esr';
export const firefoxAvailable = async () => existsSync(FIREFOX);

async function launch(dir) {
  const { default: puppeteer } = await import('puppeteer-core');
  const uuid = randomUUID();
  const browser = await puppeteer.launch({
    browser: 'firefox',
    executablePath: FIREFOX,
    headless: true,
    args: ['--remote-allow-system-access'],
    extraPrefsFirefox: { 'extensions.webextensions.uuids': JSON.stringify({ [GECKO_ID]: uuid }) },
  });
  await browser.installExtension(dir);
  const chromeEval = async (expression) => {
    const tree = await browser.connection.send('browsingContext.getTree', { 'moz:scope': 'chrome' });
    const r = await browser.connection.send('script.evaluate', { expression, target: { context: tree.result.contexts[0].context }, awaitPromise: true });
    if (r.result.type !== 'success') throw new Error(JSON.stringify(r.result).slice(0, 500));
    return r.result.result;
  };
  /** Opens an extension page in a new tab and returns its puppeteer page. */
  const openExtensionPage = async (rel) => {
    const url = `moz-extension://${uuid}/${rel}`;
    await chromeEval(
      `gBrowser.selectedTab = gBrowser.addTab(${JSON.stringify(url)}, { triggeringPrincipal: Services.scriptSecurityManager.getSystemPrincipal() }); 1`,
    );
    for (let i = 0; i < 100; i++) {
      for (const p of await browser.pages()) {
        const href = await p.evaluate(() => location.href).catch(() => '');
        if (href === url) return p;
      }
      await new Promise((r) => setTimeout(r, 100));
    }
    throw new Error(`no tab on ${url}`);
  };
  // Firefox leaves MV3 host permissions to the user: granted or withdrawn as in the add-on's
  // permissions panel.
  const loopbackAccess = (grant) =>
    chromeEval(`(async () => {
      const { ExtensionPermissions } = ChromeUtils.importESModule('resource://gre/modules/ExtensionPermissions.sys.mjs');
      const ext = WebExtensionPolicy.getByID(${JSON.stringify(GECKO_ID)}).extension;
      const perms = { permissions: [], origins: ['http://127.0.0.1/*'] };
      await (${grant} ? ExtensionPermissions.add(ext.id, perms, ext) : ExtensionPermissions.remove(ext.id, perms, ext));
      return 1;
    })()`);
  return { browser, uuid, openExtensionPage, loopbackAccess };
}

async function waitState(page, state, timeout = 30000) {
  try {
    await page.waitForFunction((s) => document.getElementById('popup').dataset.state === s, { timeout }, state);
  } catch (e) {
    const now = await page.evaluate(() => [document.getElementById('popup').dataset.state, document.getElementById('message').textContent]);
    throw new Error(`popup state ${JSON.stringify(now)}, expected ${state}: ${e.message}`);
  }
}

test('the popup sends a page and follows it until the video is ready; the menu handler and a second send say the app opened it', async (env) => {
  const ff = await launch(env.dir);
  try {
    const control = await ff.openExtensionPage('options.html');
    await control.evaluate((port) => browser.storage.local.set({ bridgePort: port }), env.core.port);
    const url = `${env.site.base}/watch/second.html`;
    const tab = await ff.browser.newPage();
    await tab.goto(url);
    // A popup opened as a tab has no activeTab grant for the page: the loopback host permission
    // stands in for it while the popup reads the page, and is withdrawn before sending, so the
    // bridge is reached the way it is without it (cross-origin, allowed by the bridge's CORS reply).
    await ff.loopbackAccess(true);
    const tabId = await control.evaluate(async (u) => (await browser.tabs.query({})).find((t) => t.url === u)?.id, url);
    assert.ok(tabId, 'the tab is visible through the loopback host permission');

    const popup = await ff.openExtensionPage(`popup.html?tab=${tabId}`);
    await waitState(popup, 'ready');
    assert.equal(await popup.$eval('#title', (e) => e.textContent), 'Second Clip');
    assert.equal(await popup.$eval('#channel', (e) => e.textContent), 'Clip Site');
    await ff.loopbackAccess(false);
    assert.equal(await control.evaluate(() => browser.permissions.contains({ origins: ['http://127.0.0.1/*'] })), false);
    await popup.click('label:has(input[value="audio"])');
    await popup.click('#send');
    await waitState(popup, 'queued');
    await popup.waitForFunction(() => document.getElementById('progress').textContent === 'Ready in your library', { timeout: 90000 });
    const { tasks } = await env.core.get('/v1/downloads');
    const task = tasks.find((t) => t.url === url);
    assert.deepEqual([task?.title, task?.quality], ['Second Clip', 'audio']);
    assert.equal((await env.core.get(`/v1/videos/${task.videoId}`)).downloaded, true);

    // The background (an event page in Firefox) runs the context-menu handler: a link to the
    // downloaded page is opened in the app.
    const menu = await control.evaluate(async (linkUrl) => {
      const bg = await browser.runtime.getBackgroundPage();
      return bg.lumaread.onMenuClick({ menuItemId: bg.lumaread.MENU_ID, linkUrl }, null);
    }, url);
    assert.deepEqual(menu, { ok: true, result: { ok: true, status: 'opened', videoId: task.videoId } });

    await ff.loopbackAccess(true);
    const again = await ff.openExtensionPage(`popup.html?tab=${tabId}&again=1`);
    await waitState(again, 'ready');
    assert.equal(await again.$eval('input[value="audio"]', (e) => e.checked), true, 'quality remembered');
    await again.click('#send');
    await waitState(again, 'opened');
    assert.ok((await env.core.opened()).includes(task.videoId));
  } finally {
    await ff.browser.close();
  }
});
