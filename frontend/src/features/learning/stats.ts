// Statistics of the learner's reviews, all from the review history the vocabulary already stores.
import type { VocabularyEntry } from "../vocabulary";
import { entryStatus } from "./status";

const DAY = 86_400_000;
/** Gaps between reviews longer than this start a new sitting; shorter ones count as time spent. */
export const SITTING_GAP_MS = 5 * 60_000;
/** Time counted for the first review of a sitting and the most any one review counts for. */
export const REVIEW_CAP_MS = 60_000;
export const FIRST_REVIEW_MS = 8_000;

/** Interval bands (days since the word's previous review) for retention. */
export const INTERVAL_BANDS: ReadonlyArray<{ label: string; min: number; max: number }> = [
  { label: "<1d", min: 0, max: 1 },
  { label: "1–7d", min: 1, max: 7 },
  { label: "7–30d", min: 7, max: 30 },
  { label: "30–90d", min: 30, max: 90 },
  { label: "90d+", min: 90, max: Infinity },
];

export interface Statistics {
  /** Local midnight of the first of the 371 days the heatmap shows (53 full weeks, Sunday first). */
  heatmapStart: number;
  /** Reviews per day from heatmapStart to today. */
  reviewsPerDay: number[];
  totalReviews: number;
  /** Per band: reviews of a word seen before, and those not rated "again". */
  retention: Array<{ label: string; reviews: number; passed: number }>;
  /** Words known at the end of each of the last 52 weeks and today (first = 52 weeks ago). */
  knownOverTime: number[];
  /** Words due on each of the next 30 days; day 0 also holds the overdue ones. */
  dueForecast: number[];
  /** Estimated time spent reviewing (ms): all time, and in the last 30 days. */
  timeSpent: { total: number; last30Days: number };
}

function midnight(t: number): number {
  const d = new Date(t);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
}

/** Whole local days from `from` (a local midnight) to `t`, as the calendar counts them. */
function dayIndex(from: number, t: number): number {
  return Math.round((midnight(t) - from) / DAY);
}

export function statistics(entries: readonly VocabularyEntry[], now: number): Statistics {
  const today = midnight(now);
  const todayDate = new Date(today);
  const heatmapStart = midnight(new Date(todayDate.getFullYear(), todayDate.getMonth(), todayDate.getDate() - 364 - todayDate.getDay()).getTime());
  const days = dayIndex(heatmapStart, today) + 1;
  const reviewsPerDay = new Array<number>(days).fill(0);
  const retention = INTERVAL_BANDS.map((b) => ({ label: b.label, reviews: 0, passed: 0 }));
  const times: number[] = [];
  let totalReviews = 0;
  // Midnights repeat: remember each day's index once.
  const dayCache = new Map<number, number>();
  const dayOf = (t: number) => {
    const hour = Math.floor(t / 3_600_000);
    let d = dayCache.get(hour);
    if (d === undefined) {
      d = dayIndex(heatmapStart, t);
      dayCache.set(hour, d);
    }
    return d;
  };

  const knownAt: number[] = [];
  const dueForecast = new Array<number>(30).fill(0);
  for (const e of entries) {
    const history = Array.isArray(e.reviewHistory) ? e.reviewHistory : [];
    let previous: number | null = null;
    const sorted = history.length > 1 && history.some((h, i) => i > 0 && h.reviewedAt < history[i - 1]!.reviewedAt) ? [...history].sort((a, b) => a.reviewedAt - b.reviewedAt) : history;
    for (const h of sorted) {
      const t = h?.reviewedAt;
      if (typeof t !== "number" || !Number.isFinite(t)) continue;
      totalReviews++;
      times.push(t);
      const d = dayOf(t);
      if (d >= 0 && d < days) reviewsPerDay[d]!++;
      if (previous !== null && !h.firstReview) {
        const gap = (t - previous) / DAY;
        const band = INTERVAL_BANDS.findIndex((b) => gap >= b.min && gap < b.max);
        if (band >= 0) {
          retention[band]!.reviews++;
          if (h.rating !== "again") retention[band]!.passed++;
        }
      }
      previous = t;
    }
    const status = entryStatus(e);
    if (status === "known") knownAt.push(typeof e.knownAt === "number" ? e.knownAt : (e.lastReviewedAt ?? e.savedAt ?? e.firstSeenAt ?? 0));
    if (e.status === "saved") {
      const due = typeof e.nextReviewAt === "number" ? e.nextReviewAt : now;
      const d = Math.max(0, dayIndex(today, due));
      if (d < 30) dueForecast[d]!++;
    }
  }

  knownAt.sort((a, b) => a - b);
  const knownOverTime: number[] = [];
  let k = 0;
  for (let w = 52; w >= 0; w--) {
    const end = today + DAY - w * 7 * DAY;
    while (k < knownAt.length && knownAt[k]! < end) k++;
    knownOverTime.push(k);
  }

  times.sort((a, b) => a - b);
  let total = 0;
  let last30 = 0;
  const since = today - 29 * DAY;
  for (let i = 0; i < times.length; i++) {
    const gap = i > 0 ? times[i]! - times[i - 1]! : Infinity;
    const spent = gap > SITTING_GAP_MS ? FIRST_REVIEW_MS : Math.min(gap, REVIEW_CAP_MS);
    total += spent;
    if (times[i]! >= since) last30 += spent;
  }

  return { heatmapStart, reviewsPerDay, totalReviews, retention, knownOverTime, dueForecast, timeSpent: { total, last30Days: last30 } };
}
