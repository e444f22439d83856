/** Typed readers and writers for the page's local-storage settings, each with its default. */
import type { Locale } from '../i18n/types';
import {
  PLAYBACK_SETTINGS_EVENT,
  STORAGE_KEYS as K,
  WATCH_PROGRESS_EVENT,
  isPlainObject,
  keysWithPrefix,
  readJSON,
  readRaw,
  removeKey,
  writeJSON,
  writeRaw,
} from './storage';
import {
  type LanguagePreference,
  type TranslationTarget,
  browserLanguages,
  isLocale,
  normalizeTranslationTarget,
  resolveAutoLocale,
} from './languages';
import type { User } from '../api/types';

function oneOf<T extends string>(key: string, allowed: readonly T[], fallback: T): T {
  const v = readRaw(key);
  return v !== null && (allowed as readonly string[]).includes(v) ? (v as T) : fallback;
}

// Theme
export type ThemePreference = 'system' | 'light' | 'dark';
export const readThemePreference = (): ThemePreference => oneOf(K.theme, ['system', 'light', 'dark'], 'system');
export const writeThemePreference = (p: ThemePreference): void => writeRaw(K.theme, p);

// Interface language
export function readLanguagePreference(): LanguagePreference {
  const v = readRaw(K.language);
  return isLocale(v) ? v : 'auto';
}
export function writeLanguagePreference(p: LanguagePreference): void {
  writeRaw(K.language, p === 'auto' ? null : p);
}

// Translation target
export function readTranslationPreference(): TranslationTarget | 'auto' {
  return normalizeTranslationTarget(readRaw(K.translationLang)) ?? 'auto';
}
export function writeTranslationPreference(p: TranslationTarget | 'auto'): void {
  writeRaw(K.translationLang, p === 'auto' ? null : p);
}

// Dictionary mode: detected from the system languages and stored on first read.
export function readDictMode(languages: readonly string[] = browserLanguages()): Locale {
  const v = readRaw(K.dictMode);
  if (isLocale(v)) return v;
  const detected = resolveAutoLocale(languages);
  writeRaw(K.dictMode, detected);
  return detected;
}
export const writeDictMode = (m: Locale): void => writeRaw(K.dictMode, m);

// Watch progress
export interface WatchProgress {
  currentSec: number;
  durationSec: number;
  ratio: number;
  updatedAt: number;
}
export function readWatchProgress(): Record<string, WatchProgress> {
  return readJSON<Record<string, WatchProgress>>(K.watchProgress, {}, (v) =>
    isPlainObject(v) ? (v as Record<string, WatchProgress>) : undefined,
  );
}
export function writeWatchProgress(map: Record<string, WatchProgress>): void {
  writeJSON(K.watchProgress, map);
  dispatch(WATCH_PROGRESS_EVENT);
}

// Where the player should start the next time it opens a video (a saved word's time): a request
// from the main window that the player takes once, in place of the watch progress.
export interface PlayerStartAt {
  videoId: string;
  sec: number;
  requestedAt: number;
}
const START_AT_FRESH_MS = 60_000;
export function requestPlayerStartAt(videoId: string, sec: number, now = Date.now()): void {
  writeJSON(K.playerStartAt, { videoId, sec, requestedAt: now } satisfies PlayerStartAt);
}
/** The start time asked for this video within the last minute, or null; a match is used up. */
export function takePlayerStartAt(videoId: string, now = Date.now()): number | null {
  const req = readJSON<PlayerStartAt | null>(K.playerStartAt, null, (v) => (isPlainObject(v) ? (v as unknown as PlayerStartAt) : undefined));
  if (!req || req.videoId !== videoId || typeof req.sec !== 'number' || !Number.isFinite(req.sec) || req.sec < 0) return null;
  if (typeof req.requestedAt !== 'number' || now - req.requestedAt > START_AT_FRESH_MS || req.requestedAt - now > START_AT_FRESH_MS) return null;
  removeKey(K.playerStartAt);
  return req.sec;
}

// Library sorting
export type LibrarySort = 'recent' | 'title' | 'duration' | 'size' | 'known';
export type SortDir = 'asc' | 'desc';
export type VocabVideosSort = 'words' | 'due' | 'recent';
export const readLibrarySort = (): LibrarySort => oneOf(K.libraryVideosSort, ['recent', 'title', 'duration', 'size', 'known'], 'recent');
export const readLibrarySortDir = (): SortDir => oneOf(K.libraryVideosSortDir, ['asc', 'desc'], 'desc');
export const readVocabVideosCollapsed = (): boolean => readRaw(K.vocabVideosCollapsed) === 'true';
export const readVocabVideosSort = (): VocabVideosSort => oneOf(K.vocabVideosSort, ['words', 'due', 'recent'], 'words');
export const readVocabVideosSortDir = (): SortDir => oneOf(K.vocabVideosSortDir, ['asc', 'desc'], 'desc');

// Session hint: the account shown before the native answer arrives. Never holds the token.
export interface SessionHint {
  expiresAt: number;
  user: User;
}
export function readSessionHint(): SessionHint | null {
  return readJSON<SessionHint | null>(K.authSessionHint, null, (v) =>
    isPlainObject(v) && isPlainObject(v.user) && typeof v.user.id === 'string' && v.user.id !== ''
      ? { expiresAt: typeof v.expiresAt === 'number' ? v.expiresAt : 0, user: v.user as unknown as User }
      : undefined,
  );
}
export function writeSessionHint(session: { expiresAt: number; user: User } | null): void {
  if (!session || !session.user?.id) writeRaw(K.authSessionHint, null);
  else writeJSON(K.authSessionHint, { expiresAt: session.expiresAt, user: session.user });
}

// Playback settings
export interface PlaybackSettings {
  autoPlay: boolean;
  defaultFullscreen: boolean;
  defaultImmersive: boolean;
  hideMainOnPlay: boolean;
  /** Screen readers read each new caption line (off: sighted users need no announcements). */
  announceCaptions: boolean;
}
export const DEFAULT_PLAYBACK_SETTINGS: PlaybackSettings = {
  autoPlay: true,
  defaultFullscreen: false,
  defaultImmersive: false,
  hideMainOnPlay: true,
  announceCaptions: false,
};
export function readPlaybackSettings(): PlaybackSettings {
  const v = readJSON<unknown>(K.playbackSettings, null);
  const out = { ...DEFAULT_PLAYBACK_SETTINGS };
  if (isPlainObject(v)) {
    for (const f of Object.keys(out) as (keyof PlaybackSettings)[]) {
      if (typeof v[f] === 'boolean') out[f] = v[f] as boolean;
    }
  }
  return out;
}
export function savePlaybackSettings(change: Partial<PlaybackSettings>): PlaybackSettings {
  const stored = readJSON<unknown>(K.playbackSettings, null);
  const merged = { ...(isPlainObject(stored) ? stored : {}), ...change };
  writeJSON(K.playbackSettings, merged);
  const next = readPlaybackSettings();
  dispatch(PLAYBACK_SETTINGS_EVENT, next);
  return next;
}

// Player
export function readPlayerSidebarOpen(): boolean {
  const v = readRaw(K.playerSidebarOpen);
  return !(v === '0' || v === 'false');
}
export const writePlayerSidebarOpen = (open: boolean): void => writeRaw(K.playerSidebarOpen, open ? '1' : '0');

export interface PlayerVolume {
  volume: number;
  muted: boolean;
}
export function readPlayerVolume(): PlayerVolume {
  const v = readJSON<unknown>(K.playerVolume, null);
  const out: PlayerVolume = { volume: 1, muted: false };
  if (isPlainObject(v)) {
    if (typeof v.volume === 'number' && Number.isFinite(v.volume)) out.volume = Math.min(1, Math.max(0, v.volume));
    if (typeof v.muted === 'boolean') out.muted = v.muted;
  }
  return out;
}
export const writePlayerVolume = (v: PlayerVolume): void => writeJSON(K.playerVolume, v);

export function readPlayerAlwaysOnTop(): boolean {
  const v = readRaw(K.playerAlwaysOnTop);
  return v === '1' || v === 'true';
}
export const writePlayerAlwaysOnTop = (on: boolean): void => writeRaw(K.playerAlwaysOnTop, on ? '1' : '0');

/** The stored subtitle style object (v2, else the older v1 which is never written), or null. */
export function readStoredSubtitleStyle(): Record<string, unknown> | null {
  const check = (v: unknown) => (isPlainObject(v) ? v : undefined);
  return readJSON(K.subtitleStyle, null, check) ?? readJSON(K.subtitleStyleLegacy, null, check);
}
export const writeSubtitleStyle = (style: Record<string, unknown>): void => writeJSON(K.subtitleStyle, style);

export const readSubtitleTrack = (videoId: string): string | null => readRaw(K.subtitleTrackPrefix + videoId) || null;
/** Every video's chosen track: {videoId: fileName}. */
export function readAllSubtitleTracks(): Record<string, string> {
  const out: Record<string, string> = {};
  for (const key of keysWithPrefix(K.subtitleTrackPrefix)) {
    const file = readRaw(key);
    if (file) out[key.slice(K.subtitleTrackPrefix.length)] = file;
  }
  return out;
}
export const writeSubtitleTrack = (videoId: string, fileName: string | null): void =>
  writeRaw(K.subtitleTrackPrefix + videoId, fileName);

// Review
export const readAutoPronounce = (): boolean => readRaw(K.autoPronounce) === 'true';

/** The share of reviews meant to be recalled, 0.70–0.97; 0.9 unless the learner chose another. */
export const DEFAULT_DESIRED_RETENTION = 0.9;
export function readDesiredRetention(): number {
  const v = Number(readRaw(K.desiredRetention));
  return Number.isFinite(v) && v >= 0.7 && v <= 0.97 ? v : DEFAULT_DESIRED_RETENTION;
}
export const writeDesiredRetention = (r: number): void => writeRaw(K.desiredRetention, String(Math.min(0.97, Math.max(0.7, Math.round(r * 100) / 100))));
export const writeAutoPronounce = (on: boolean): void => writeRaw(K.autoPronounce, on ? 'true' : 'false');
export const readAccent = (): 'us' | 'uk' => oneOf(K.accent, ['us', 'uk'], 'us');
export const writeAccent = (a: 'us' | 'uk'): void => writeRaw(K.accent, a);

function dispatch(name: string, detail?: unknown): void {
  try {
    window.dispatchEvent(new CustomEvent(name, { detail }));
  } catch {
    // no window (tests without a DOM)
  }
}
