// The library's comprehension figures: the native side keeps every video's word keys; the page
// classes the keys with the player's status rules and gets each video's figures back.
import type { VideoComprehension } from "../../api/types";
import type { VocabularyEntry } from "../vocabulary";
import type { StatusIndex } from "./status";

export type VideoFigures = VideoComprehension;

/**
 * The keys, of those the library's videos hold, that count as known (known or ignored, through
 * their dictionary forms as in the player) and those whose entry is due for review.
 */
export function classifyLibraryKeys(
  keys: readonly string[],
  index: StatusIndex,
  isDue: (e: VocabularyEntry) => boolean,
  entries: readonly VocabularyEntry[],
): { known: string[]; due: string[] } {
  const dueEntries = new Set<string>();
  for (const e of entries) if (e.normalizedWord && isDue(e)) dueEntries.add(e.normalizedWord);
  const known: string[] = [];
  const due: string[] = [];
  for (const k of keys) {
    const s = index.statusOf(k);
    if (s === "known" || s === "ignored") known.push(k);
    if (dueEntries.size) {
      const e = index.entryKeyOf(k);
      if (e !== null && dueEntries.has(e)) due.push(k);
    }
  }
  return { known, due };
}

/** Known share of word tokens; 1 for a video without words, as in the player. */
export const knownShare = (f: VideoFigures): number => (f.tokens ? f.knownTokens / f.tokens : 1);
