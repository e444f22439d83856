import { describe, expect, it } from "vitest";
import type { VocabularyEntry } from "../vocabulary";
import { buildSessionQueue, intervalLabel } from "./session";

const NOW = 1_700_000_000_000;
const e = (key: string, over: Partial<VocabularyEntry> = {}): VocabularyEntry => ({ normalizedWord: key, word: key, status: "saved", meanings: [], lookupCount: 1, firstSeenAt: 1, lastSeenAt: 1, savedAt: 1, ...over });

describe("buildSessionQueue", () => {
  const list = ["a", "b", "c", "d", "e"].map((k, i) => e(k, { savedAt: i + 1 }));

  it("puts the first 'again' word back as the fourth card and the next three later", () => {
    const keys = (q: VocabularyEntry[]) => q.map((x) => x.normalizedWord);
    expect(keys(buildSessionQueue(list, NOW, null, new Set(), ["a"]))).toEqual(["b", "c", "d", "a", "e"]);
    expect(keys(buildSessionQueue(list, NOW, null, new Set(), ["a", "b"]))).toEqual(["c", "d", "e", "a", "b"]);
    expect(keys(buildSessionQueue(list.slice(0, 2), NOW, null, new Set(), ["a"]))).toEqual(["b", "a"]);
  });

  it("with a scope takes due scoped words first, then the others by due time, skipping done ones", () => {
    const scoped = [e("later", { nextReviewAt: NOW + 5000, lastReviewedAt: 1 }), e("soon", { nextReviewAt: NOW + 10, lastReviewedAt: 1 }), e("due"), e("done"), e("out")];
    const q = buildSessionQueue(scoped, NOW, new Set(["later", "soon", "due", "done"]), new Set(["done"]), []);
    expect(q.map((x) => x.normalizedWord)).toEqual(["due", "soon", "later"]);
  });
});

it.each([
  [30_000, "m", 1],
  [59 * 60_000, "m", 59],
  [60 * 60_000, "h", 1],
  [23 * 3600_000, "h", 23],
  [24 * 3600_000, "d", 1],
  [36 * 3600_000, "d", 2],
])("interval %i ms -> %s %i", (ms, unit, count) => {
  expect(intervalLabel(NOW + ms, NOW)).toEqual({ unit, count });
});
