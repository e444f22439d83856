// What the learner knows of each word: new, learning, known or ignored, read from the vocabulary.
// The entry format keeps its two statuses ("saved", "known") so that sync carries every entry;
// an ignored word is a known entry with `ignoredAt` set.
import type { VocabularyEntry } from "../vocabulary";

export type WordStatus = "new" | "learning" | "known" | "ignored";

export const WORD_STATUSES: readonly WordStatus[] = ["new", "learning", "known", "ignored"];

/**
 * FSRS stability (days until recall falls to 90%) from which a saved word counts as known: a word
 * still recalled nine times in ten after three months unseen no longer needs the learner's attention
 * in a caption, even before review promotes it.
 */
export const KNOWN_STABILITY_DAYS = 90;

/** The status an entry gives its word. */
export function entryStatus(e: Pick<VocabularyEntry, "status" | "reviewState" | "ignoredAt">): WordStatus {
  if (e.status === "known") return typeof e.ignoredAt === "number" ? "ignored" : "known";
  if (e.status !== "saved") return "new";
  const s = e.reviewState?.stability;
  return typeof s === "number" && s >= KNOWN_STABILITY_DAYS ? "known" : "learning";
}

export type LemmasOf = (key: string) => readonly string[];

/** Word keys to statuses, built once per vocabulary change and asked once per token. */
export class StatusIndex {
  private readonly byKey = new Map<string, WordStatus>();
  private readonly memo = new Map<string, string | null>();

  constructor(entries: readonly VocabularyEntry[], private readonly lemmasOf: LemmasOf) {
    for (const e of entries) {
      const s = entryStatus(e);
      if (s !== "new" && e.normalizedWord) this.byKey.set(e.normalizedWord, s);
    }
  }

  get size(): number {
    return this.byKey.size;
  }

  /**
   * The key of the entry that stands for a word: its own, else its dictionary form's (a save of
   * "running" stores "run"), else `savedForm`'s (the key a save of the word would store, when the
   * caller has it); null when none is in the vocabulary.
   */
  entryKeyOf(key: string, savedForm?: string): string | null {
    if (this.byKey.has(key)) return key;
    const own = this.lemmaEntryOf(key);
    if (own !== null || !savedForm) return own;
    return this.byKey.has(savedForm) ? savedForm : null;
  }

  private lemmaEntryOf(key: string): string | null {
    let hit = this.memo.get(key);
    if (hit !== undefined) return hit;
    hit = null;
    for (const l of this.lemmasOf(key)) {
      if (this.byKey.has(l)) {
        hit = l;
        break;
      }
    }
    this.memo.set(key, hit);
    return hit;
  }

  statusOf(key: string, savedForm?: string): WordStatus {
    const k = this.entryKeyOf(key, savedForm);
    return k === null ? "new" : this.byKey.get(k)!;
  }
}
