import type { DictionaryAttribution } from "../lookup";

export type RatingName = "again" | "hard" | "good" | "easy";

export interface ReviewStateRecord {
  version: 1;
  due: number;
  stability: number;
  difficulty: number;
  elapsed_days: number;
  scheduled_days: number;
  learning_steps: number;
  reps: number;
  lapses: number;
  state: 0 | 1 | 2 | 3;
  last_review?: number;
}

export interface ReviewHistoryItem {
  rating: RatingName;
  reviewedAt: number;
  nextReviewAt: number;
  firstReview: boolean;
}

export interface VocabularyEntry {
  normalizedWord: string;
  word: string;
  status: "saved" | "known" | string;
  meanings: string[];
  dictionaryAttribution?: DictionaryAttribution;
  sourceText?: string;
  videoUrl?: string;
  videoTitle?: string;
  videoChannelName?: string;
  videoTime?: number;
  lookupCount: number;
  firstSeenAt: number;
  lastSeenAt: number;
  savedAt?: number;
  knownAt?: number;
  knownCount?: number;
  nextReviewAt?: number;
  firstReviewedAt?: number;
  lastReviewedAt?: number;
  successfulReviewCount?: number;
  relearningCount?: number;
  reviewState?: ReviewStateRecord;
  reviewHistory?: ReviewHistoryItem[];
  explanation?: string;
  /** When the learner hid the word (names, words not worth learning); only on known entries. */
  ignoredAt?: number;
  [extra: string]: unknown;
}

export interface AddOptions {
  meanings?: string[];
  dictionaryAttribution?: DictionaryAttribution;
  sourceText?: string;
  videoUrl?: string;
  videoTitle?: string;
  videoChannelName?: string;
  videoTime?: number;
}
