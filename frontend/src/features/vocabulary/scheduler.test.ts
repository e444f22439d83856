import { describe, expect, it } from "vitest";
import { createEmptyCard, fsrs, generatorParameters, type Card, type Grade } from "ts-fsrs";
import type { RatingName, VocabularyEntry } from "./types";
import { activeWeights, cardOf, dayStats, dueQueue, FSRS_WEIGHTS, previewEntry, rateEntry, setFittedWeights } from "./scheduler";

const DAY = 86_400_000;
const NOW = Date.UTC(2025, 0, 10, 12);

function entry(over: Partial<VocabularyEntry> = {}): VocabularyEntry {
  return { normalizedWord: "word", word: "word", status: "saved", meanings: [], lookupCount: 1, firstSeenAt: NOW - 5 * DAY, lastSeenAt: NOW - 5 * DAY, savedAt: NOW - 5 * DAY, ...over };
}

function reviewCard(stabilityDays: number, reps = 2) {
  return { version: 1 as const, due: NOW, stability: stabilityDays, difficulty: 5, elapsed_days: 0, scheduled_days: stabilityDays, learning_steps: 0, reps, lapses: 0, state: 2 as const, last_review: NOW - stabilityDays * DAY };
}

describe("rateEntry against ts-fsrs", () => {
  it("follows the library step by step through a scripted sequence", () => {
    const reference = fsrs(generatorParameters({ request_retention: 0.9, maximum_interval: 36500, enable_fuzz: false, enable_short_term: true, learning_steps: ["1m", "10m"], relearning_steps: ["10m"] }));
    const script: Array<[RatingName, number]> = [["good", 0], ["good", 10], ["good", 3 * 24 * 60], ["again", 20 * 24 * 60], ["hard", 10], ["easy", 24 * 60], ["good", 40 * 24 * 60]];
    let e = entry();
    let card: Card = createEmptyCard(new Date(NOW));
    let t = NOW;
    for (const [rating, minutesLater] of script) {
      t += minutesLater * 60_000;
      e = rateEntry(e, rating, t);
      card = reference.next(card, new Date(t), ({ again: 1, hard: 2, good: 3, easy: 4 } as Record<RatingName, Grade>)[rating]).card;
      expect(e.nextReviewAt).toBe(card.due.getTime());
      expect(e.reviewState).toMatchObject({ version: 1, stability: card.stability, difficulty: card.difficulty, reps: card.reps, lapses: card.lapses, state: card.state, last_review: t });
    }
    expect(e.reviewHistory?.map((h) => h.firstReview)).toEqual([true, false, false, false, false, false, false]);
    expect(e.relearningCount).toBe(1);
  });

  it("schedules with fitted weights while they are set and exactly as before once they are cleared", () => {
    const fitted = [0.1, 0.6, 1.2, 4, 7.2, 0.6, 2.2, 0.02, 1.2, 0.25, 1.1, 2.2, 0.1, 0.4, 1.9, 0.35, 2.4, 0.5, 0.2, 0.1, 0.35];
    const params = { request_retention: 0.9, maximum_interval: 36500, enable_fuzz: false, enable_short_term: true, learning_steps: ["1m", "10m"] as const, relearning_steps: ["10m"] as const };
    const start = entry({ successfulReviewCount: 2, reviewState: reviewCard(6) });
    const expected = (w?: number[]) => fsrs(generatorParameters({ ...params, learning_steps: [...params.learning_steps], relearning_steps: [...params.relearning_steps], ...(w ? { w } : {}) })).next(cardOf(start, NOW), new Date(NOW), 3).card.due.getTime();
    const before = rateEntry(start, "good", NOW).nextReviewAt;
    try {
      setFittedWeights(fitted);
      expect(activeWeights()).toEqual(fitted);
      expect(rateEntry(start, "good", NOW).nextReviewAt).toBe(expected(fitted));
      expect(expected(fitted)).not.toBe(before);
      setFittedWeights([1, 2, Number.NaN]); // damaged: the defaults
      expect(activeWeights()).toBe(FSRS_WEIGHTS);
    } finally {
      setFittedWeights(null);
    }
    expect(rateEntry(start, "good", NOW).nextReviewAt).toBe(before);
    expect(before).toBe(expected());
  });

  it("gives the learning-step intervals to a new word", () => {
    const p = previewEntry(entry(), NOW);
    expect([p.again, p.hard, p.good].map((d) => (d - NOW) / 60_000)).toEqual([1, 6, 10]);
    expect(p.easy - NOW).toBeGreaterThanOrEqual(DAY);
  });
});

describe("promotion and status", () => {
  it.each([
    [10, "known"],
    [3, "saved"],
  ])("third good with stability %i days -> %s", (stability, status) => {
    const e = rateEntry(entry({ successfulReviewCount: 2, reviewState: reviewCard(stability) }), "good", NOW);
    const interval = (e.nextReviewAt! - NOW) / DAY;
    expect(status === "known" ? interval >= 21 : interval < 21).toBe(true);
    expect(e.status).toBe(status);
    expect(e.successfulReviewCount).toBe(3);
    expect(e.knownAt).toBe(status === "known" ? NOW : undefined);
  });

  it("again on a known word makes it saved, resets successes and counts a relapse", () => {
    const known = entry({ status: "known", knownAt: NOW - DAY, knownCount: 1, successfulReviewCount: 4, reviewState: reviewCard(30, 4), lastReviewedAt: NOW - 30 * DAY, firstReviewedAt: NOW - 60 * DAY, relearningCount: 2 });
    const e = rateEntry(known, "again", NOW);
    expect(e).toMatchObject({ status: "saved", successfulReviewCount: 0, relearningCount: 3, knownCount: 1, firstReviewedAt: NOW - 60 * DAY });
    expect(e.knownAt).toBeUndefined();
    expect(e.nextReviewAt! - NOW).toBe(10 * 60_000);
  });
});

describe("older data form and stored-state checks", () => {
  it("schedules an entry with lastReviewedAt but no card as a review card", () => {
    const e = entry({ lastReviewedAt: NOW - 8 * DAY, nextReviewAt: NOW - 2 * DAY, successfulReviewCount: 2 });
    const card = cardOf(e, NOW);
    expect(card).toMatchObject({ state: 2, stability: 6, scheduled_days: 6, difficulty: 5, reps: 2 });
    expect(card.last_review?.getTime()).toBe(NOW - 8 * DAY);
    expect(cardOf(entry({ status: "known", savedAt: NOW - DAY / 2, nextReviewAt: NOW }), NOW).stability).toBe(1);
    const rated = rateEntry(e, "good", NOW);
    expect(rated.firstReviewedAt).toBe(NOW - 8 * DAY);
    expect(rated.reviewHistory?.[0].firstReview).toBe(false);
  });

  it.each([
    ["version 2", { reviewState: { ...reviewCard(5), version: 2 } }],
    ["difficulty 11", { reviewState: { ...reviewCard(5), difficulty: 11 } }],
    ["negative reps", { reviewState: { ...reviewCard(5), reps: -1 } }],
    ["state 4", { reviewState: { ...reviewCard(5), state: 4 } }],
    ["bad firstReviewedAt", { firstReviewedAt: Number.NaN }],
    ["unknown history rating", { reviewHistory: [{ rating: "meh", reviewedAt: 1, nextReviewAt: 2, firstReview: true }] }],
    ["history over 50", { reviewHistory: Array.from({ length: 51 }, () => ({ rating: "good", reviewedAt: 1, nextReviewAt: 2, firstReview: false })) }],
  ])("rejects stored %s", (_, over) => {
    expect(() => rateEntry(entry(over as Partial<VocabularyEntry>), "good", NOW)).toThrow("保存的复习状态无效");
  });

  it.each([
    ["meh", NOW],
    ["good", Number.NaN],
    ["good", -1],
    [5, NOW],
  ])("rejects rating %j at %j", (rating, now) => {
    expect(() => rateEntry(entry(), rating as RatingName, now)).toThrow("无效的复习");
  });

  it("keeps the last 50 history items on the 51st review", () => {
    const history = Array.from({ length: 50 }, (_, i) => ({ rating: "good" as const, reviewedAt: i, nextReviewAt: i + 1, firstReview: i === 0 }));
    const e = rateEntry(entry({ reviewHistory: history, lastReviewedAt: 49, reviewState: reviewCard(5) }), "hard", NOW);
    expect(e.reviewHistory).toHaveLength(50);
    expect(e.reviewHistory![0].reviewedAt).toBe(1);
    expect(e.reviewHistory![49]).toMatchObject({ rating: "hard", reviewedAt: NOW });
  });
});

describe("due queue and day statistics", () => {
  const today = NOW - 60_000;
  const list: VocabularyEntry[] = [
    entry({ normalizedWord: "new-late", savedAt: NOW - DAY }),
    entry({ normalizedWord: "rev-late", lastReviewedAt: NOW - 5 * DAY, nextReviewAt: NOW - DAY, reviewHistory: [{ rating: "good", reviewedAt: NOW - 5 * DAY, nextReviewAt: NOW - DAY, firstReview: true }] }),
    entry({ normalizedWord: "new-early", savedAt: NOW - 3 * DAY }),
    entry({ normalizedWord: "rev-early", lastReviewedAt: NOW - 9 * DAY, nextReviewAt: NOW - 4 * DAY }),
    entry({ normalizedWord: "started-today", firstReviewedAt: today, lastReviewedAt: today, nextReviewAt: NOW + 9 * 60_000, reviewHistory: [{ rating: "again", reviewedAt: today, nextReviewAt: NOW, firstReview: true }] }),
    entry({ normalizedWord: "known", status: "known", nextReviewAt: NOW - DAY }),
    entry({ normalizedWord: "future-known", status: "known", nextReviewAt: NOW + 5 * 60_000 }),
  ];

  it("puts reviewed words by due time before new words by save time", () => {
    expect(dueQueue(list, NOW).map((e) => e.normalizedWord)).toEqual(["rev-early", "rev-late", "new-early", "new-late"]);
  });

  it.each([
    [2, ["rev-early", "rev-late", "new-early"]],
    [1, ["rev-early", "rev-late"]],
    [0, ["rev-early", "rev-late"]],
  ])("cuts new words to the daily limit %i minus words started today", (limit, keys) => {
    expect(dueQueue(list, NOW, limit).map((e) => e.normalizedWord)).toEqual(keys);
  });

  it("counts today's reviews, new words and the next due time", () => {
    expect(dayStats(list, NOW)).toEqual({ reviewsToday: 1, newToday: 1, nextDueAt: NOW + 5 * 60_000 });
  });
});
