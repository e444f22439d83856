// The toolbar popup: the current page as it will be sent, the quality, and what became of it.
import { api, t } from './lib/api.js';
import { BridgeError, followEvents, sendDownload, videoState } from './lib/bridge.js';
import { isWebUrl, pageOf, refreshBadge, requestFor, saveQuality, storedQuality } from './lib/send.js';

const $ = (id) => document.getElementById(id);
const root = $('popup');
let page = null;
let tab = null;
let stopFollowing = null;

function setState(state, message = '') {
  root.dataset.state = state;
  $('message').textContent = message;
  const idle = state === 'ready' || state === 'sending';
  $('quality').hidden = !idle;
  $('send').hidden = !idle;
  $('send').disabled = state === 'sending';
  $('send').textContent = t(state === 'sending' ? 'sending' : 'send');
  $('offline').hidden = state !== 'offline';
  $('retry').hidden = state !== 'error' && state !== 'offline';
  if (state !== 'queued') $('progress').hidden = true;
}

function showPage(p) {
  $('title').textContent = p.title || t('untitled');
  $('channel').textContent = p.channel || '';
  const thumb = $('thumb');
  if (p.thumbnailUrl) {
    thumb.onerror = () => (thumb.hidden = true);
    thumb.src = p.thumbnailUrl;
    thumb.hidden = false;
  } else {
    thumb.hidden = true;
  }
}

export function taskLine(task) {
  switch (task?.status) {
    case 'queued':
      return t('statusQueued');
    case 'downloading':
      return t('statusDownloading', `${Math.max(0, Math.min(100, Math.round(Number(task.progress) || 0)))}%`);
    case 'processing':
      return t(task.stage === 'installing_toolchain' ? 'statusPreparing' : 'statusProcessing');
    case 'completed':
      return t('statusReady');
    case 'failed':
      return t('statusFailed', task.errorMessage || '');
    case 'canceled':
      return t('statusCanceled');
    default:
      return '';
  }
}

function showProgress(text) {
  if (!text) return;
  $('progress').textContent = text;
  $('progress').hidden = false;
}

/** Follows the task on the event stream while the popup is open. */
async function follow({ taskId, videoId }) {
  stopFollowing?.();
  let done = false;
  try {
    stopFollowing = await followEvents((ev) => {
      if (done) return;
      const p = ev?.payload;
      if (ev.type === 'task.updated' && p?.id === taskId) {
        showProgress(taskLine(p));
        refreshBadge();
        if (p.status === 'failed' || p.status === 'canceled') done = true;
      } else if (ev.type === 'video.ready' && p?.videoId === videoId) {
        done = true;
        showProgress(t('statusReady'));
        refreshBadge();
      }
    });
  } catch {
    return; // the stream is a bonus: the download goes on without it
  }
  // Events are not replayed: catch up with what happened before the stream opened.
  try {
    const state = await videoState(videoId);
    if (done) return;
    if (state.downloaded) {
      done = true;
      showProgress(t('statusReady'));
    } else if (state.task?.id === taskId) {
      showProgress(taskLine(state.task));
    }
  } catch {
    // the stream carries on
  }
}

function showResult(result) {
  if (result.status === 'opened') {
    setState('opened', t('opened'));
    return;
  }
  setState('queued', t(result.reusedExisting ? 'reused' : 'queued'));
  showProgress(t('statusQueued'));
  follow(result);
  refreshBadge();
}

function showError(e) {
  if (e instanceof BridgeError && e.kind === 'unreachable') return setState('offline', t('offline'));
  if (e instanceof BridgeError && e.kind === 'refused') return setState('error', t('refused', e.message));
  if (e instanceof BridgeError && e.kind === 'reply') return setState('error', t('badReply', e.status));
  setState('error', String(e?.message ?? e));
}

async function send() {
  setState('sending');
  const quality = document.querySelector('input[name=quality]:checked')?.value;
  try {
    showResult(await sendDownload(requestFor(page, quality)));
  } catch (e) {
    showError(e);
  }
}

async function startApp() {
  setState('waiting', t('waiting'));
  const quality = document.querySelector('input[name=quality]:checked')?.value;
  const outcome = await api.runtime.sendMessage({ type: 'start-app', tabId: tab?.id ?? null, request: requestFor(page, quality) });
  if (outcome?.ok) showResult(outcome.result);
  else if (outcome?.kind === 'unreachable' || outcome?.kind === 'timeout') setState('offline', outcome.error);
  else setState('error', outcome?.error || t('waitTimeout'));
}

async function targetTab() {
  // popup.html?tab=<id> names the tab when the page is opened outside the toolbar.
  const named = Number(new URLSearchParams(location.search).get('tab'));
  if (Number.isInteger(named) && named > 0) return api.tabs.get(named);
  const [active] = await api.tabs.query({ active: true, currentWindow: true });
  return active ?? null;
}

async function main() {
  for (const el of document.querySelectorAll('[data-i18n]')) el.textContent = t(el.dataset.i18n);
  document.documentElement.lang = api.i18n.getUILanguage();
  $('send').addEventListener('click', send);
  $('retry').addEventListener('click', send);
  $('start').addEventListener('click', startApp);
  const quality = await storedQuality();
  for (const input of document.querySelectorAll('input[name=quality]')) {
    input.checked = input.value === quality;
    input.addEventListener('change', () => saveQuality(input.value));
  }
  refreshBadge();
  tab = await targetTab().catch(() => null);
  if (!tab || !isWebUrl(tab.url ?? '')) {
    showPage({ title: tab?.title || t('untitled') });
    setState('unsupported', t('notSendable'));
    return;
  }
  showPage({ title: tab.title });
  page = await pageOf(tab);
  showPage(page);
  setState('ready');
}

main().catch((e) => setState('error', String(e?.message ?? e)));
