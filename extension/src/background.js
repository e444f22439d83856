// The background: the context-menu item and the shortcut, the wait for a starting app, and the
// badge with the number of running downloads.
import { api, t } from './lib/api.js';
import { BridgeError, sendDownload } from './lib/bridge.js';
import { isWebUrl, pageOf, refreshBadge, requestFor, startAppAndSend, storedQuality } from './lib/send.js';

const MENU_ID = 'lumaread-download';
const BADGE_ALARM = 'lumaread-badge';

async function setUp() {
  await api.contextMenus.removeAll();
  api.contextMenus.create({ id: MENU_ID, title: t('menuDownload'), contexts: ['link', 'video'] });
  api.alarms.create(BADGE_ALARM, { periodInMinutes: 0.5 });
  refreshBadge();
}

api.runtime.onInstalled.addListener(setUp);
api.runtime.onStartup.addListener(setUp);

api.alarms.onAlarm.addListener((alarm) => {
  if (alarm.name === BADGE_ALARM) refreshBadge();
});

/** What a menu click sends: the link, or for a video the page that plays it. */
export async function requestForMenu(info, tab) {
  const quality = await storedQuality();
  if (info.menuItemId !== MENU_ID) return null;
  if (info.linkUrl) {
    if (!isWebUrl(info.linkUrl)) return null;
    return requestFor({ url: info.linkUrl, title: info.linkText ?? '', channel: '', thumbnailUrl: '' }, quality);
  }
  const page = tab ? await pageOf(tab) : { url: info.pageUrl };
  const url = isWebUrl(page.url) ? page.url : isWebUrl(info.srcUrl) ? info.srcUrl : '';
  return url ? requestFor({ ...page, url }, quality) : null;
}

/**
 * Sends a request without a popup to show the outcome: the badge counts the new download, an
 * error shows as "!" with the text in the button's tooltip, and an app that is not running is
 * started through the deep link and asked again once it answers.
 */
export async function sendFromBackground(req, tabId) {
  let outcome;
  try {
    outcome = { ok: true, result: await sendDownload(req) };
  } catch (e) {
    if (e instanceof BridgeError && e.kind === 'unreachable') {
      try {
        outcome = { ok: true, result: await startAppAndSend(tabId, req) };
      } catch (e2) {
        outcome = { ok: false, error: describe(e2) };
      }
    } else {
      outcome = { ok: false, error: describe(e) };
    }
  }
  await api.storage.session?.set({ lastOutcome: outcome });
  if (outcome.ok) {
    await api.action.setTitle({ title: t('send') });
    await refreshBadge();
  } else {
    await api.action.setBadgeBackgroundColor({ color: '#B91C1C' });
    await api.action.setBadgeText({ text: '!' });
    await api.action.setTitle({ title: `${t('send')}: ${outcome.error}` });
  }
  return outcome;
}

export function describe(e) {
  if (e instanceof BridgeError) {
    if (e.kind === 'refused') return t('refused', e.message);
    if (e.kind === 'reply') return t('badReply', e.status);
    if (e.kind === 'timeout') return t('waitTimeout');
    return t('offline');
  }
  return String(e?.message ?? e);
}

export async function onMenuClick(info, tab) {
  const req = await requestForMenu(info, tab);
  if (!req) return null;
  return sendFromBackground(req, tab?.id);
}

api.contextMenus.onClicked.addListener((info, tab) => {
  onMenuClick(info, tab);
});

/** The shortcut sends the active tab at once with the remembered quality. */
export async function onCommand(command, tab) {
  if (command !== 'send-page') return null;
  const target = tab ?? (await api.tabs.query({ active: true, currentWindow: true }))[0];
  if (!target) return null;
  const page = await pageOf(target);
  if (!isWebUrl(page.url)) return null;
  return sendFromBackground(requestFor(page, await storedQuality()), target.id);
}

api.commands.onCommand.addListener((command, tab) => {
  onCommand(command, tab);
});

// The popup hands over the wait for a starting app: the popup may close meanwhile (the browser's
// "open the application?" prompt takes the focus), the background carries on.
api.runtime.onMessage.addListener((msg, sender, reply) => {
  if (sender.id !== api.runtime.id || msg?.type !== 'start-app') return false;
  startAppAndSend(msg.tabId, msg.request)
    .then((result) => ({ ok: true, result }))
    .catch((e) => ({ ok: false, kind: e?.kind ?? '', error: describe(e) }))
    .then(async (outcome) => {
      await api.storage.session?.set({ lastOutcome: outcome });
      if (outcome.ok) await refreshBadge();
      reply(outcome);
    });
  return true;
});

// Tests call the handlers the menu and the shortcut call (a browser's own menu and shortcuts are out of a test's reach).
globalThis.lumaread = { onMenuClick, onCommand, sendFromBackground, refreshBadge, MENU_ID };
