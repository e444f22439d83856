// Speed of the lookup, the due queue and the words page list. Run: npx vitest bench --run bench/lookup.bench.ts
import { bench, describe } from "vitest";
import { DictionaryService } from "../src/features/lookup/dictionary";
import type { EnglishModule, SingleModule } from "../src/features/lookup/types";
import { dueQueue } from "../src/features/vocabulary/scheduler";
import { wordsPageList } from "../src/features/vocabulary/list";
import type { VocabularyEntry } from "../src/features/vocabulary/types";

const t0 = performance.now();
const english = (await import("../src/features/lookup/data/english.data.js")).default as EnglishModule;
const japanese = (await import("../src/features/lookup/data/japanese.data.js")).default as SingleModule;
const svc = new DictionaryService({
  loadEnglish: async () => english,
  loadJapanese: async () => japanese,
  loadKorean: async () => ({ meta: japanese.meta, entries: {} }),
  native: () => null,
  fetch: async () => new Response("{}"),
  storage: () => null,
  languages: () => ["zh-CN"],
  now: () => 0,
});
await svc.loadEnglish();
const firstAnswer = svc.lookupCombined("running", "zh");
console.log(`english module: import + first lookup ${(performance.now() - t0).toFixed(1)} ms (hit: ${firstAnswer?.word})`);
await svc.loadBuiltin("ja");

// Random words: dictionary headwords with inflections and some non-words.
const heads = Object.keys(english.en);
let seed = 42;
const rand = () => ((seed = (seed * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff);
const suffixes = ["", "s", "ed", "ing", "ly", "er", "est", "'s", "ies", "zz"];
const words = Array.from({ length: 10_000 }, () => heads[Math.floor(rand() * heads.length)] + suffixes[Math.floor(rand() * suffixes.length)]);

const DAY = 86_400_000;
const NOW = Date.UTC(2026, 0, 1);
const entries: VocabularyEntry[] = Array.from({ length: 5000 }, (_, i) => ({
  normalizedWord: `word${i}`,
  word: `word${i}`,
  status: i % 7 === 0 ? "known" : "saved",
  meanings: [`n. meaning ${i}`],
  lookupCount: 1,
  firstSeenAt: NOW - i * 1000,
  lastSeenAt: NOW - i * 1000,
  savedAt: NOW - i * 1000,
  nextReviewAt: i % 3 === 0 ? undefined : NOW + (i % 11 - 5) * DAY,
  lastReviewedAt: i % 3 === 0 ? undefined : NOW - DAY,
}));

describe("lookup", () => {
  bench("combined lookup of 10,000 random words (mode zh)", () => {
    for (const w of words) svc.lookupCombined(w, "zh");
  });
  bench("combined lookup of 10,000 random words (mode ja)", () => {
    for (const w of words) svc.lookupCombined(w, "ja");
  });
});

describe("5,000 entries", () => {
  bench("due queue", () => {
    dueQueue(entries, NOW);
  });
  bench("words page list: due first, no filter", () => {
    wordsPageList(entries, "all", "", "due", NOW);
  });
  bench("words page list: text filter, recently added", () => {
    wordsPageList(entries, "all", "word49", "recent", NOW);
  });
});
