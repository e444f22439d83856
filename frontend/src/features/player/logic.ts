/** The player's decisions that need no screen: tracks, window sizes, watch progress, meanings. */
import type { SubtitleTrack, VideoItem } from '../../api/types';
import { type WatchProgress, readWatchProgress, writeWatchProgress } from '../../lib/settings';
import { isYouTubeHost, webHost } from '../../lib/sourceUrl';

// ---- tracks ------------------------------------------------------------------------------

const isEnglish = (t: SubtitleTrack) => !t.language || t.language.toLowerCase().startsWith('en');
const isWhisper = (name: string) => name.toLowerCase().includes('whisper');

export function englishTracks(video: VideoItem | null): SubtitleTrack[] {
  return (video?.subtitles ?? []).filter(isEnglish);
}

/** The English track to show: the stored choice, else a generated track, else the first. */
export function chooseEnglishTrack(tracks: readonly SubtitleTrack[], stored: string | null): SubtitleTrack | null {
  if (stored) {
    const s = tracks.find((t) => t.fileName === stored);
    if (s) return s;
  }
  return tracks.find((t) => isWhisper(t.fileName)) ?? tracks[0] ?? null;
}

/**
 * The label of a subtitle track: "Whisper", "Imported subtitle", "YouTube" only for a YouTube
 * video's own track, "Site subtitle" for another site's, "Local subtitle" for a local file's
 * (catalogue keys), else the file name.
 */
export function trackLabel(track: SubtitleTrack, video: VideoItem | null): { key: string } | { text: string } {
  if (isWhisper(track.fileName)) return { text: 'Whisper' };
  if (track.imported) return { key: '导入的字幕' };
  if (/^video\.[\w-]+\.srt$/.test(track.fileName)) {
    const host = webHost(video?.sourceUrl);
    if (!host) return { key: '本地字幕' };
    return isYouTubeHost(host) ? { text: 'YouTube' } : { key: '网站字幕' };
  }
  return { text: track.fileName };
}

export const hasGeneratedTrack = (video: VideoItem | null) => englishTracks(video).some((t) => isWhisper(t.fileName));

/** The track of the second line for a translation target and interface language. */
export function chooseSecondaryTrack(video: VideoItem | null, target: string, uiLang: string): SubtitleTrack | null {
  const tracks = (video?.subtitles ?? []).filter((t) => t.language && !t.language.toLowerCase().startsWith('en'));
  const lang = (t: SubtitleTrack) => t.language.toLowerCase();
  const tg = target.toLowerCase();
  const ui = uiLang.toLowerCase();
  return (
    tracks.find((t) => lang(t) === tg) ??
    (tg.startsWith('zh') ? tracks.find((t) => lang(t).startsWith('zh')) : undefined) ??
    (tg ? tracks.find((t) => lang(t).startsWith(tg)) : undefined) ??
    (ui ? tracks.find((t) => lang(t).startsWith(ui)) : undefined) ??
    tracks[0] ??
    null
  );
}

// ---- window size -------------------------------------------------------------------------

export const SIDEBAR_W = 340;
export const TOPBAR_H = 38;

export interface Size {
  width: number;
  height: number;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** The first window size for a video's picture size on a screen (1440 × 900 when unknown). */
export function firstFitSize(videoW: number, videoH: number, screen: Size | null, sidebar: boolean): Size {
  const r = clamp(videoW / videoH, 0.5, 2.4);
  const avail = screen && screen.width > 0 && screen.height > 0 ? screen : { width: 1440, height: 900 };
  const extraW = sidebar ? SIDEBAR_W : 0;
  const extraH = sidebar ? TOPBAR_H : 0;
  const maxW = clamp(avail.width - 80, 820, 1440);
  const maxH = clamp(avail.height - 80, 480, 880);
  const picW = Math.max(480, maxW - extraW);
  const picH = Math.max(380, maxH - extraH);
  let w: number;
  let h: number;
  if (r >= 1) {
    w = Math.min(960, picW);
    h = w / r;
    if (h > picH) {
      h = picH;
      w = Math.min(picW, h * r);
    } else if (h < 400) {
      h = Math.min(400, picH);
      w = Math.min(picW, h * r);
    }
  } else {
    h = Math.min(720, picH);
    w = Math.max(420, Math.min(picW, h * r));
  }
  return { width: Math.round(w) + extraW, height: Math.round(h) + extraH };
}

/** The window after the sidebar opened (grow) or closed (shrink). */
export function sidebarToggleSize(current: Size, opened: boolean, screen: Size | null): Size {
  if (!opened) {
    return { width: Math.max(480, current.width - SIDEBAR_W), height: Math.max(270, current.height - TOPBAR_H) };
  }
  const avail = screen && screen.width > 0 && screen.height > 0 ? screen : { width: 1440, height: 900 };
  return {
    width: Math.min(current.width + SIDEBAR_W, Math.max(820, avail.width - 40)),
    height: Math.min(current.height + TOPBAR_H, Math.max(400, avail.height - 60)),
  };
}

/**
 * The window size that keeps the picture's ratio after the user resized the window, or null
 * when nothing should change. `last` is the size this logic set last.
 */
export function userResizeSize(current: Size, last: Size | null, ratio: number, screen: Size | null, sidebar: boolean): Size | null {
  if (!(ratio > 0)) return null;
  const extraW = sidebar ? SIDEBAR_W : 0;
  const extraH = sidebar ? TOPBAR_H : 0;
  const avail = screen && screen.width > 0 && screen.height > 0 ? screen : { width: 1440, height: 900 };
  const picW = Math.max(240, current.width - extraW);
  const picH = Math.max(180, current.height - extraH);
  if (Math.abs(picH - picW / ratio) <= 3) return null;
  const limW = Math.max(360, avail.width - 40 - extraW);
  const limH = Math.max(240, avail.height - 60 - extraH);
  const prev = last ?? current;
  const dW = Math.abs(current.width - prev.width);
  const dH = Math.abs(current.height - prev.height);
  let w: number;
  let h: number;
  if (dH > dW) {
    h = clamp(picH, 240, limH);
    w = h * ratio;
    if (w > limW) {
      w = limW;
      h = w / ratio;
    } else if (w < Math.min(360, limW)) {
      w = Math.min(360, limW);
      h = w / ratio;
    }
  } else {
    w = clamp(picW, 360, limW);
    h = w / ratio;
    if (h > limH) {
      h = limH;
      w = h * ratio;
    } else if (h < Math.min(240, limH)) {
      h = Math.min(240, limH);
      w = h * ratio;
    }
  }
  const next = { width: Math.round(w) + extraW, height: Math.round(h) + extraH };
  if (Math.abs(next.width - current.width) <= 2 && Math.abs(next.height - current.height) <= 2) return null;
  return next;
}

// ---- watch progress ----------------------------------------------------------------------

/** The record stored for a position, or null when it is not worth storing. */
export function progressRecord(t: number, d: number, now: number): WatchProgress | null {
  if (!Number.isFinite(t) || !Number.isFinite(d) || !(d > 0) || t < 1) return null;
  const ratio = clamp(t / d, 0, 1);
  if (ratio >= 0.97) return { currentSec: d, durationSec: d, ratio: 1, updatedAt: now };
  return { currentSec: t, durationSec: d, ratio, updatedAt: now };
}

export function saveWatchProgress(videoId: string, t: number, d: number, now = Date.now()): void {
  if (!videoId) return;
  const rec = progressRecord(t, d, now);
  if (!rec) return;
  writeWatchProgress({ ...readWatchProgress(), [videoId]: rec });
}

/** Where to resume a video of duration d, or null to start from the beginning. */
export function resumePosition(stored: WatchProgress | undefined, d: number): number | null {
  if (!stored || typeof stored.currentSec !== 'number' || typeof stored.ratio !== 'number') return null;
  if (stored.currentSec > 3 && stored.ratio < 0.97 && stored.currentSec < d - 2) return stored.currentSec;
  return null;
}

// ---- meanings ----------------------------------------------------------------------------

const POS = new Set(['n', 'v', 'vt', 'vi', 'a', 'adj', 'adv', 'conj', 'pron', 'prep', 'int', 'interj', 'num', 'art', 'aux', 'pl', 'abbr', 'det']);

/** Splits a leading part-of-speech label ("vt. to make") from the definition. */
export function splitPartOfSpeech(meaning: string): { pos: string; text: string } {
  const m = /^\s*([A-Za-z]+)\.\s*(.*)$/s.exec(meaning);
  if (m && POS.has(m[1]!.toLowerCase())) return { pos: m[1]!.toLowerCase(), text: m[2]! };
  return { pos: '', text: meaning };
}

export const PLAYBACK_RATES = [0.75, 0.85, 1, 1.25, 1.5, 2] as const;

/** Whole seconds stored with a saved word; undefined unless above 0. */
export function savedVideoTime(t: number): number | undefined {
  const s = Math.floor(t);
  return Number.isFinite(s) && s > 0 ? s : undefined;
}
