// The window's vocabulary: one list, kept in memory, written whole to the database (or to local
// storage without the native side). Writes are serialised and keep their order. The list is kept
// as objects only (review histories compact, see lib/reviewHistory); its text is made per save.
import { parseVocabularyText } from "../../lib/reviewHistory";
import { normalizeWord } from "../lookup";
import { rateEntry } from "./scheduler";
import type { AddOptions, RatingName, VocabularyEntry } from "./types";

export const VOCABULARY_KEY = "lumaread.desktop.vocabulary.v1";
export const PERSIST_FAILED_LOG = "[Lumaread Desktop] Failed to persist vocabulary to SQLite:";

export class VocabularyError extends Error {}

export interface VocabularyNative {
  getVocabulary(): Promise<string>;
  /**
   * Saves the whole list; with `base` (the list it was made from) only this window's changes since
   * then are applied, and the answer is the stored list when it differs from `text`.
   */
  saveVocabulary(text: string, base?: string): Promise<string | null | undefined | void>;
}

export interface VocabularyBackend {
  native: () => VocabularyNative | null;
  storage: () => Pick<Storage, "getItem" | "setItem" | "removeItem"> | null;
  now: () => number;
  logError: (...args: unknown[]) => void;
}

/** Every entry's meanings become an array. */
export function normalizeList(list: unknown[]): VocabularyEntry[] {
  const out: VocabularyEntry[] = [];
  for (const e of list) {
    if (!e || typeof e !== "object" || Array.isArray(e)) continue;
    const entry = e as VocabularyEntry;
    out.push(Array.isArray(entry.meanings) ? entry : { ...entry, meanings: [] });
  }
  return out;
}

function parseList(text: string | null | undefined): unknown[] {
  if (!text || !text.trim()) return [];
  const v: unknown = parseVocabularyText(text);
  return Array.isArray(v) ? v : [];
}

/**
 * The texts of several lists, each exactly JSON.stringify(list); an entry shared by them (entries
 * are never changed in place) is serialised once.
 */
function serializeLists(...lists: readonly VocabularyEntry[][]): string[] {
  const pieces = new Map<VocabularyEntry, string>();
  const piece = (e: VocabularyEntry) => {
    let t = pieces.get(e);
    if (t === undefined) {
      t = JSON.stringify(e);
      pieces.set(e, t);
    }
    return t;
  };
  return lists.map((l) => `[${l.map(piece).join(",")}]`);
}

/** Whether two lists serialise alike, compared entry by entry rather than as two whole texts. */
function sameLists(a: readonly VocabularyEntry[], b: readonly VocabularyEntry[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    if (a[i] !== b[i] && JSON.stringify(a[i]) !== JSON.stringify(b[i])) return false;
  }
  return true;
}

// A word back in learning is no longer known, nor hidden as ignored.
function withoutKnownAt(e: VocabularyEntry): VocabularyEntry {
  const copy = { ...e };
  delete copy.knownAt;
  delete copy.ignoredAt;
  return copy;
}

export class VocabularyStore {
  private entries: VocabularyEntry[] | null = null;
  // This window's list as the database is known to hold it: the base of the next save, so that a
  // save carries only this window's changes and never undoes words written by a sync or another
  // window since. It shares its unchanged entries with `entries`.
  private base: VocabularyEntry[] = [];
  private hydrating: Promise<VocabularyEntry[]> | null = null;
  private writes: Promise<void> = Promise.resolve();
  // Counts this window's changes: a remove and its undo give the same text again, so "did the list
  // change meanwhile" is asked of the count, never of the text.
  private made = 0;
  private listeners = new Set<() => void>();
  private version = 0;

  constructor(private backend: VocabularyBackend) {}

  // ---- subscription (React) -----------------------------------------------------------

  subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  getVersion = (): number => this.version;

  private changed(): void {
    this.version++;
    for (const fn of [...this.listeners]) {
      try {
        fn();
      } catch {
        /* one listener must not stop the others */
      }
    }
  }

  // ---- loading ------------------------------------------------------------------------

  isHydrated(): boolean {
    return this.entries !== null;
  }

  /** Loads the list once; concurrent callers share the load and a failure allows a retry. */
  hydrate(): Promise<VocabularyEntry[]> {
    if (this.entries) return Promise.resolve(this.entries);
    if (!this.hydrating) {
      this.hydrating = this.load()
        .then((list) => {
          this.entries = list;
          this.changed();
          return list;
        })
        .finally(() => {
          this.hydrating = null;
        });
    }
    return this.hydrating;
  }

  private async load(): Promise<VocabularyEntry[]> {
    const native = this.backend.native();
    const storage = this.backend.storage();
    if (native) {
      const text = await native.getVocabulary();
      let list: VocabularyEntry[];
      try {
        list = normalizeList(parseList(text));
      } catch {
        list = [];
      }
      this.base = list;
      if (list.length === 0) {
        const legacy = this.readLegacy(storage);
        if (legacy.length > 0) {
          const [moved, base] = serializeLists(legacy, list);
          await native.saveVocabulary(moved!, base);
          try {
            storage?.removeItem(VOCABULARY_KEY);
          } catch {
            /* the key stays; the database already holds the list */
          }
          this.base = legacy;
          return legacy;
        }
      }
      return list;
    }
    let raw: string | null = null;
    try {
      raw = storage?.getItem(VOCABULARY_KEY) ?? null;
    } catch {
      raw = null;
    }
    if (raw === null || raw.trim() === "") return [];
    let value: unknown;
    try {
      value = JSON.parse(raw);
    } catch {
      throw new VocabularyError("本地词汇数据已损坏。");
    }
    if (!Array.isArray(value)) throw new VocabularyError("本地词汇数据已损坏。");
    return normalizeList(value);
  }

  private readLegacy(storage: Pick<Storage, "getItem"> | null): VocabularyEntry[] {
    try {
      const raw = storage?.getItem(VOCABULARY_KEY);
      const v: unknown = raw ? JSON.parse(raw) : null;
      return Array.isArray(v) ? normalizeList(v) : [];
    } catch {
      return [];
    }
  }

  // ---- writing ------------------------------------------------------------------------

  private write(list: VocabularyEntry[]): void {
    const normalized = normalizeList(list);
    this.entries = normalized;
    const seq = ++this.made;
    const native = this.backend.native();
    if (native) {
      // The text is made when the save's turn comes, and dropped once sent.
      this.writes = this.writes.then(() => this.persist(native, normalized, seq));
    } else {
      try {
        this.backend.storage()?.setItem(VOCABULARY_KEY, JSON.stringify(normalized));
      } catch {
        /* a full or disabled storage never stops the change */
      }
    }
    this.changed();
  }

  private async persist(native: VocabularyNative, list: VocabularyEntry[], seq: number): Promise<void> {
    let stored: unknown;
    try {
      const [text, base] = serializeLists(list, this.base);
      stored = await native.saveVocabulary(text!, base);
    } catch (err) {
      // The base stays, so the next save carries this change as well.
      this.backend.logError(PERSIST_FAILED_LOG, err);
      return;
    }
    this.base = list;
    if (typeof stored !== "string" || stored === "" || this.made !== seq) return; // a newer save follows
    let read: VocabularyEntry[];
    try {
      read = normalizeList(parseList(stored));
    } catch {
      return;
    }
    this.base = read;
    if (sameLists(read, list)) return;
    this.entries = read;
    this.changed();
  }

  flush(): Promise<void> {
    return this.writes;
  }

  async reloadFromSQLite(): Promise<VocabularyEntry[]> {
    await this.flush();
    this.entries = null;
    return this.hydrate();
  }

  /** Re-reads the database list; true when it differed from what this window last read or wrote. */
  async syncFromSQLiteIfChanged(): Promise<boolean> {
    const native = this.backend.native();
    if (!native) return false;
    const mine = this.made;
    await this.flush();
    const text = await native.getVocabulary();
    // A change made meanwhile is not in what was read; its save answers with the stored list.
    if (this.made !== mine) return false;
    let list: VocabularyEntry[];
    try {
      list = normalizeList(parseList(text));
    } catch {
      return false;
    }
    if (this.entries && sameLists(list, this.entries)) return false;
    this.entries = list;
    this.base = list;
    this.changed();
    return true;
  }

  // ---- reading ------------------------------------------------------------------------

  list(): VocabularyEntry[] {
    return this.entries ?? [];
  }

  get(key: string): VocabularyEntry | undefined {
    return this.list().find((e) => e.normalizedWord === key);
  }

  private current(): VocabularyEntry[] {
    // Changing a list that was never read would overwrite the stored one.
    if (!this.entries) throw new VocabularyError("词汇仍在加载。");
    return this.entries;
  }

  // ---- changes ------------------------------------------------------------------------

  add(word: string, options: AddOptions = {}): VocabularyEntry {
    const key = normalizeWord(word);
    if (!key) throw new VocabularyError("请输入要保存的英文单词。");
    const list = this.current();
    const now = this.backend.now();
    const old = list.find((e) => e.normalizedWord === key);
    const optionMeanings = (options.meanings ?? []).map((m) => (typeof m === "string" ? m.trim() : "")).filter(Boolean);
    const sourceText = typeof options.sourceText === "string" ? options.sourceText.trim() : "";
    let entry: VocabularyEntry;
    if (old) {
      const meanings = [...old.meanings];
      for (const m of optionMeanings) if (!meanings.includes(m)) meanings.push(m);
      entry = {
        normalizedWord: key,
        word: old.word,
        status: "saved",
        meanings,
        lookupCount: (old.lookupCount ?? 0) + 1,
        firstSeenAt: old.firstSeenAt,
        lastSeenAt: now,
        savedAt: old.savedAt,
      };
      const carried = ["nextReviewAt", "firstReviewedAt", "reviewState", "reviewHistory", "successfulReviewCount", "knownCount", "lastReviewedAt", "relearningCount"] as const;
      for (const f of carried) if (old[f] !== undefined) (entry as Record<string, unknown>)[f] = old[f];
      const fromOptions = ["dictionaryAttribution", "videoUrl", "videoTitle", "videoChannelName", "videoTime"] as const;
      for (const f of fromOptions) {
        const v = options[f] !== undefined ? options[f] : old[f];
        if (v !== undefined) (entry as Record<string, unknown>)[f] = v;
      }
      const st = sourceText || old.sourceText;
      if (st) entry.sourceText = st;
      if (entry.videoTime === 0) delete entry.videoTime;
      this.write(list.map((e) => (e.normalizedWord === key ? entry : e)));
    } else {
      entry = {
        normalizedWord: key,
        word: word.trim(),
        status: "saved",
        meanings: [...new Set(optionMeanings)],
        lookupCount: 1,
        firstSeenAt: now,
        lastSeenAt: now,
        savedAt: now,
        knownCount: 0,
        successfulReviewCount: 0,
        relearningCount: 0,
      };
      if (options.dictionaryAttribution) entry.dictionaryAttribution = options.dictionaryAttribution;
      if (sourceText) entry.sourceText = sourceText;
      for (const f of ["videoUrl", "videoTitle", "videoChannelName"] as const) if (options[f]) entry[f] = options[f];
      if (typeof options.videoTime === "number" && options.videoTime > 0) entry.videoTime = Math.floor(options.videoTime);
      this.write([entry, ...list]);
    }
    return entry;
  }

  private toggled(e: VocabularyEntry, now: number): VocabularyEntry {
    if (e.status !== "known") {
      return { ...e, status: "known", knownAt: now, knownCount: (e.knownCount ?? 0) + 1, savedAt: e.savedAt ?? now, lastSeenAt: now };
    }
    return { ...withoutKnownAt(e), status: "saved", savedAt: e.savedAt ?? now, lastSeenAt: now };
  }

  toggleKnown(key: string, now: number = this.backend.now()): VocabularyEntry | undefined {
    const list = this.current();
    const old = list.find((e) => e.normalizedWord === key);
    if (!old) return undefined;
    const next = this.toggled(old, now);
    this.write(list.map((e) => (e === old ? next : e)));
    return next;
  }

  markKnownMany(keys: Iterable<string>, now: number = this.backend.now()): number {
    const set = new Set(keys);
    const list = this.current();
    let changed = 0;
    const next = list.map((e) => {
      if (!set.has(e.normalizedWord) || e.status === "known") return e;
      changed++;
      return this.toggled(e, now);
    });
    if (changed) this.write(next);
    return changed;
  }

  /**
   * Marks words known in one write: a word already saved becomes known as the toggle makes it, a
   * new word gets a known entry of its own. Returns how many entries were added and changed.
   */
  markKnownWords(words: Iterable<string>, now: number = this.backend.now()): { added: number; marked: number } {
    const list = this.current();
    const byKey = new Map(list.map((e) => [e.normalizedWord, e]));
    const fresh: VocabularyEntry[] = [];
    const change = new Map<string, VocabularyEntry>();
    for (const w of words) {
      const key = normalizeWord(w);
      if (!key) continue;
      const old = byKey.get(key);
      if (old) {
        if (old.status !== "known" && !change.has(key)) change.set(key, this.toggled(old, now));
        continue;
      }
      const e: VocabularyEntry = {
        normalizedWord: key, word: w.trim(), status: "known", meanings: [], lookupCount: 0, firstSeenAt: now, lastSeenAt: now, savedAt: now,
        knownAt: now, knownCount: 1, successfulReviewCount: 0, relearningCount: 0,
      };
      byKey.set(key, e);
      fresh.push(e);
    }
    if (fresh.length || change.size) this.write([...fresh, ...list.map((e) => change.get(e.normalizedWord) ?? e)]);
    return { added: fresh.length, marked: change.size };
  }

  remove(key: string): void {
    this.removeMany([key]);
  }

  removeMany(keys: Iterable<string>): void {
    const set = new Set(keys);
    if (set.size === 0) return;
    const list = this.current();
    const next = list.filter((e) => !set.has(e.normalizedWord));
    if (next.length !== list.length) this.write(next);
  }

  review(key: string, rating: RatingName, now: number = this.backend.now()): VocabularyEntry {
    const list = this.current();
    const old = list.find((e) => e.normalizedWord === key);
    if (!old) throw new VocabularyError("这个单词已不在本地词汇中。");
    const next = { ...rateEntry(old, rating, now), lastSeenAt: now };
    this.write(list.map((e) => (e === old ? next : e)));
    return next;
  }

  /** Puts a previous copy of an entry back (undo). */
  restore(entry: VocabularyEntry): void {
    const list = this.current();
    const i = list.findIndex((e) => e.normalizedWord === entry.normalizedWord);
    this.write(i >= 0 ? list.map((e, j) => (j === i ? entry : e)) : [entry, ...list]);
  }
}
