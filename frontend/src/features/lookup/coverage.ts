// How much of a word-frequency list, and of the word tokens of running text, the built-in
// dictionaries answer through the same tokeniser, normalisation and lookup a click in the player
// goes through. Used by the coverage tests and scripts/dict-coverage.mjs; the app never imports it.
import type { DictionaryService } from "./dictionary";
import { tokenize } from "../../lib/subtitles";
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

// ---- running text ----------------------------------------------------------------------

const PRONOUN_I = /^i(?:'(?:m|d|ll|ve))?$/;

/**
 * The word tokens of running text as the player's tokeniser cuts them, names left out: a
 * capitalised word the text never writes in lower case ("Kirk", "NASA"), and a single capital
 * before a full stop (an initial). "I" and its contractions stay.
 */
export function runningWords(texts: readonly string[]): { words: string[]; names: number } {
  const tokens: Array<{ key: string; capital: boolean; initial: boolean }> = [];
  const lower = new Set<string>();
  for (const text of texts) {
    const toks = tokenize(text);
    toks.forEach((t, i) => {
      if (!t.isWord) return;
      const capital = /^\p{Lu}/u.test(t.text);
      if (!capital) lower.add(t.normalized);
      tokens.push({ key: t.normalized, capital, initial: t.text.length === 1 && capital && (toks[i + 1]?.text ?? "").startsWith(".") });
    });
  }
  const words: string[] = [];
  let names = 0;
  for (const t of tokens) {
    if (PRONOUN_I.test(t.key) || (!t.initial && (!t.capital || lower.has(t.key)))) words.push(t.key);
    else names++;
  }
  return { words, names };
}

export interface TokenCoverage {
  mode: DictMode;
  total: number;
  found: number;
  /** found / total, in per cent. */
  percent: number;
  /** Words without an answer with their token counts, most frequent first. */
  missing: Array<[string, number]>;
}

/**
 * Looks every token up as a click in the mode does: "click" is the popover's combined lookup (the
 * mode's dictionary, then the others in the mode's order), "own" the mode's own data alone. Both
 * answer a contraction with its parts and an inflected form with its dictionary form.
 */
export function measureTokenCoverage(service: DictionaryService, words: readonly string[], mode: DictMode, how: "click" | "own" = "own"): TokenCoverage {
  const answered = new Map<string, boolean>();
  const missing = new Map<string, number>();
  const answers = (w: string) => (how === "click" ? service.lookupCombined(w, mode) : service.lookupInMode(w, mode)) !== null;
  for (const w of words) {
    let ok = answered.get(w);
    if (ok === undefined) answered.set(w, (ok = answers(w)));
    if (!ok) missing.set(w, (missing.get(w) ?? 0) + 1);
  }
  let miss = 0;
  for (const n of missing.values()) miss += n;
  const found = words.length - miss;
  return { mode, total: words.length, found, percent: words.length ? (100 * found) / words.length : 0, missing: [...missing].sort((a, b) => b[1] - a[1] || (a[0] < b[0] ? -1 : 1)) };
}
