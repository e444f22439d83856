// Which words the next review session covers; set by whoever opens the review.
let pending: string[] | null = null;

/** Asks for a review of these keys, or (without keys) of the due queue, else of every word. */
export function requestReview(keys?: Iterable<string> | null): void {
  pending = keys ? [...keys] : null;
}

/** The keys asked for, once; later sessions without a request review the due queue. */
export function takeReviewRequest(): string[] | null {
  const keys = pending;
  pending = null;
  return keys;
}
