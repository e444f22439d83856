import { describe, expect, it } from "vitest";
import type { ReviewHistoryItem, VocabularyEntry } from "../vocabulary";
import { statistics } from "./stats";

const at = (day: number, h = 10, m = 0, s = 0) => new Date(2026, 5, day, h, m, s).getTime(); // June 2026, local time
const review = (t: number, rating: ReviewHistoryItem["rating"], firstReview = false): ReviewHistoryItem => ({ rating, reviewedAt: t, nextReviewAt: t + 1, firstReview });
const entry = (w: string, extra: Partial<VocabularyEntry>): VocabularyEntry => ({ normalizedWord: w, word: w, status: "saved", meanings: [], lookupCount: 1, firstSeenAt: at(1), lastSeenAt: at(1), ...extra });

describe("statistics", () => {
  it("counts a hand-checked history", () => {
    const now = at(10, 12); // Wednesday 10 June
    const s = statistics(
      [
        entry("a", {
          nextReviewAt: at(12),
          // stored newest first: the order must not matter
          reviewHistory: [review(at(10, 11), "good"), review(at(3, 10, 0, 30), "good"), review(at(3), "again"), review(at(1), "good", true)],
        }),
        entry("b", { status: "known", knownAt: at(2), reviewHistory: [review(at(9), "easy", true)] }),
        entry("c", {}), // never reviewed: due now
        entry("d", { nextReviewAt: at(9) }), // overdue
        entry("e", { status: "known", knownAt: at(2), ignoredAt: at(2) }), // ignored: not counted known
      ],
      now,
    );
    expect(new Date(s.heatmapStart).getDay()).toBe(0);
    expect(s.reviewsPerDay.length).toBe(368); // 52 weeks and the days of this one
    const perDay = (d: number) => s.reviewsPerDay[Math.round((at(d, 0) - s.heatmapStart) / 86_400_000)];
    expect([perDay(1), perDay(2), perDay(3), perDay(9), perDay(10)]).toEqual([1, 0, 2, 1, 1]);
    expect(s.totalReviews).toBe(5);
    expect(s.retention).toEqual([
      { label: "<1d", reviews: 1, passed: 1 },
      { label: "1–7d", reviews: 1, passed: 0 },
      { label: "7–30d", reviews: 1, passed: 1 },
      { label: "30–90d", reviews: 0, passed: 0 },
      { label: "90d+", reviews: 0, passed: 0 },
    ]);
    expect(s.dueForecast.slice(0, 3)).toEqual([2, 0, 1]);
    expect(s.knownOverTime.length).toBe(53);
    expect(s.knownOverTime.slice(-3)).toEqual([0, 1, 1]);
    // sittings: 8 s for each first review of a sitting, the 30 s gap within one
    expect(s.timeSpent).toEqual({ total: 62_000, last30Days: 62_000 });
  });

  it("an empty vocabulary gives zeros", () => {
    const s = statistics([], at(10));
    expect(s.totalReviews).toBe(0);
    expect(s.reviewsPerDay.every((n) => n === 0)).toBe(true);
    expect(s.timeSpent.total).toBe(0);
  });
});
