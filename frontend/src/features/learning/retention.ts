// What a desired retention means for the daily load, from the FSRS-6 forgetting curve.
import { activeWeights } from "../vocabulary";

/** Days to wait, relative to one stability, until recall falls to `r` (decay of the weights in use). */
function interval(r: number): number {
  return Math.pow(r, -1 / activeWeights()[20]!) - 1;
}

/**
 * Reviews per day at retention `r` relative to those at 0.9: intervals stretch or shrink by the
 * same factor for every word, so the load goes with its inverse (lapses left aside).
 */
export function relativeLoad(r: number): number {
  return interval(0.9) / interval(r);
}
