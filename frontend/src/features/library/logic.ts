/** The library screen's decisions that need no screen: options, tasks, sorting, grouping, drops. */
import type { DownloadTask, EnqueueRequest, VideoItem, WhisperModel } from '../../api/types';
import type { EnqueueInput } from '../../api/operations';
import { STORAGE_KEYS, isPlainObject, readJSON, writeJSON } from '../../lib/storage';
import type { SortDir, LibrarySort, VocabVideosSort } from '../../lib/settings';
import type { VocabularyEntry } from '../vocabulary';

// ---- download options --------------------------------------------------------------------

export type Quality = '1080p' | '720p' | 'best' | 'audio';
export const QUALITIES: readonly Quality[] = ['1080p', '720p', 'best', 'audio'];

export interface DownloadPrefs {
  quality: Quality;
  useBuiltInSubs: boolean;
  useWhisper: boolean;
  whisperModelId: string;
  smartSegment: boolean;
  translateToZh: boolean;
}

export const DEFAULT_PREFS: DownloadPrefs = {
  quality: '1080p',
  useBuiltInSubs: false,
  useWhisper: true,
  whisperModelId: '',
  smartSegment: true,
  translateToZh: false,
};

export function readDownloadPrefs(): DownloadPrefs {
  const v = readJSON<unknown>(STORAGE_KEYS.downloadPrefs, null);
  if (!isPlainObject(v)) return { ...DEFAULT_PREFS };
  const bool = (k: keyof DownloadPrefs) => (typeof v[k] === 'boolean' ? (v[k] as boolean) : (DEFAULT_PREFS[k] as boolean));
  return {
    quality: QUALITIES.includes(v.quality as Quality) ? (v.quality as Quality) : '1080p',
    useBuiltInSubs: bool('useBuiltInSubs'),
    useWhisper: bool('useWhisper'),
    whisperModelId: typeof v.whisperModelId === 'string' ? v.whisperModelId : '',
    smartSegment: bool('smartSegment'),
    translateToZh: bool('translateToZh'),
  };
}

export function writeDownloadPrefs(p: DownloadPrefs, translateTargetLang: string): void {
  writeJSON(STORAGE_KEYS.downloadPrefs, { ...p, translateTargetLang });
}

export const RECOMMENDED_MODEL = 'large-v3-turbo-q5_0';

/** The quantised turbo model's native name is Chinese; every dialog shows this label instead. */
export function speechModelLabel(m: { id: string; name: string }): string {
  return m.id === RECOMMENDED_MODEL ? 'Large v3 Turbo (Quantized)' : m.name;
}

/** The model the dialog preselects. */
export function chooseModel(models: readonly WhisperModel[], storedId: string, activeId: string): string {
  if (storedId && models.some((m) => m.id === storedId)) return storedId;
  const downloaded = models.filter((m) => m.downloaded);
  return (
    downloaded.find((m) => m.id === activeId)?.id ??
    downloaded[0]?.id ??
    models.find((m) => m.id === RECOMMENDED_MODEL)?.id ??
    models[0]?.id ??
    ''
  );
}

export interface DownloadTarget {
  url: string;
  title?: string;
  channel?: string;
  thumbnailUrl?: string;
}

/** The enqueue request for a download with the dialog's options. */
export function enqueueInput(
  target: DownloadTarget,
  quality: string,
  prefs: DownloadPrefs,
  translateTargetLang: string,
  force: boolean,
): EnqueueInput {
  const req: Partial<EnqueueRequest> & { url: string } = {
    url: target.url,
    quality,
    force,
    title: target.title ?? '',
    channel: target.channel ?? '',
    thumbnailUrl: target.thumbnailUrl ?? '',
    skipBuiltInSubs: !prefs.useBuiltInSubs,
    autoTranscribe: prefs.useWhisper,
    whisperModelId: prefs.whisperModelId,
    smartSegment: prefs.smartSegment,
    autoTranslate: prefs.translateToZh,
    translateTargetLang,
  };
  return req;
}

/** Retrying a task: force on, its own quality unless empty or a local import. */
export function retryInput(task: DownloadTask, prefs: DownloadPrefs, translateTargetLang: string): EnqueueInput {
  const quality = task.quality && task.quality !== 'local' ? task.quality : prefs.quality;
  return enqueueInput({ url: task.url, title: task.title, channel: task.channel, thumbnailUrl: task.thumbnailUrl }, quality, prefs, translateTargetLang, true);
}

// ---- tasks -------------------------------------------------------------------------------

export const ACTIVE = new Set(['queued', 'downloading', 'processing']);

export function visibleTasks(tasks: readonly DownloadTask[]): DownloadTask[] {
  return tasks.filter((t) => t.status !== 'completed').slice(0, 8);
}

/** The error without the tool's prefix, "ERROR:" and bracketed tags. */
export function shortenError(message: string): string {
  let s = message.trim();
  s = s.replace(/^(?:yt-dlp|ffmpeg)\s+failed:\s*/i, '');
  s = s.replace(/^ERROR:\s*/i, '');
  s = s.replace(/^(?:\[[^\]]*\]\s*)+/, '');
  return s.trim();
}

export const STATUS_KEYS: Record<string, string> = {
  queued: '排队中',
  downloading: '下载中',
  processing: '处理中',
  completed: '已完成',
  failed: '失败',
  canceled: '已取消',
};

/** Whether the ring shows a percentage (downloading, or installing tools with progress). */
export function showsPercent(task: DownloadTask): boolean {
  return task.status === 'downloading' || (task.status === 'processing' && task.stage === 'installing_toolchain' && task.progress > 0);
}

export const clampPercent = (p: number) => Math.min(100, Math.max(0, Number.isFinite(p) ? p : 0));

// ---- video platform ----------------------------------------------------------------------

/** The video-platform id of a URL, or '' when it has none. */
export function platformId(url: string): string {
  let u: URL;
  try {
    u = new URL(url.trim());
  } catch {
    return '';
  }
  const host = u.hostname.toLowerCase();
  const segs = u.pathname.split('/').filter(Boolean);
  if (host.includes('youtu.be')) return segs[0] ?? '';
  if (host.includes('youtube.com')) {
    const v = u.searchParams.get('v');
    if (v) return v;
    if (segs[0] === 'shorts' || segs[0] === 'embed') return segs[1] ?? '';
  }
  return '';
}

export const watchUrl = (id: string) => `https://www.youtube.com/watch?v=${encodeURIComponent(id)}`;
export const platformThumbnailUrl = (id: string) => `https://i.ytimg.com/vi/${encodeURIComponent(id)}/mqdefault.jpg`;
const isPlatformUrl = (url: string) => {
  try {
    const h = new URL(url).hostname.toLowerCase();
    return h.includes('youtu.be') || h.includes('youtube.com');
  } catch {
    return false;
  }
};

export function taskThumbnail(task: DownloadTask): string {
  if (task.thumbnailUrl) return task.thumbnailUrl;
  if (/^[A-Za-z0-9_-]{11}$/.test(task.videoId) && isPlatformUrl(task.url)) return platformThumbnailUrl(task.videoId);
  return '';
}

// ---- video order -------------------------------------------------------------------------

const collator = new Intl.Collator(undefined, { sensitivity: 'base' });
const added = (v: VideoItem) => v.createdAt || v.updatedAt || 0;

/** `knownShare` gives a video's known share of word tokens ("known" order); a video without one sorts below 0. */
export function sortVideos(
  videos: readonly VideoItem[],
  by: LibrarySort,
  dir: SortDir,
  knownShare: (v: VideoItem) => number | undefined = () => undefined,
): VideoItem[] {
  const sign = dir === 'asc' ? 1 : -1;
  const recent = (a: VideoItem, b: VideoItem) => added(a) - added(b);
  const key: Record<LibrarySort, (a: VideoItem, b: VideoItem) => number> = {
    recent,
    title: (a, b) => collator.compare(a.title || a.videoId, b.title || b.videoId),
    duration: (a, b) => (a.durationSec || 0) - (b.durationSec || 0),
    size: (a, b) => (a.mediaSize || 0) - (b.mediaSize || 0),
    known: (a, b) => (knownShare(a) ?? -1) - (knownShare(b) ?? -1),
  };
  const cmp = key[by];
  return [...videos].sort((a, b) => sign * (cmp(a, b) || recent(a, b)));
}

// ---- "From Vocabulary" -------------------------------------------------------------------

export interface VocabGroup {
  key: string;
  url: string;
  title: string;
  channel: string;
  thumbnailUrl: string;
  host: string;
  words: number;
  due: number;
  latest: number;
}

function httpUrl(s: string | undefined): string {
  const v = (s ?? '').trim();
  try {
    const u = new URL(v);
    return u.protocol === 'http:' || u.protocol === 'https:' ? v : '';
  } catch {
    return '';
  }
}

function hostLabel(url: string): string {
  try {
    return new URL(url).hostname.replace(/^www\./, '');
  } catch {
    return '';
  }
}

/** Videos met through saved words that are neither in the library nor being downloaded. */
export function vocabularyGroups(
  entries: readonly VocabularyEntry[],
  videos: readonly VideoItem[],
  tasks: readonly DownloadTask[],
  isDue: (e: VocabularyEntry) => boolean,
): VocabGroup[] {
  const urls = new Set<string>();
  const ids = new Set<string>();
  const known = (url: string) => {
    const u = url.trim();
    if (!u) return;
    urls.add(u);
    const id = platformId(u);
    if (id) ids.add(id);
  };
  for (const v of videos) known(v.sourceUrl);
  for (const t of tasks) if (ACTIVE.has(t.status)) known(t.url);

  const groups = new Map<string, VocabGroup>();
  // Thousands of words share a few hundred video addresses: each is parsed once.
  const parsed = new Map<string, { url: string; id: string }>();
  for (const e of entries) {
    if (e.status !== 'saved' && e.status !== 'known') continue;
    const raw = e.videoUrl ?? '';
    let p = parsed.get(raw);
    if (!p) {
      const u = httpUrl(raw);
      p = { url: u, id: u ? platformId(u) : '' };
      parsed.set(raw, p);
    }
    const { url, id } = p;
    if (!url) continue;
    if (urls.has(url) || (id && ids.has(id))) continue;
    const key = id ? `yt:${id}` : url;
    let g = groups.get(key);
    if (!g) {
      g = {
        key,
        url: id ? watchUrl(id) : url,
        title: '',
        channel: '',
        thumbnailUrl: id ? platformThumbnailUrl(id) : '',
        host: id ? 'YouTube' : hostLabel(url),
        words: 0,
        due: 0,
        latest: 0,
      };
      groups.set(key, g);
    }
    if (!g.title && e.videoTitle?.trim()) g.title = e.videoTitle.trim();
    if (!g.channel && e.videoChannelName?.trim()) g.channel = e.videoChannelName.trim();
    g.words++;
    if (isDue(e)) g.due++;
    g.latest = Math.max(g.latest, e.savedAt || e.lastSeenAt || 0);
  }
  const out = [...groups.values()];
  for (const g of out) if (!g.title) g.title = g.url;
  return out;
}

export function sortGroups(groups: readonly VocabGroup[], by: VocabVideosSort, dir: SortDir): VocabGroup[] {
  const sign = dir === 'asc' ? 1 : -1;
  const chain: Record<VocabVideosSort, (keyof VocabGroup)[]> = {
    words: ['words', 'due', 'latest'],
    due: ['due', 'words', 'latest'],
    recent: ['latest', 'words'],
  };
  const fields = chain[by];
  return [...groups].sort((a, b) => {
    for (const f of fields) {
      const d = (a[f] as number) - (b[f] as number);
      if (d) return sign * d;
    }
    return 0;
  });
}

// ---- drops -------------------------------------------------------------------------------

/** The first http(s) URL of the first useful line of dropped text (URI lists comment with "#"). */
export function droppedUrl(uriList: string, plain: string): string {
  const text = uriList || plain || '';
  const line = text
    .split(/\r?\n/)
    .map((l) => l.trim())
    .find((l) => l !== '' && !l.startsWith('#'));
  if (!line) return '';
  const m = /https?:\/\/\S+/i.exec(line);
  return m ? m[0] : '';
}

/** "1:02:03" style duration for cards. */
export function durationLabel(sec: number): string {
  if (!(sec > 0)) return '';
  const s = Math.floor(sec);
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const two = (n: number) => String(n).padStart(2, '0');
  return h ? `${h}:${two(m)}:${two(s % 60)}` : `${m}:${two(s % 60)}`;
}

/** Where a context menu of w × h opens for a pointer at (x, y): kept 8 px inside the window. */
export function menuPosition(x: number, y: number, w: number, h: number, winW: number, winH: number): { left: number; top: number } {
  return {
    left: Math.max(8, Math.min(x, winW - w - 8)),
    top: Math.max(8, Math.min(y, winH - h - 8)),
  };
}
