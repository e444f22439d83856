/** Rules of resuming interrupted jobs and of playlist links, without a screen. */
import type { DownloadTask } from '../../api/types';

/** The text start-up stores on jobs that the application's closing stopped. */
export const INTERRUPTED_MESSAGE = 'Download interrupted when app closed; retry to resume.';

export function isInterrupted(task: DownloadTask): boolean {
  return task.status === 'failed' && (task.errorMessage ?? '').trim() === INTERRUPTED_MESSAGE;
}

export function interruptedCount(tasks: readonly DownloadTask[]): number {
  return tasks.filter(isInterrupted).length;
}

const MAIN_HOSTS = ['youtube.com', 'youtube-nocookie.com'];

/**
 * A link that names a list of videos rather than one: the video platform's playlist page or a
 * channel's pages. A watch link that also names a playlist is one video, as before.
 */
export function isPlaylistURL(raw: string): boolean {
  let url: URL;
  try {
    url = new URL(raw.trim());
  } catch {
    return false;
  }
  const host = url.hostname.toLowerCase().replace(/^www\.|^m\./, '');
  if (!MAIN_HOSTS.some((h) => host === h || host.endsWith('.' + h))) return false;
  const path = url.pathname.replace(/\/+$/, '');
  if (path === '/playlist') return Boolean(url.searchParams.get('list'));
  if (path === '/watch' || path.startsWith('/shorts/') || path.startsWith('/embed/') || path.startsWith('/live/')) return false;
  return /^\/(@[^/]+|channel\/[^/]+|c\/[^/]+|user\/[^/]+)(\/(videos|streams|shorts|playlists|featured))?$/.test(path);
}

/** Whole seconds as m:ss or h:mm:ss; empty when unknown. */
export function formatDuration(sec: number): string {
  if (!Number.isFinite(sec) || sec <= 0) return '';
  const s = Math.round(sec);
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const r = String(s % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${r}` : `${m}:${r}`;
}
