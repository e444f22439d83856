// Word statuses and comprehension of a two-hour transcript (2,000 lines, about 20,000 words)
// against a 20,000-word vocabulary, beside the tokenising the player already does for the same
// transcript. Run: npx vitest bench --run bench/learning.bench.ts
import { bench, describe } from "vitest";
import { comprehension } from "../src/features/learning/comprehension";
import { dictionaryForms } from "../src/features/learning/forms";
import { StatusIndex } from "../src/features/learning/status";
import { DictionaryService } from "../src/features/lookup/dictionary";
import type { EnglishModule } from "../src/features/lookup/types";
import type { VocabularyEntry } from "../src/features/vocabulary/types";
import { tokenize } from "../src/lib/subtitles";

const english = (await import("../src/features/lookup/data/english.data.js")).default as EnglishModule;
const svc = new DictionaryService({
  loadEnglish: async () => english,
  loadJapanese: async () => ({ meta: { version: "", publishedAt: 0, entryCount: 0, sha256: "", attribution: english.meta.languages.englishEnglish.attribution }, entries: {} }),
  loadKorean: async () => ({ meta: { version: "", publishedAt: 0, entryCount: 0, sha256: "", attribution: english.meta.languages.englishEnglish.attribution }, entries: {} }),
  native: () => null,
  fetch: async () => new Response("{}"),
  storage: () => null,
  languages: () => ["zh-CN"],
  now: () => 0,
});
await svc.loadEnglish();

let seed = 7;
const rand = () => ((seed = (seed * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff);
// Spoken text repeats its common words: draw from the 3,000 first headwords most of the time.
const heads = Object.keys(english.en).filter((w) => /^[a-z]+$/.test(w));
const common = heads.slice(0, 3000);
const suffixes = ["", "", "", "s", "ed", "ing", "'s"];
const pick = () => (rand() < 0.8 ? common : heads)[Math.floor(rand() * (rand() < 0.8 ? 3000 : heads.length))]!;
const lines = Array.from({ length: 2000 }, () => {
  const n = 6 + Math.floor(rand() * 9);
  return Array.from({ length: n }, () => pick() + suffixes[Math.floor(rand() * suffixes.length)]).join(" ") + ".";
});
const vocabulary: VocabularyEntry[] = Array.from({ length: 20_000 }, (_, i) => ({
  normalizedWord: heads[(i * 7919) % heads.length]!,
  word: heads[(i * 7919) % heads.length]!,
  status: i % 3 === 0 ? "saved" : "known",
  meanings: [],
  lookupCount: 1,
  firstSeenAt: 1,
  lastSeenAt: 1,
  ...(i % 50 === 0 ? { ignoredAt: 1 } : {}),
}));
const keys = lines.map((l) => tokenize(l).filter((t) => t.isWord).map((t) => t.normalized));
console.log(`transcript: ${lines.length} lines, ${keys.reduce((n, k) => n + k.length, 0)} words; vocabulary ${vocabulary.length}`);

const source = { lemmasOf: (k: string) => svc.lemmasOf(k), isHeadword: (k: string) => svc.isEnglishHeadword(k) };
const warm = dictionaryForms(source);
comprehension(keys, (k) => new StatusIndex(vocabulary, warm).statusOf(k));

describe("two-hour transcript against 20,000 words", () => {
  bench("reference: tokenise every line (what the player does once per track)", () => {
    for (const l of lines) tokenize(l);
  });
  bench("statuses and comprehension, first time (dictionary forms worked out)", () => {
    const index = new StatusIndex(vocabulary, dictionaryForms(source));
    comprehension(keys, (k) => index.statusOf(k));
  });
  bench("statuses and comprehension after a vocabulary change (forms remembered)", () => {
    const index = new StatusIndex(vocabulary, warm);
    comprehension(keys, (k) => index.statusOf(k));
  });
});
