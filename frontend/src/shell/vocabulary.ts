import type { DesktopApi } from '../api/desktopApi';
import type { VocabularyEntry } from '../features/vocabulary/types';
import { dayStats, dueQueue } from '../features/review/scheduler';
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

export function vocabCounts(entries: readonly VocabularyEntry[], now: number): VocabCounts {
  return {
    due: dueQueue(entries, now).length,
    total: entries.filter((e) => e.status === 'saved' || e.status === 'known').length,
    reviewedToday: dayStats(entries, now).reviewsToday,
  };
}
