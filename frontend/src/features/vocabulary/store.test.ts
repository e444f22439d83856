import { describe, expect, it, vi } from "vitest";
import { PERSIST_FAILED_LOG, VOCABULARY_KEY, VocabularyStore, type VocabularyNative } from "./store";
import type { VocabularyEntry } from "./types";

function memoryStorage(init: Record<string, string> = {}) {
  const m = new Map(Object.entries(init));
  return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), removeItem: (k: string) => void m.delete(k), map: m };
}

/** A database that keeps the list as text, with saves that finish when released. */
function fakeDb(initial = "[]") {
  const db = { text: initial, saves: [] as string[], failIf: (_text: string) => false, delay: 0 };
  const native: VocabularyNative = {
    getVocabulary: vi.fn(async () => db.text),
    saveVocabulary: vi.fn(async (text: string) => {
      if (db.delay) await new Promise((r) => setTimeout(r, db.delay));
      if (db.failIf(text)) throw new Error("disk full");
      db.saves.push(text);
      db.text = text;
    }),
  };
  return { db, native };
}

function makeStore(native: VocabularyNative | null, storage = memoryStorage(), now = () => 1000) {
  const logError = vi.fn();
  const store = new VocabularyStore({ native: () => native, storage: () => storage, now, logError });
  return { store, storage, logError };
}

const legacyEntry = { normalizedWord: "old", word: "old", status: "saved", meanings: "not-an-array", lookupCount: 1, firstSeenAt: 1, lastSeenAt: 1 };

describe("hydrate", () => {
  it("moves a legacy local list into an empty database once and removes the key", async () => {
    const { db, native } = fakeDb("");
    const storage = memoryStorage({ [VOCABULARY_KEY]: JSON.stringify([legacyEntry]) });
    const { store } = makeStore(native, storage);
    const [a, b] = await Promise.all([store.hydrate(), store.hydrate()]);
    expect(a).toBe(b);
    expect(native.getVocabulary).toHaveBeenCalledTimes(1);
    expect(a).toEqual([{ ...legacyEntry, meanings: [] }]);
    expect(JSON.parse(db.text)).toEqual([{ ...legacyEntry, meanings: [] }]);
    expect(storage.map.has(VOCABULARY_KEY)).toBe(false);
  });

  it("keeps a non-empty database and leaves the legacy key alone", async () => {
    const { native } = fakeDb(JSON.stringify([{ ...legacyEntry, normalizedWord: "db" }]));
    const storage = memoryStorage({ [VOCABULARY_KEY]: JSON.stringify([legacyEntry]) });
    const { store } = makeStore(native, storage);
    expect((await store.hydrate()).map((e) => e.normalizedWord)).toEqual(["db"]);
    expect(native.saveVocabulary).not.toHaveBeenCalled();
    expect(storage.map.has(VOCABULARY_KEY)).toBe(true);
  });

  it("refuses a corrupted local list without the native side, and allows a retry", async () => {
    const storage = memoryStorage({ [VOCABULARY_KEY]: '{"a":1}' });
    const { store } = makeStore(null, storage);
    await expect(store.hydrate()).rejects.toThrow("本地词汇数据已损坏。");
    storage.map.set(VOCABULARY_KEY, "[]");
    await expect(store.hydrate()).resolves.toEqual([]);
  });
});

describe("writes", () => {
  it("are serialised in order, log a failure and carry on", async () => {
    const { db, native } = fakeDb();
    const { store, logError } = makeStore(native);
    await store.hydrate();
    db.delay = 5;
    db.failIf = (text) => text.includes("beta") && !text.includes("gamma");
    store.add("alpha");
    store.add("beta");
    store.add("gamma");
    await store.flush();
    expect(logError).toHaveBeenCalledWith(PERSIST_FAILED_LOG, expect.any(Error));
    expect(db.saves.map((s) => JSON.parse(s).map((e: VocabularyEntry) => e.normalizedWord))).toEqual([["alpha"], ["gamma", "beta", "alpha"]]);
  });

  it("go to local storage without the native side", async () => {
    const { store, storage } = makeStore(null);
    await store.hydrate();
    store.add("Hello");
    expect(JSON.parse(storage.map.get(VOCABULARY_KEY)!)[0]).toMatchObject({ normalizedWord: "hello", word: "Hello", lookupCount: 1 });
  });

  it("are refused before the list was read", () => {
    const { store } = makeStore(null);
    expect(() => store.add("x")).toThrow("词汇仍在加载。");
  });
});

describe("changes", () => {
  it("saving an existing known word makes it saved, merges meanings and keeps its review history", async () => {
    const history = [{ rating: "good", reviewedAt: 5, nextReviewAt: 9, firstReview: true }];
    const known: VocabularyEntry = {
      normalizedWord: "run", word: "Run", status: "known", knownAt: 7, knownCount: 1, meanings: ["v. 跑"], lookupCount: 2, firstSeenAt: 1, lastSeenAt: 7, savedAt: 1,
      reviewHistory: history as VocabularyEntry["reviewHistory"], successfulReviewCount: 3, nextReviewAt: 99, sourceText: "old sentence", videoTitle: "Old", custom: "dropped",
    };
    const { native } = fakeDb(JSON.stringify([known]));
    const { store } = makeStore(native, memoryStorage(), () => 500);
    await store.hydrate();
    const e = store.add("running", { meanings: [" v. 跑 ", "n. 跑步", ""], sourceText: "  ", videoTitle: "New" });
    expect(e).toMatchObject({ normalizedWord: "running" });
    const again = store.add(" RUN ", { meanings: ["n. 跑步", " v. 跑"], sourceText: " I run. " });
    expect(again).toMatchObject({ word: "Run", status: "saved", meanings: ["v. 跑", "n. 跑步"], lookupCount: 3, lastSeenAt: 500, savedAt: 1, firstSeenAt: 1, reviewHistory: history, successfulReviewCount: 3, nextReviewAt: 99, sourceText: "I run.", videoTitle: "Old", knownCount: 1 });
    expect(again.knownAt).toBeUndefined();
    expect(again.custom).toBeUndefined();
    expect(() => store.add("  ...  ")).toThrow("请输入要保存的英文单词。");
  });

  it("toggles known, marks many known and removes by key", async () => {
    const { native } = fakeDb();
    const { store } = makeStore(native);
    await store.hydrate();
    for (const w of ["a1", "b2", "c3"]) store.add(w);
    expect(store.toggleKnown("a1", 10)).toMatchObject({ status: "known", knownAt: 10, knownCount: 1 });
    expect(store.toggleKnown("a1", 11)).toMatchObject({ status: "saved", lastSeenAt: 11 });
    expect(store.get("a1")?.knownAt).toBeUndefined();
    expect(store.toggleKnown("missing", 1)).toBeUndefined();
    store.toggleKnown("b2", 12);
    const before = store.getVersion();
    expect(store.markKnownMany(["b2"], 13)).toBe(0);
    expect(store.getVersion()).toBe(before);
    expect(store.markKnownMany(["a1", "b2", "c3"], 14)).toBe(2);
    expect(store.get("b2")?.knownAt).toBe(12);
    store.removeMany(["a1", "c3"]);
    store.removeMany([]);
    expect(store.list().map((e) => e.normalizedWord)).toEqual(["b2"]);
  });

  it("reviews an entry, restores a previous copy, and refuses a missing word", async () => {
    const { native } = fakeDb();
    const { store } = makeStore(native);
    await store.hydrate();
    const saved = store.add("word");
    const reviewed = store.review("word", "good", 2000);
    expect(reviewed).toMatchObject({ lastSeenAt: 2000, lastReviewedAt: 2000, firstReviewedAt: 2000 });
    store.restore(saved);
    expect(store.get("word")).toEqual(saved);
    store.remove("word");
    store.restore(saved);
    expect(store.list()[0]).toEqual(saved);
    expect(() => store.review("nothing", "good", 1)).toThrow("这个单词已不在本地词汇中。");
  });
});

/**
 * A database that merges like the native side: of the window's list only the words changed since
 * `base` are applied; the answer is the stored list when it differs from the window's.
 */
function mergingDb(initial: VocabularyEntry[] = []) {
  const db = { list: initial, bases: [] as (string | undefined)[], fail: false, delay: 0 };
  const byWord = (list: VocabularyEntry[]) => new Map(list.map((e) => [e.normalizedWord, JSON.stringify(e)]));
  const native: VocabularyNative = {
    getVocabulary: async () => JSON.stringify(db.list),
    saveVocabulary: async (text: string, base?: string) => {
      if (db.delay) await new Promise((r) => setTimeout(r, db.delay));
      if (db.fail) throw new Error("disk full");
      db.bases.push(base);
      const page = byWord(JSON.parse(text));
      const before = byWord(JSON.parse(base ?? "[]"));
      const stored = byWord(db.list);
      for (const [w, e] of page) if (before.get(w) !== e) stored.set(w, e);
      for (const w of before.keys()) if (!page.has(w)) stored.delete(w);
      db.list = [...stored.values()].map((e) => JSON.parse(e));
      const same = stored.size === page.size && [...page].every(([w, e]) => stored.get(w) === e);
      return same ? null : JSON.stringify(db.list);
    },
  };
  return { db, native };
}

const saved = (w: string) => ({ normalizedWord: w, word: w, status: "saved", meanings: [], lookupCount: 1, firstSeenAt: 1, lastSeenAt: 1 });
const words = (list: { normalizedWord: string }[]) => list.map((e) => e.normalizedWord).sort();

describe("saves made from an older list", () => {
  it("keep words written since the window read its list, and the window shows them", async () => {
    const { db, native } = mergingDb([saved("base")]);
    const { store } = makeStore(native);
    await store.hydrate();
    db.list = [saved("pulled"), saved("base")]; // a sync's write-back
    store.add("mine");
    await store.flush();
    expect(words(db.list)).toEqual(["base", "mine", "pulled"]);
    expect(words(store.list())).toEqual(["base", "mine", "pulled"]);
    // The adopted list is the next base: removing a word is the only change sent.
    store.remove("base");
    await store.flush();
    expect(words(db.list)).toEqual(["mine", "pulled"]);
    expect(JSON.parse(db.bases[1]!).map((e: VocabularyEntry) => e.normalizedWord)).toContain("pulled");
  });

  it("carry a failed save's change in the next one", async () => {
    const { db, native } = mergingDb([saved("other")]);
    const { store, logError } = makeStore(native);
    await store.hydrate();
    db.fail = true;
    store.add("alpha");
    await store.flush();
    expect(logError).toHaveBeenCalledWith(PERSIST_FAILED_LOG, expect.any(Error));
    db.fail = false;
    store.add("beta");
    await store.flush();
    expect(words(db.list)).toEqual(["alpha", "beta", "other"]);
  });

  it("adopt only the answer to the newest change", async () => {
    const { db, native } = mergingDb();
    const { store } = makeStore(native);
    await store.hydrate();
    db.list = [saved("pulled")];
    db.delay = 5;
    store.add("one");
    store.add("two"); // made before the first answer: the first must not replace it
    await store.flush();
    expect(words(store.list())).toEqual(["one", "pulled", "two"]);
    expect(words(db.list)).toEqual(["one", "pulled", "two"]);
  });

  it("keep review histories whole through compact loading, changes and merges", async () => {
    const review = (at: number, first = false) => ({ rating: "good" as const, reviewedAt: at, nextReviewAt: at + 1, firstReview: first });
    const withHistory = (w: string, n: number) => ({ ...saved(w), lastReviewedAt: n, reviewHistory: Array.from({ length: n }, (_, i) => review(10 + i, i === 0)) });
    const { db, native } = mergingDb([withHistory("a", 3), withHistory("b", 2)]);
    const { store } = makeStore(native, memoryStorage(), () => 5000);
    await store.hydrate();
    db.list = [withHistory("a", 3), withHistory("b", 4)]; // another window reviewed "b" twice
    store.toggleKnown("a", 100);
    store.review("a", "good", 200);
    await store.flush();
    const stored = new Map(db.list.map((e) => [e.normalizedWord, e]));
    expect(stored.get("a")!.reviewHistory!.map((h) => h.reviewedAt)).toEqual([10, 11, 12, 200]);
    expect(stored.get("b")!.reviewHistory).toHaveLength(4);
    expect(store.get("b")!.reviewHistory).toEqual(withHistory("b", 4).reviewHistory);
  });

  it("are never undone by a re-read that started before them", async () => {
    const { db, native } = mergingDb([saved("a")]);
    const { store } = makeStore(native);
    await store.hydrate();
    db.list = [saved("b"), saved("a")];
    const reading = store.syncFromSQLiteIfChanged();
    store.add("mine"); // while the re-read waits for the database
    await reading;
    await store.flush();
    expect(words(store.list())).toEqual(["a", "b", "mine"]);
  });

  it("are never undone by a re-read that started before a removal and its undo", async () => {
    const { db, native } = mergingDb([saved("music")]);
    const { store } = makeStore(native);
    await store.hydrate();
    let answer: (text: string) => void = () => {};
    native.getVocabulary = () => new Promise((r) => (answer = r));
    const reading = store.syncFromSQLiteIfChanged();
    await new Promise((r) => setTimeout(r, 0));
    const before = store.get("music")!;
    store.remove("music");
    await store.flush();
    const between = JSON.stringify(db.list); // what the re-read saw: the word removed
    store.restore(before); // the same text as when the re-read started
    await store.flush();
    answer(between);
    await reading;
    expect(words(db.list)).toEqual(["music"]);
    expect(words(store.list())).toEqual(["music"]);
  });
});

describe("syncFromSQLiteIfChanged", () => {
  it("replaces the list only when the database differs from what this window knows", async () => {
    const { db, native } = fakeDb();
    const { store } = makeStore(native);
    await store.hydrate();
    store.add("mine");
    expect(await store.syncFromSQLiteIfChanged()).toBe(false);
    db.text = JSON.stringify([{ normalizedWord: "theirs", word: "theirs", status: "saved", meanings: [], lookupCount: 1, firstSeenAt: 1, lastSeenAt: 1 }]);
    expect(await store.syncFromSQLiteIfChanged()).toBe(true);
    expect(store.list().map((e) => e.normalizedWord)).toEqual(["theirs"]);
  });
});
