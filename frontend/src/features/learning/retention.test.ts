import { describe, expect, it } from "vitest";
import { rateEntry, type VocabularyEntry } from "../vocabulary";
import { relativeLoad } from "./retention";

describe("desired retention", () => {
  it.each<[number, number, number]>([
    [0.9, 1, 1],
    [0.97, 4, 5], // near-perfect recall costs several times the reviews
    [0.8, 0.25, 0.35],
    [0.7, 0.1, 0.2],
  ])("%f asks %f–%f times the reviews of 0.9", (r, lo, hi) => {
    expect(relativeLoad(r)).toBeGreaterThanOrEqual(lo);
    expect(relativeLoad(r)).toBeLessThanOrEqual(hi);
  });

  it("schedules a reviewed word further out at a lower retention, by the curve's factor", () => {
    const DAY = 86_400_000;
    const e: VocabularyEntry = {
      normalizedWord: "run", word: "run", status: "saved", meanings: [], lookupCount: 1, firstSeenAt: 0, lastSeenAt: 0, savedAt: 0,
      reviewState: { version: 1, due: 10 * DAY, stability: 10, difficulty: 5, elapsed_days: 10, scheduled_days: 10, learning_steps: 0, reps: 3, lapses: 0, state: 2, last_review: 0 },
    };
    const days = (r: number) => (rateEntry(e, "good", 10 * DAY, r).nextReviewAt! - 10 * DAY) / DAY;
    const ratio = days(0.8) / days(0.9);
    expect(ratio).toBeGreaterThan(1 / relativeLoad(0.8) - 0.35);
    expect(ratio).toBeLessThan(1 / relativeLoad(0.8) + 0.35);
    expect(days(0.97)).toBeLessThan(days(0.9));
  });
});
