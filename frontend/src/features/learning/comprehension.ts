// How much of a video's subtitles the learner knows.
import type { WordStatus } from "./status";

export interface Comprehension {
  /** Word tokens counted (those with a letter). */
  tokens: number;
  /** Tokens whose word is known or ignored (names and words hidden do not stand in the way). */
  knownTokens: number;
  /** knownTokens / tokens; 1 for a video without words. */
  knownShare: number;
  /** Distinct words not known yet: new or still learning. */
  unknownWords: number;
  /** Lines with exactly one word not known yet. */
  iPlusOneLines: number;
}

const LETTER = /\p{L}/u;

/** The figures over lines given as their words' keys. */
export function comprehension(lines: Iterable<readonly string[]>, statusOf: (key: string) => WordStatus): Comprehension {
  const known = new Map<string, boolean>();
  const unknown = new Set<string>();
  let tokens = 0;
  let knownTokens = 0;
  let iPlusOneLines = 0;
  for (const line of lines) {
    let unknownInLine = 0;
    for (const key of line) {
      let k = known.get(key);
      if (k === undefined) {
        if (!LETTER.test(key)) continue;
        const s = statusOf(key);
        k = s === "known" || s === "ignored";
        known.set(key, k);
      }
      tokens++;
      if (k) knownTokens++;
      else {
        unknownInLine++;
        unknown.add(key);
      }
    }
    if (unknownInLine === 1) iPlusOneLines++;
  }
  return { tokens, knownTokens, knownShare: tokens ? knownTokens / tokens : 1, unknownWords: unknown.size, iPlusOneLines };
}
