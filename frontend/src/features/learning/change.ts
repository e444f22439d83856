// Setting a word's status from the popover: each status is one change of the vocabulary.
import type { AddOptions, VocabularyEntry } from "../vocabulary";
import { type WordStatus, entryStatus } from "./status";

/** The parts of the vocabulary store a status change uses. */
export interface StatusStore {
  get(key: string): VocabularyEntry | undefined;
  add(word: string, options?: AddOptions): VocabularyEntry;
  toggleKnown(key: string, now?: number): VocabularyEntry | undefined;
  remove(key: string): void;
  restore(entry: VocabularyEntry): void;
}

function withoutIgnored(e: VocabularyEntry): VocabularyEntry {
  const copy = { ...e };
  delete copy.ignoredAt;
  return copy;
}

/**
 * Gives a word the status asked for. `entryKey` is the entry that stands for it now (its own or its
 * dictionary form's), `word` what a new entry is saved as. "new" deletes the entry, as a save
 * toggled off does; known and ignored words that were never saved get an entry of their own.
 */
export function setWordStatus(store: StatusStore, target: { word: string; entryKey: string | null }, status: WordStatus, options: AddOptions, now: number): void {
  let e = target.entryKey ? store.get(target.entryKey) : undefined;
  if (status === "new") {
    if (e) store.remove(e.normalizedWord);
    return;
  }
  if (e && entryStatus(e) === status) return;
  if (!e) {
    e = store.add(target.word, options);
    if (status === "learning") return;
  }
  const key = e.normalizedWord;
  if (status === "learning") {
    // A saved word counted known by its stability stays as it is: review decides when it is due.
    if (e.status === "known") store.toggleKnown(key, now);
    return;
  }
  if (status === "known") {
    if (e.status === "known") store.restore({ ...withoutIgnored(e), lastSeenAt: now });
    else store.toggleKnown(key, now);
    return;
  }
  // ignored
  const known = e.status === "known" ? e : store.toggleKnown(key, now);
  if (known) store.restore({ ...known, ignoredAt: now, lastSeenAt: now });
}
