// How much of a word-frequency list the built-in dictionaries answer, through the same
// normalisation and candidate forms a click in the player goes through. Used by the coverage
// test and by scripts/dict-coverage.mjs; nothing in the app imports it.
import type { DictionaryService } from "./dictionary";
import { normalizeWord } from "./normalize";
import type { DictMode } from "./types";

/**
 * What a subtitle tokeniser leaves of contractions split at the apostrophe (don't -> don + t,
 * 'em, o'clock, ma'am, y'all). "won" stays: it is a word in its own right.
 */
export const CONTRACTION_FRAGMENTS: ReadonlySet<string> = new Set([
  "s", "t", "m", "d", "ll", "re", "ve", "em", "o", "ma", "y",
  "don", "didn", "doesn", "isn", "aren", "wasn", "weren", "haven", "hasn", "hadn",
  "couldn", "wouldn", "shouldn", "mustn", "needn", "ain", "shan",
]);

/** The first `limit` distinct normalised words of a list ordered by frequency, fragments left out. */
export function frequentWords(entries: ReadonlyArray<{ word: string }>, limit: number): string[] {
  const out: string[] = [];
  const seen = new Set<string>();
  for (const e of entries) {
    if (out.length >= limit) break;
    const w = normalizeWord(e.word);
    if (!w || seen.has(w) || CONTRACTION_FRAGMENTS.has(w)) continue;
    seen.add(w);
    out.push(w);
  }
  return out;
}

export interface Coverage {
  mode: DictMode;
  total: number;
  found: number;
  /** found / total, in per cent. */
  percent: number;
  /** Words without an answer, most frequent first. */
  missing: string[];
}

/** Looks every word up in the mode's own data, as the player's lookup does, without fallbacks. */
export function measureCoverage(service: DictionaryService, words: readonly string[], mode: DictMode): Coverage {
  const missing: string[] = [];
  for (const w of words) if (!service.lookupInMode(w, mode)) missing.push(w);
  const found = words.length - missing.length;
  return { mode, total: words.length, found, percent: words.length ? (100 * found) / words.length : 0, missing };
}
