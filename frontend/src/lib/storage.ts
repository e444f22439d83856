/**
 * Local storage access for the page's own settings. Every access swallows storage errors: an
 * unreadable value reads as its default and a failing write still changes the in-memory value.
 */

export const STORAGE_KEYS = {
  theme: 'lumaread.desktop.theme.v1',
  language: 'lumaread.desktop.language.v1',
  userLanguageProfile: 'lumaread.desktop.userLanguageProfile.v1',
  translationLang: 'lumaread.desktop.translationLang.v1',
  dictMode: 'lumaread.desktop.dictMode.v1',
  vocabulary: 'lumaread.desktop.vocabulary.v1',
  watchProgress: 'lumaread.desktop.watchProgress.v1',
  downloadPrefs: 'lumaread.desktop.downloadPrefs.v1',
  libraryVideosSort: 'lumaread.desktop.libraryVideosSort.v1',
  libraryVideosSortDir: 'lumaread.desktop.libraryVideosSortDir.v1',
  vocabVideosCollapsed: 'lumaread.desktop.vocabVideosCollapsed.v1',
  vocabVideosSort: 'lumaread.desktop.vocabVideosSort.v1',
  vocabVideosSortDir: 'lumaread.desktop.vocabVideosSortDir.v1',
  authSessionHint: 'lumaread.desktop.authSessionHint.v1',
  playbackSettings: 'lumaread.desktop.playbackSettings.v1',
  playerSidebarOpen: 'lumaread.desktop.playerSidebarOpen.v1',
  playerVolume: 'lumaread.desktop.playerVolume.v1',
  playerAlwaysOnTop: 'lumaread.desktop.playerAlwaysOnTop.v1',
  subtitleStyle: 'lumaread.desktop.subtitleStyle.v2',
  subtitleStyleLegacy: 'lumaread.desktop.subtitleStyle.v1',
  subtitleTrackPrefix: 'lumaread.desktop.subtitleTrack.v1:',
  autoPronounce: 'lumaread.desktop.autoPronounce.v1',
  accent: 'lumaread.desktop.accent.v1',
  playerStartAt: 'lumaread.desktop.playerStartAt.v1',
  desiredRetention: 'lumaread.desktop.desiredRetention.v1',
} as const;

export const SESSION_KEYS = {
  windowRevealed: 'lumaread.desktop.windowRevealed.v1',
} as const;

/** Window events that tell other parts of the same page that a stored value changed. */
export const WATCH_PROGRESS_EVENT = 'lumaread:watch-progress-change';
export const PLAYBACK_SETTINGS_EVENT = 'lumaread:playback-settings-change';

type Listener = (key: string) => void;

// Values whose write to storage failed; they stay authoritative in this window until the
// key changes elsewhere.
const memory = new Map<string, string | null>();
const listeners = new Set<Listener>();
let storageListenerInstalled = false;

function local(): Storage | null {
  try {
    return typeof window !== 'undefined' ? window.localStorage : null;
  } catch {
    return null;
  }
}

function notify(key: string): void {
  for (const l of [...listeners]) {
    try {
      l(key);
    } catch {
      // one faulty listener must not stop the others
    }
  }
}

function installStorageListener(): void {
  if (storageListenerInstalled || typeof window === 'undefined') return;
  storageListenerInstalled = true;
  window.addEventListener('storage', (e: StorageEvent) => {
    if (e.key === null) {
      memory.clear();
      notify('');
      return;
    }
    memory.delete(e.key);
    notify(e.key);
  });
}

export function readRaw(key: string): string | null {
  if (memory.has(key)) return memory.get(key) ?? null;
  try {
    return local()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** The keys present that start with `prefix` (stored ones and those only held in memory). */
export function keysWithPrefix(prefix: string): string[] {
  const out = new Set<string>();
  try {
    const s = local();
    for (let i = 0; s && i < s.length; i++) {
      const k = s.key(i);
      if (k?.startsWith(prefix)) out.add(k);
    }
  } catch {
    // storage refused: the memory copy is all there is
  }
  for (const [k, v] of memory) {
    if (!k.startsWith(prefix)) continue;
    if (v === null) out.delete(k);
    else out.add(k);
  }
  return [...out];
}

/** Writes a text value, or removes the key when `value` is null. Never throws. */
export function writeRaw(key: string, value: string | null): void {
  let ok = false;
  try {
    const s = local();
    if (s) {
      if (value === null) s.removeItem(key);
      else s.setItem(key, value);
      ok = true;
    }
  } catch {
    ok = false;
  }
  if (ok) memory.delete(key);
  else {
    installStorageListener();
    memory.set(key, value);
  }
  notify(key);
}

export function removeKey(key: string): void {
  writeRaw(key, null);
}

/** Parses a stored JSON value; anything missing, unparsable or refused by `validate` gives `fallback`. */
export function readJSON<T>(key: string, fallback: T, validate?: (v: unknown) => T | undefined): T {
  const raw = readRaw(key);
  if (raw === null) return fallback;
  try {
    const parsed: unknown = JSON.parse(raw);
    if (!validate) return parsed as T;
    const v = validate(parsed);
    return v === undefined ? fallback : v;
  } catch {
    return fallback;
  }
}

export function writeJSON(key: string, value: unknown): void {
  let text: string;
  try {
    text = JSON.stringify(value);
  } catch {
    return;
  }
  writeRaw(key, text);
}

/**
 * Calls `cb` when a key matching `filter` changes, in this window (through these helpers) or in
 * another window (storage notification). An empty key means "everything may have changed".
 */
export function subscribeStorage(filter: string | ((key: string) => boolean), cb: (key: string) => void): () => void {
  installStorageListener();
  const match = typeof filter === 'string' ? (k: string) => k === filter || k === '' : (k: string) => k === '' || filter(k);
  const l: Listener = (k) => {
    if (match(k)) cb(k);
  };
  listeners.add(l);
  return () => listeners.delete(l);
}

export function readSession(key: string): string | null {
  try {
    return window.sessionStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeSession(key: string, value: string): void {
  try {
    window.sessionStorage.setItem(key, value);
  } catch {
    // session storage unavailable: the reveal runs again on reload, which is harmless
  }
}

export function isPlainObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/** Test hook: forget in-memory overrides. */
export function resetStorageMemory(): void {
  memory.clear();
}
