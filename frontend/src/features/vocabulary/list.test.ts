import { describe, expect, it } from "vitest";
import type { VocabularyEntry } from "./types";
import { rowStatus, tabCounts, wordsPageList } from "./list";

const NOW = 1_700_000_000_000;
const MIN = 60_000;
const e = (key: string, over: Partial<VocabularyEntry> = {}): VocabularyEntry => ({ normalizedWord: key, word: key, status: "saved", meanings: [], lookupCount: 1, firstSeenAt: 1, lastSeenAt: 1, savedAt: 1, ...over });

const list: VocabularyEntry[] = [
  e("fresh", { savedAt: 50, meanings: ["n. 新鲜"] }),
  e("overdue", { savedAt: 10, nextReviewAt: NOW - MIN, lastReviewedAt: 1, reviewState: { version: 1, due: 0, stability: 1, difficulty: 5, elapsed_days: 0, scheduled_days: 1, learning_steps: 0, reps: 3, lapses: 2, state: 2 } }),
  e("tomorrow", { savedAt: 30, nextReviewAt: NOW + 24 * 60 * MIN, lastReviewedAt: 1, videoTitle: "Cooking Show" }),
  e("mastered", { status: "known", savedAt: 40 }),
  e("mastered-dated", { status: "known", savedAt: 5, nextReviewAt: NOW + 5 * MIN }),
  e("gone", { status: "deleted" }),
];

describe("words page list", () => {
  it("counts the tabs", () => {
    expect(tabCounts(list, NOW)).toEqual({ all: 5, due: 2, learning: 2, mastered: 2 });
  });

  it.each([
    ["due", ["fresh", "overdue", "mastered-dated", "tomorrow", "mastered"]],
    ["recent", ["fresh", "mastered", "tomorrow", "overdue", "mastered-dated"]],
    ["lapsed", ["overdue", "mastered-dated", "tomorrow", "fresh", "mastered"]],
  ] as const)("orders by %s", (order, keys) => {
    expect(wordsPageList(list, "all", "", order, NOW).map((x) => x.normalizedWord)).toEqual(keys);
  });

  it("filters by tab and by text in word, meanings and video title", () => {
    expect(wordsPageList(list, "mastered", "", "due", NOW).map((x) => x.normalizedWord)).toEqual(["mastered-dated", "mastered"]);
    expect(wordsPageList(list, "all", " 新鲜 ", "due", NOW).map((x) => x.normalizedWord)).toEqual(["fresh"]);
    expect(wordsPageList(list, "all", "COOKING", "due", NOW).map((x) => x.normalizedWord)).toEqual(["tomorrow"]);
  });
});

it.each([
  [e("k", { status: "known" }), { key: "已掌握" }],
  [e("i", { status: "known", ignoredAt: 1 }), { key: "忽略" }],
  [e("n"), { key: "新词" }],
  [e("d", { nextReviewAt: NOW, lastReviewedAt: 1 }), { key: "待复习" }],
  [e("m", { nextReviewAt: NOW + 20_000 }), { key: "{count} 分钟后", count: 1 }],
  [e("h", { nextReviewAt: NOW + 90 * MIN }), { key: "{count} 小时后", count: 2 }],
  [e("d2", { nextReviewAt: NOW + 40 * 60 * MIN }), { key: "{count} 天后", count: 2 }],
])("row status %#", (entry, status) => {
  expect(rowStatus(entry, NOW)).toEqual(status);
});
