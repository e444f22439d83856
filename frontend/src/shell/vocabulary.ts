import type { DesktopApi } from '../api/desktopApi';
import type { VocabularyEntry } from '../features/vocabulary/types';
import { STORAGE_KEYS, readRaw } from '../lib/storage';

/** Parses a vocabulary JSON array; anything else is empty, entries without a key are dropped. */
export function parseVocabulary(text: string | null | undefined): VocabularyEntry[] {
  if (!text) return [];
  try {
    const v: unknown = JSON.parse(text);
    if (!Array.isArray(v)) return [];
    return v.filter(
      (e): e is VocabularyEntry => typeof e === 'object' && e !== null && typeof (e as VocabularyEntry).normalizedWord === 'string' && (e as VocabularyEntry).normalizedWord !== '',
    );
  } catch {
    return [];
  }
}

/** Reads the vocabulary from the database (native side or showcase), else from local storage. */
export async function loadVocabulary(api: DesktopApi): Promise<VocabularyEntry[]> {
  if (api.nativeAvailable) return parseVocabulary(await api.getVocabulary());
  return parseVocabulary(readRaw(STORAGE_KEYS.vocabulary));
}

export interface VocabCounts {
  due: number;
  /** Saved and known words. */
  total: number;
  reviewedToday: number;
}

/** Counts for the sidebar and toolbar; kept free of the scheduler so the entry bundle stays small. */
export function vocabCounts(entries: readonly VocabularyEntry[], now: number): VocabCounts {
  const d = new Date(now);
  const dayStart = new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  const dayEnd = new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1).getTime();
  let due = 0;
  let total = 0;
  let reviewedToday = 0;
  for (const e of entries) {
    if (e.status === 'saved' || e.status === 'known') total++;
    if (e.status === 'saved' && (e.nextReviewAt == null || e.nextReviewAt <= now)) due++;
    for (const h of Array.isArray(e.reviewHistory) ? e.reviewHistory : []) {
      if (h && typeof h.reviewedAt === 'number' && h.reviewedAt >= dayStart && h.reviewedAt < dayEnd) reviewedToday++;
    }
  }
  return { due, total, reviewedToday };
}
