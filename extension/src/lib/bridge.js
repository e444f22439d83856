// The desktop app's loopback bridge: health, the extension's download route, the task list and
// the event stream. The extension sends no token: its origin is what the bridge checks.
import { api } from './api.js';

export const DEFAULT_PORT = 48215;

export class BridgeError extends Error {
  /**
   * kind: "unreachable" (nothing answers: connection refused or no reply in time), "refused"
   * (the bridge answered with its own error text), "reply" (something answered that is not the
   * bridge, or not in its format; `status` holds the HTTP status).
   */
  constructor(kind, message, status = 0) {
    super(message);
    this.kind = kind;
    this.status = status;
  }
}

export function validPort(value) {
  const n = Number(value);
  return Number.isInteger(n) && n >= 1 && n <= 65535 ? n : 0;
}

export async function bridgeBase() {
  const { bridgePort } = await api.storage.local.get('bridgePort');
  return `http://127.0.0.1:${validPort(bridgePort) || DEFAULT_PORT}`;
}

async function call(path, { method = 'GET', body, timeoutMs = 8000 } = {}) {
  const base = await bridgeBase();
  let res;
  try {
    res = await fetch(base + path, {
      method,
      headers: body ? { 'Content-Type': 'application/json' } : undefined,
      body: body ? JSON.stringify(body) : undefined,
      signal: AbortSignal.timeout(timeoutMs),
      credentials: 'omit',
      cache: 'no-store',
    });
  } catch (e) {
    throw new BridgeError('unreachable', String(e?.message ?? e));
  }
  let data = null;
  try {
    data = await res.json();
  } catch {
    // not the bridge's JSON: reported below with the status
  }
  if (!res.ok) {
    if (data && typeof data.error === 'string' && data.error) throw new BridgeError('refused', data.error, res.status);
    throw new BridgeError('reply', `HTTP ${res.status}`, res.status);
  }
  if (!data || typeof data !== 'object') throw new BridgeError('reply', `HTTP ${res.status}`, res.status);
  return data;
}

export const health = () => call('/v1/health', { timeoutMs: 2000 });

/** POST /v1/extension/download: { status: "queued", taskId, videoId, reusedExisting } or { status: "opened", videoId }. */
export async function sendDownload(req) {
  const r = await call('/v1/extension/download', { method: 'POST', body: req, timeoutMs: 15000 });
  if (r.status !== 'queued' && r.status !== 'opened') throw new BridgeError('reply', 'HTTP 200', 200);
  return r;
}

export const videoState = (videoId) => call(`/v1/videos/${encodeURIComponent(videoId)}`);

const RUNNING = new Set(['queued', 'downloading', 'processing']);

export async function runningDownloads() {
  const r = await call('/v1/downloads', { timeoutMs: 3000 });
  return Array.isArray(r.tasks) ? r.tasks.filter((task) => RUNNING.has(task?.status)).length : 0;
}

/** Follows "/v1/events"; returns a function that stops following. */
export async function followEvents(onEvent) {
  const source = new EventSource(`${await bridgeBase()}/v1/events`);
  const forward = (e) => {
    try {
      onEvent(JSON.parse(e.data));
    } catch {
      // a malformed event is skipped
    }
  };
  for (const type of ['task.updated', 'task.deleted', 'video.ready']) source.addEventListener(type, forward);
  return () => source.close();
}

/** The deep link that starts the app with the same request (the app enqueues it on start). */
export function deepLink(req) {
  const q = new URLSearchParams();
  for (const key of ['url', 'title', 'channel', 'thumbnailUrl', 'quality']) if (req[key]) q.set(key, req[key]);
  return `lumaread://download?${q}`;
}
