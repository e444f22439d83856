// Spaced-repetition scheduling of vocabulary entries with FSRS-6 (ts-fsrs 5).
import { createEmptyCard, fsrs, generatorParameters, State, type Card, type Grade } from "ts-fsrs";
import { firstReviewItemTime, reviewsBetween } from "../../lib/reviewHistory";
import { readDesiredRetention } from "../../lib/settings";
import type { RatingName, ReviewHistoryItem, ReviewStateRecord, VocabularyEntry } from "./types";

const DAY_MS = 86_400_000;
export const HISTORY_LIMIT = 50;
export const KNOWN_MIN_SUCCESSES = 3;
export const KNOWN_MIN_INTERVAL_MS = 21 * DAY_MS;

export const FSRS_WEIGHTS: readonly number[] = [
  0.212, 1.2931, 2.3065, 8.2956, 6.4133, 0.8334, 3.0194, 0.001, 1.8722, 0.1666, 0.796, 1.4835, 0.0614, 0.2629, 1.6483,
  0.6014, 1.8729, 0.5425, 0.0912, 0.0658, 0.1542,
];

export const SCHEDULER_PARAMS = generatorParameters({
  request_retention: 0.9,
  maximum_interval: 36500,
  w: [...FSRS_WEIGHTS],
  enable_fuzz: false,
  enable_short_term: true,
  learning_steps: ["1m", "10m"],
  relearning_steps: ["10m"],
});

const schedulers = new Map<number, ReturnType<typeof fsrs>>([[SCHEDULER_PARAMS.request_retention, fsrs(SCHEDULER_PARAMS)]]);

// Weights fitted to the learner's own reviews (the native setting review.fsrs.params.v1), or
// none: then every scheduler uses the defaults above.
let fittedWeights: readonly number[] | null = null;

/** Schedules with fitted weights from now on; anything but 21 finite numbers goes back to the defaults. */
export function setFittedWeights(w: readonly number[] | null | undefined): void {
  const valid = Array.isArray(w) && w.length === FSRS_WEIGHTS.length && w.every((x) => typeof x === "number" && Number.isFinite(x));
  const next = valid ? [...w] : null;
  if (JSON.stringify(next) === JSON.stringify(fittedWeights)) return;
  fittedWeights = next;
  schedulers.clear();
  if (!next) schedulers.set(SCHEDULER_PARAMS.request_retention, fsrs(SCHEDULER_PARAMS));
}

/** The weights reviews are scheduled with: the fitted ones when set, else the defaults. */
export function activeWeights(): readonly number[] {
  return fittedWeights ?? FSRS_WEIGHTS;
}

/** The scheduler for a desired retention (the learner's setting; 0.9 by default). */
function schedulerFor(retention: number): ReturnType<typeof fsrs> {
  let s = schedulers.get(retention);
  if (!s) {
    s = fsrs({ ...SCHEDULER_PARAMS, request_retention: retention, w: [...activeWeights()] });
    schedulers.set(retention, s);
  }
  return s;
}

export const RATINGS: readonly RatingName[] = ["again", "hard", "good", "easy"];
const GRADE: Record<RatingName, Grade> = { again: 1, hard: 2, good: 3, easy: 4 };

export class ReviewError extends Error {}

const isNum = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const isNonNeg = (v: unknown): v is number => isNum(v) && v >= 0;
const isCount = (v: unknown): v is number => Number.isSafeInteger(v) && (v as number) >= 0;

/** True when the stored review fields can be trusted by the scheduler. */
export function isValidStoredReview(entry: VocabularyEntry): boolean {
  if (entry.firstReviewedAt !== undefined && !isNonNeg(entry.firstReviewedAt)) return false;
  const rs = entry.reviewState as unknown;
  if (rs !== undefined) {
    if (rs === null || typeof rs !== "object" || Array.isArray(rs)) return false;
    const s = rs as Record<string, unknown>;
    if (s.version !== 1) return false;
    for (const k of ["due", "stability", "difficulty", "elapsed_days", "scheduled_days"]) if (!isNonNeg(s[k])) return false;
    if ((s.difficulty as number) > 10) return false;
    if (!Number.isInteger(s.state) || (s.state as number) < 0 || (s.state as number) > 3) return false;
    for (const k of ["reps", "lapses", "learning_steps"]) if (!isCount(s[k])) return false;
    if (s.last_review !== undefined && !isNonNeg(s.last_review)) return false;
  }
  const h = entry.reviewHistory as unknown;
  if (h !== undefined) {
    if (!Array.isArray(h) || h.length > HISTORY_LIMIT) return false;
    for (const item of h) {
      if (!item || typeof item !== "object") return false;
      const it = item as Record<string, unknown>;
      if (!RATINGS.includes(it.rating as RatingName)) return false;
      if (!isNonNeg(it.reviewedAt) || !isNonNeg(it.nextReviewAt) || typeof it.firstReview !== "boolean") return false;
    }
  }
  return true;
}

export function hasBeenReviewed(entry: VocabularyEntry): boolean {
  return (
    (entry.reviewState?.reps ?? 0) > 0 ||
    entry.firstReviewedAt != null ||
    entry.lastReviewedAt != null ||
    (entry.successfulReviewCount ?? 0) > 0 ||
    entry.status === "known"
  );
}

/** The FSRS card of an entry, including entries reviewed before cards were stored. */
export function cardOf(entry: VocabularyEntry, now: number): Card {
  const rs = entry.reviewState;
  if (rs) {
    return {
      due: new Date(rs.due),
      stability: rs.stability,
      difficulty: rs.difficulty,
      elapsed_days: rs.elapsed_days,
      scheduled_days: rs.scheduled_days,
      learning_steps: rs.learning_steps,
      reps: rs.reps,
      lapses: rs.lapses,
      state: rs.state as State,
      last_review: rs.last_review != null ? new Date(rs.last_review) : undefined,
    };
  }
  const due = entry.nextReviewAt ?? now;
  const card = createEmptyCard(new Date(due));
  const olderForm = entry.lastReviewedAt != null || entry.status === "known" || (entry.successfulReviewCount ?? 0) > 0;
  if (!olderForm) return card;
  const last = entry.lastReviewedAt ?? entry.savedAt ?? entry.firstSeenAt ?? now;
  const days = Math.max(1, (due - last) / DAY_MS);
  return {
    ...card,
    state: State.Review,
    last_review: new Date(last),
    stability: days,
    scheduled_days: days,
    difficulty: 5,
    reps: Math.max(1, entry.successfulReviewCount ?? 0),
  };
}

function recordOf(card: Card): ReviewStateRecord {
  const rec: ReviewStateRecord = {
    version: 1,
    due: card.due.getTime(),
    stability: card.stability,
    difficulty: card.difficulty,
    elapsed_days: card.elapsed_days,
    scheduled_days: card.scheduled_days,
    learning_steps: card.learning_steps,
    reps: card.reps,
    lapses: card.lapses,
    state: card.state as ReviewStateRecord["state"],
  };
  if (card.last_review) rec.last_review = card.last_review.getTime();
  return rec;
}

function toRating(r: unknown): RatingName | null {
  if (typeof r === "string" && RATINGS.includes(r as RatingName)) return r as RatingName;
  if (r === 1 || r === 2 || r === 3 || r === 4) return RATINGS[r - 1];
  return null;
}

/** The entry after rating it at `now`; throws ReviewError on bad input or stored state. */
export function rateEntry(entry: VocabularyEntry, rating: RatingName | number, now: number, retention: number = readDesiredRetention()): VocabularyEntry {
  const name = toRating(rating);
  if (!name || !isNonNeg(now)) throw new ReviewError("无效的复习");
  if (!isValidStoredReview(entry)) throw new ReviewError("保存的复习状态无效");

  const first = !hasBeenReviewed(entry);
  const next = schedulerFor(retention).next(cardOf(entry, now), new Date(now), GRADE[name]).card;
  const due = next.due.getTime();

  const successes = name === "again" ? 0 : (entry.successfulReviewCount ?? 0) + 1;
  let status = entry.status;
  if (name !== "again" && successes >= KNOWN_MIN_SUCCESSES && due - now >= KNOWN_MIN_INTERVAL_MS) status = "known";
  else if (name === "again" && entry.status === "known") status = "saved";

  const history: ReviewHistoryItem[] = [...(entry.reviewHistory ?? []), { rating: name, reviewedAt: now, nextReviewAt: due, firstReview: first }];

  const out: VocabularyEntry = {
    ...entry,
    status,
    reviewState: recordOf(next),
    successfulReviewCount: successes,
    lastReviewedAt: now,
    nextReviewAt: due,
    relearningCount: (entry.relearningCount ?? 0) + (name === "again" && !first ? 1 : 0),
    firstReviewedAt: entry.firstReviewedAt ?? (first ? now : entry.lastReviewedAt ?? entry.savedAt ?? entry.firstSeenAt),
    reviewHistory: history.slice(-HISTORY_LIMIT),
  };
  if (status === "known") out.knownAt = entry.knownAt ?? now;
  else delete out.knownAt;
  return out;
}

/** Due time each rating would give, for the rating buttons. */
export function previewEntry(entry: VocabularyEntry, now: number, retention: number = readDesiredRetention()): Record<RatingName, number> {
  const preview = schedulerFor(retention).repeat(cardOf(entry, now), new Date(now));
  return {
    again: preview[1].card.due.getTime(),
    hard: preview[2].card.due.getTime(),
    good: preview[3].card.due.getTime(),
    easy: preview[4].card.due.getTime(),
  };
}

export function isDue(entry: VocabularyEntry, now: number): boolean {
  return entry.status === "saved" && (entry.nextReviewAt == null || entry.nextReviewAt <= now);
}

/** Time of an entry's first review, from the field or the marked history item. */
export function firstReviewTime(entry: VocabularyEntry): number | null {
  if (isNum(entry.firstReviewedAt)) return entry.firstReviewedAt;
  return firstReviewItemTime(entry);
}

export function dayBounds(now: number): [number, number] {
  const d = new Date(now);
  const start = new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  const end = new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1).getTime();
  return [start, end];
}

/** Due words: reviewed ones by due time, then new ones by save time, new ones capped by the daily limit. */
export function dueQueue(entries: readonly VocabularyEntry[], now: number, dailyNewLimit = Infinity): VocabularyEntry[] {
  const reviewed: VocabularyEntry[] = [];
  const fresh: VocabularyEntry[] = [];
  for (const e of entries) {
    if (!isDue(e, now)) continue;
    (hasBeenReviewed(e) ? reviewed : fresh).push(e);
  }
  reviewed.sort((a, b) => (a.nextReviewAt ?? 0) - (b.nextReviewAt ?? 0));
  fresh.sort((a, b) => (a.savedAt ?? a.firstSeenAt ?? 0) - (b.savedAt ?? b.firstSeenAt ?? 0));
  let news = fresh;
  if (Number.isFinite(dailyNewLimit)) {
    const [start, end] = dayBounds(now);
    let startedToday = 0;
    for (const e of entries) {
      const t = firstReviewTime(e);
      if (t != null && t >= start && t < end) startedToday++;
    }
    news = fresh.slice(0, Math.max(0, dailyNewLimit - startedToday));
  }
  return reviewed.concat(news);
}

export interface DayStats {
  reviewsToday: number;
  newToday: number;
  nextDueAt: number | null;
}

export function dayStats(entries: readonly VocabularyEntry[], now: number): DayStats {
  const [start, end] = dayBounds(now);
  let reviewsToday = 0;
  let newToday = 0;
  let nextDueAt: number | null = null;
  for (const e of entries) {
    reviewsToday += reviewsBetween(e, start, end);
    const t = firstReviewTime(e);
    if (t != null && t >= start && t < end) newToday++;
    if ((e.status === "saved" || e.status === "known") && e.nextReviewAt != null && e.nextReviewAt > now) {
      if (nextDueAt === null || e.nextReviewAt < nextDueAt) nextDueAt = e.nextReviewAt;
    }
  }
  return { reviewsToday, newToday, nextDueAt };
}
