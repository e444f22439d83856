// The steps shared by the popup, the context menu and the shortcut: what to send for a tab, the
// remembered quality, and sending with the offer to start the app.
import { api } from './api.js';
import { BridgeError, deepLink, health, runningDownloads, sendDownload } from './bridge.js';
import { readPageMeta } from './page-meta.js';

export const QUALITIES = ['1080p', '720p', 'best', 'audio'];
const DEFAULT_QUALITY = '1080p';

export async function storedQuality() {
  const { quality } = await api.storage.local.get('quality');
  return QUALITIES.includes(quality) ? quality : DEFAULT_QUALITY;
}

export const saveQuality = (quality) => api.storage.local.set({ quality: QUALITIES.includes(quality) ? quality : DEFAULT_QUALITY });

export function isWebUrl(url) {
  try {
    const u = new URL(url);
    return u.protocol === 'http:' || u.protocol === 'https:';
  } catch {
    return false;
  }
}

/**
 * What the tab shows: the page's metadata read by a script injected now (the user's action grants
 * the tab), else the tab's own title. Never throws.
 */
export async function pageOf(tab) {
  const fallback = { url: tab?.url ?? '', title: tab?.title ?? '', channel: '', thumbnailUrl: '' };
  try {
    const [first] = await api.scripting.executeScript({ target: { tabId: tab.id }, func: readPageMeta });
    const meta = first?.result;
    if (!meta || typeof meta !== 'object') return fallback;
    return {
      url: isWebUrl(meta.url) ? meta.url : fallback.url,
      title: meta.title || fallback.title,
      channel: meta.channel || '',
      thumbnailUrl: isWebUrl(meta.thumbnailUrl) ? meta.thumbnailUrl : '',
    };
  } catch {
    return fallback; // pages the browser keeps scripts out of (stores, settings, PDFs)
  }
}

export const requestFor = (page, quality) => ({
  url: page.url,
  title: page.title ?? '',
  channel: page.channel ?? '',
  thumbnailUrl: page.thumbnailUrl ?? '',
  quality,
});

/** The badge shows the running downloads while the bridge answers, nothing otherwise. */
export async function refreshBadge() {
  let text = '';
  try {
    const n = await runningDownloads();
    text = n > 0 ? String(n) : '';
  } catch {
    text = '';
  }
  await api.action.setBadgeBackgroundColor({ color: '#D97706' });
  await api.action.setBadgeText({ text });
  return text;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Polls the bridge's health until it answers or `timeoutMs` passes; true when it answered. */
export async function waitForBridge(timeoutMs = 90_000, everyMs = 1000) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    try {
      await health();
      return true;
    } catch {
      // Touching storage keeps a Chromium service worker awake while it waits.
      await api.storage.session?.set({ waitingSince: end - timeoutMs });
      await sleep(everyMs);
    }
  }
  return false;
}

/**
 * Opens the deep link that starts the app (and hands it the request), then sends the request
 * again once the bridge answers. The deep link is opened in the tab the user is on: browsers ask
 * before handing a link to an application and leave the page where it is.
 */
export async function startAppAndSend(tabId, req, { timeoutMs } = {}) {
  const link = deepLink(req);
  await api.storage.session?.set({ lastDeepLink: link });
  try {
    if (tabId != null) await api.tabs.update(tabId, { url: link });
    else await api.tabs.create({ url: link });
  } catch {
    // the browser refused to open the link; waiting still serves a user who starts the app by hand
  }
  if (!(await waitForBridge(timeoutMs))) throw new BridgeError('timeout', 'timeout');
  return sendDownload(req);
}
