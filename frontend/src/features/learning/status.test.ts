import { describe, expect, it } from "vitest";
import { VocabularyStore, type VocabularyEntry } from "../vocabulary";
import { setWordStatus } from "./change";
import { dictionaryForms } from "./forms";
import { KNOWN_STABILITY_DAYS, StatusIndex, type WordStatus, entryStatus } from "./status";

const review = (stability: number) => ({ version: 1 as const, due: 0, stability, difficulty: 5, elapsed_days: 0, scheduled_days: 0, learning_steps: 0, reps: 3, lapses: 0, state: 2 as const });
const entry = (normalizedWord: string, extra: Partial<VocabularyEntry> = {}): VocabularyEntry => ({
  normalizedWord, word: normalizedWord, status: "saved", meanings: [], lookupCount: 1, firstSeenAt: 1, lastSeenAt: 1, ...extra,
});

describe("entryStatus", () => {
  it.each<[string, Partial<VocabularyEntry>, WordStatus]>([
    ["saved, never reviewed", {}, "learning"],
    ["saved, stability below the threshold", { reviewState: review(KNOWN_STABILITY_DAYS - 0.5) }, "learning"],
    ["saved, stability at the threshold", { reviewState: review(KNOWN_STABILITY_DAYS) }, "known"],
    ["marked known", { status: "known", knownAt: 5 }, "known"],
    ["known and ignored", { status: "known", ignoredAt: 5 }, "ignored"],
    ["an ignoredAt on a saved word does not hide it", { ignoredAt: 5 }, "learning"],
    ["a status the desktop never writes", { status: "archived" }, "new"],
  ])("%s", (_name, extra, want) => {
    expect(entryStatus(entry("w", extra))).toBe(want);
  });
});

describe("StatusIndex", () => {
  const lemmas: Record<string, string[]> = { running: ["run"], left: ["leave"], ran: ["run"], better: ["good", "well"] };
  const index = new StatusIndex(
    [entry("run"), entry("well", { status: "known" }), entry("left", { status: "known", ignoredAt: 1 }), entry("gone", { status: "archived" })],
    (k) => lemmas[k] ?? [],
  );
  it.each<[string, string | null, WordStatus]>([
    ["run", "run", "learning"],
    ["running", "run", "learning"], // a form takes its saved dictionary form's status
    ["ran", "run", "learning"],
    ["better", "well", "known"], // the first lemma the vocabulary has
    ["left", "left", "ignored"], // the form's own entry wins over its lemma's
    ["gone", null, "new"],
    ["walk", null, "new"],
  ])("%s", (key, entryKey, status) => {
    expect(index.entryKeyOf(key)).toBe(entryKey);
    expect(index.statusOf(key)).toBe(status);
  });
});

describe("setWordStatus", () => {
  const make = (list: VocabularyEntry[]) => {
    const s = new Map([["lumaread.desktop.vocabulary.v1", JSON.stringify(list)]]);
    const store = new VocabularyStore({
      native: () => null,
      storage: () => ({ getItem: (k) => s.get(k) ?? null, setItem: (k, v) => void s.set(k, v), removeItem: (k) => void s.delete(k) }),
      now: () => 50,
      logError: () => {},
    });
    return store;
  };
  const statusAfter = async (list: VocabularyEntry[], word: string, entryKey: string | null, to: WordStatus) => {
    const store = make(list);
    await store.hydrate();
    setWordStatus(store, { word, entryKey }, to, { sourceText: "a line" }, 100);
    return { store, index: new StatusIndex(store.list(), (k) => (k === "running" ? ["run"] : [])) };
  };

  it.each<[string, VocabularyEntry[], WordStatus, WordStatus]>([
    ["new word marked known", [], "known", "known"],
    ["new word ignored", [], "ignored", "ignored"],
    ["new word saved", [], "learning", "learning"],
    ["learning word marked known", [entry("walk")], "known", "known"],
    ["known word back to learning", [entry("walk", { status: "known", knownAt: 3 })], "learning", "learning"],
    ["ignored word back to learning", [entry("walk", { status: "known", ignoredAt: 3 })], "learning", "learning"],
    ["ignored word marked known", [entry("walk", { status: "known", ignoredAt: 3 })], "known", "known"],
    ["learning word ignored", [entry("walk")], "ignored", "ignored"],
    ["learning word set new", [entry("walk")], "new", "new"],
  ])("%s", async (_name, list, to, want) => {
    const { store, index } = await statusAfter(list, "walk", list.length ? "walk" : null, to);
    expect(index.statusOf("walk")).toBe(want);
    if (want === "new") expect(store.get("walk")).toBeUndefined();
    else expect(["saved", "known"]).toContain(store.get("walk")!.status); // what sync carries
  });

  it("a new word marked known keeps what a save keeps, and its review fields survive ignoring and back", async () => {
    const { store } = await statusAfter([], "walk", null, "known");
    expect(store.get("walk")).toMatchObject({ status: "known", knownAt: 100, knownCount: 1, sourceText: "a line" });
    const reviewed = entry("walk", { reviewState: review(3), successfulReviewCount: 2 });
    const { store: s2 } = await statusAfter([reviewed], "walk", "walk", "ignored");
    setWordStatus(s2, { word: "walk", entryKey: "walk" }, "learning", {}, 200);
    const back = s2.get("walk")!;
    expect(back).toMatchObject({ status: "saved", reviewState: reviewed.reviewState, successfulReviewCount: 2 });
    expect(back.ignoredAt).toBeUndefined();
    expect(back.knownAt).toBeUndefined();
  });

  it("a form changes its dictionary form's entry, not a new one of its own", async () => {
    const { store, index } = await statusAfter([entry("run")], "running", "run", "known");
    expect(store.list().map((e) => e.normalizedWord)).toEqual(["run"]);
    expect(index.statusOf("running")).toBe("known");
  });
});

describe("dictionaryForms", () => {
  const heads = new Set(["run", "end", "news", "new", "city"]);
  const forms = dictionaryForms({ lemmasOf: (k) => (k === "running" ? ["run"] : []), isHeadword: (k) => heads.has(k) });
  it.each<[string, string[]]>([
    ["running", ["run"]], // WordNet's lemma
    ["ends", ["end"]], // no headword: its first candidate form that is one
    ["cities", ["city"]],
    ["news", []], // a headword is saved as itself, not as "new"
    ["zorbs", []],
  ])("%s", (key, want) => {
    expect(forms(key)).toEqual(want);
  });
});
