// The statistics of 100,000 stored reviews (2,000 words with 50 each, the most an entry keeps)
// beside parsing the same vocabulary's JSON, which every load of the list does.
// Run: npx vitest bench --run bench/statistics.bench.ts
import { bench, describe } from "vitest";
import { statistics } from "../src/features/learning/stats";
import type { ReviewHistoryItem, VocabularyEntry } from "../src/features/vocabulary/types";

const DAY = 86_400_000;
const NOW = Date.UTC(2026, 5, 10, 12);
let seed = 3;
const rand = () => ((seed = (seed * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff);
const ratings: ReviewHistoryItem["rating"][] = ["again", "hard", "good", "good", "good", "easy"];
const entries: VocabularyEntry[] = Array.from({ length: 2000 }, (_, i) => {
  let t = NOW - 400 * DAY + Math.floor(rand() * 30 * DAY);
  const reviewHistory: ReviewHistoryItem[] = Array.from({ length: 50 }, (_, j) => {
    t += Math.floor(rand() * 7 * DAY) + 60_000;
    return { rating: ratings[Math.floor(rand() * ratings.length)]!, reviewedAt: Math.min(t, NOW), nextReviewAt: t + DAY, firstReview: j === 0 };
  });
  return {
    normalizedWord: `w${i}`, word: `w${i}`, status: i % 4 ? "saved" : "known", meanings: ["n. a meaning"], lookupCount: 1,
    firstSeenAt: NOW - 400 * DAY, lastSeenAt: NOW, knownAt: i % 4 ? undefined : NOW - Math.floor(rand() * 300 * DAY),
    nextReviewAt: NOW + Math.floor(rand() * 40 * DAY), reviewHistory,
  };
});
const text = JSON.stringify(entries);
console.log(`vocabulary: ${entries.length} words, ${entries.length * 50} reviews, ${(text.length / 1e6).toFixed(1)} MB of JSON`);

describe("statistics of 100,000 reviews", () => {
  bench("reference: parse the vocabulary JSON", () => {
    JSON.parse(text);
  });
  bench("statistics", () => {
    statistics(entries, NOW);
  });
});
