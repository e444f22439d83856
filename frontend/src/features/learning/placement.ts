// A short vocabulary-size test: words at evenly spaced steps of a log scale of frequency ranks,
// answered "know / don't know", with made-up words to catch guessing. Each answer stands for the
// ranks around it; "know" on made-up words is taken out as the share of guesses.

export interface PlacementItem {
  word: string;
  /** Rank in the frequency list; 0 for a made-up word. */
  rank: number;
}

/** Made-up words that look English; none is in the frequency list (tested). */
export const PSEUDO_WORDS = ["blorent", "frandle", "smoiled", "crendulate", "plimbish", "trastical", "dompious", "glarnock", "sputtion", "wembrance", "hofter", "clensome"];

export const FIRST_RANK = 150;

/**
 * About `count` real words from `ranked` (most common first; eligible words only), one per step
 * of a log scale from FIRST_RANK to the list's end, each moved by up to a tenth of a step at
 * random, and `pseudo` made-up words, shuffled.
 */
export function placementItems(ranked: readonly string[], rand: () => number, count = 32, pseudo = 6): PlacementItem[] {
  const max = ranked.length;
  const out: PlacementItem[] = [];
  if (max <= FIRST_RANK) return out;
  const ratio = Math.pow(max / FIRST_RANK, 1 / (count - 1));
  const used = new Set<number>();
  for (let i = 0; i < count; i++) {
    const at = FIRST_RANK * Math.pow(ratio, i + (rand() - 0.5) * 0.2);
    let r = Math.min(max, Math.max(1, Math.round(at)));
    while (used.has(r) && r < max) r++;
    if (used.has(r)) continue;
    used.add(r);
    out.push({ word: ranked[r - 1]!, rank: r });
  }
  const fakes = [...PSEUDO_WORDS].sort(() => rand() - 0.5).slice(0, pseudo);
  for (const w of fakes) out.push({ word: w, rank: 0 });
  for (let i = out.length - 1; i > 0; i--) {
    const j = Math.floor(rand() * (i + 1));
    [out[i], out[j]] = [out[j]!, out[i]!];
  }
  return out;
}

/**
 * The estimated number of words known among the list's `max` ranks: each real answer counts for
 * the ranks from halfway to its lower neighbour to halfway to its upper one; with a share `g` of
 * made-up words claimed, claims are assumed to cover g of the unknown ranks too and are taken out.
 */
export function estimateSize(answers: ReadonlyArray<{ rank: number; known: boolean }>, max: number): number {
  const real = answers.filter((a) => a.rank > 0).sort((a, b) => a.rank - b.rank);
  const fakes = answers.filter((a) => a.rank === 0);
  if (!real.length) return 0;
  let est = 0;
  for (let i = 0; i < real.length; i++) {
    if (!real[i]!.known) continue;
    const lo = i === 0 ? 0 : (real[i - 1]!.rank + real[i]!.rank) / 2;
    const hi = i === real.length - 1 ? max : (real[i]!.rank + real[i + 1]!.rank) / 2;
    est += hi - lo;
  }
  const g = fakes.length ? fakes.filter((a) => a.known).length / fakes.length : 0;
  if (g >= 1) return 0;
  return Math.max(0, Math.round((est - g * max) / (1 - g)));
}
