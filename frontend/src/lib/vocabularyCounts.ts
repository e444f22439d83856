import { reviewsBetween } from './reviewHistory';

/** The fields of a vocabulary entry the counts read. */
export interface CountedEntry {
  status: string;
  nextReviewAt?: number | null;
  reviewHistory?: readonly { reviewedAt: number }[] | null;
}

export interface VocabCounts {
  due: number;
  /** Saved and known words. */
  total: number;
  reviewedToday: number;
}

/** Counts for the sidebar and toolbar; kept free of the scheduler so the entry bundle stays small. */
export function vocabCounts(entries: readonly CountedEntry[], now: number): VocabCounts {
  const d = new Date(now);
  const dayStart = new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  const dayEnd = new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1).getTime();
  let due = 0;
  let total = 0;
  let reviewedToday = 0;
  for (const e of entries) {
    if (e.status === 'saved' || e.status === 'known') total++;
    if (e.status === 'saved' && (e.nextReviewAt == null || e.nextReviewAt <= now)) due++;
    reviewedToday += reviewsBetween(e, dayStart, dayEnd);
  }
  return { due, total, reviewedToday };
}
