// Review-session queue building and interval labels.
import type { VocabularyEntry } from "../vocabulary";
import { dueQueue } from "../vocabulary";

/** The queue at `now`: due (or scoped) words, with words rated "again" put back every third card. */
export function buildSessionQueue(
  entries: readonly VocabularyEntry[],
  now: number,
  scope: ReadonlySet<string> | null,
  done: ReadonlySet<string>,
  againQueue: readonly string[],
): VocabularyEntry[] {
  const again = new Set(againQueue);
  let queue: VocabularyEntry[];
  if (scope) {
    const scoped = entries.filter((e) => scope.has(e.normalizedWord) && !done.has(e.normalizedWord) && !again.has(e.normalizedWord));
    const due = dueQueue(scoped, now);
    const inDue = new Set(due);
    const rest = scoped.filter((e) => !inDue.has(e)).sort((a, b) => (a.nextReviewAt ?? 0) - (b.nextReviewAt ?? 0));
    queue = due.concat(rest);
  } else {
    queue = dueQueue(entries, now).filter((e) => !again.has(e.normalizedWord));
  }
  const byKey = new Map(entries.map((e) => [e.normalizedWord, e]));
  let i = 0;
  for (const key of againQueue) {
    const e = byKey.get(key);
    if (!e) continue;
    queue.splice(Math.min(queue.length, 3 + 3 * i), 0, e);
    i++;
  }
  return queue;
}

/** "{count}m" / "{count}h" / "{count}d" label of the time until `due`. */
export function intervalLabel(due: number, now: number): { unit: "m" | "h" | "d"; count: number } {
  const m = Math.max(1, Math.round((due - now) / 60_000));
  if (m < 60) return { unit: "m", count: m };
  if (m < 1440) return { unit: "h", count: Math.round(m / 60) };
  return { unit: "d", count: Math.round(m / 1440) };
}
