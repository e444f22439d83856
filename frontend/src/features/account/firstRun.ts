// The moment the first-run dialog's choice is made, for what the composition root offers next.
const listeners = new Set<() => void>();

/** Calls fn each time the learner finishes the first-run dialog; returns the unsubscribing function. */
export function onFirstRunComplete(fn: () => void): () => void {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

export function notifyFirstRunComplete(): void {
  for (const fn of [...listeners]) fn();
}
