// Filtering, ordering and status labels of the words page.
import { dueQueue, hasBeenReviewed, isDue } from "./scheduler";
import type { VocabularyEntry } from "./types";

export type FilterTab = "all" | "due" | "learning" | "mastered";
export type SortOrder = "due" | "recent" | "lapsed";

export function visibleEntries(entries: readonly VocabularyEntry[]): VocabularyEntry[] {
  return entries.filter((e) => e.status === "saved" || e.status === "known");
}

export interface TabCounts {
  all: number;
  due: number;
  learning: number;
  mastered: number;
}

export function tabMembers(entries: readonly VocabularyEntry[], tab: FilterTab, now: number): VocabularyEntry[] {
  const list = visibleEntries(entries);
  switch (tab) {
    case "due":
      return dueQueue(list, now);
    case "learning":
      return list.filter((e) => e.status === "saved" && hasBeenReviewed(e));
    case "mastered":
      return list.filter((e) => e.status === "known");
    default:
      return list;
  }
}

export function tabCounts(entries: readonly VocabularyEntry[], now: number): TabCounts {
  // Counted in one pass: the due tab's length is the number of due words, its order is not needed.
  let all = 0;
  let due = 0;
  let learning = 0;
  let mastered = 0;
  for (const e of entries) {
    if (e.status !== "saved" && e.status !== "known") continue;
    all++;
    if (e.status === "known") mastered++;
    else if (hasBeenReviewed(e)) learning++;
    if (isDue(e, now)) due++;
  }
  return { all, due, learning, mastered };
}

export function matchesText(e: VocabularyEntry, needle: string): boolean {
  if (!needle) return true;
  const has = (s: unknown) => typeof s === "string" && s.toLowerCase().includes(needle);
  return has(e.word) || has(e.normalizedWord) || has(e.videoTitle) || has(e.sourceText) || (Array.isArray(e.meanings) && e.meanings.some(has));
}

function dueSortKey(e: VocabularyEntry): number {
  if (e.nextReviewAt != null) return e.nextReviewAt;
  return e.status === "known" ? Infinity : -Infinity;
}

export function sortEntries(list: VocabularyEntry[], order: SortOrder, now: number): VocabularyEntry[] {
  // Keys are worked out once per entry so that sorting 5,000 words stays well inside a frame.
  const n = list.length;
  const k1 = new Float64Array(n);
  const k2 = new Float64Array(n);
  const k3 = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    const e = list[i];
    if (order === "recent") {
      k1[i] = -(e.savedAt ?? e.lastSeenAt ?? 0);
    } else if (order === "lapsed") {
      k1[i] = -(e.reviewState?.lapses ?? 0);
      k2[i] = e.nextReviewAt ?? Infinity;
    } else {
      k1[i] = isDue(e, now) ? 0 : 1;
      k2[i] = dueSortKey(e);
      k3[i] = -(e.savedAt ?? 0);
    }
  }
  const idx = Array.from({ length: n }, (_, i) => i);
  idx.sort((a, b) => cmp(k1[a], k1[b]) || cmp(k2[a], k2[b]) || cmp(k3[a], k3[b]) || a - b);
  return idx.map((i) => list[i]);
}

function cmp(a: number, b: number): number {
  return a === b ? 0 : a < b ? -1 : 1;
}

/** The list shown for a tab, text filter and order. */
export function wordsPageList(entries: readonly VocabularyEntry[], tab: FilterTab, text: string, order: SortOrder, now: number): VocabularyEntry[] {
  const needle = text.trim().toLowerCase();
  return sortEntries(tabMembers(entries, tab, now).filter((e) => matchesText(e, needle)), order, now);
}

/** Row status as a catalogue key and its count. */
export function rowStatus(e: VocabularyEntry, now: number): { key: string; count?: number } {
  if (e.status === "known") return { key: typeof e.ignoredAt === "number" ? "忽略" : "已掌握" };
  if (isDue(e, now)) return { key: hasBeenReviewed(e) ? "待复习" : "新词" };
  if (e.nextReviewAt == null || e.nextReviewAt <= now) return { key: "待复习" };
  const m = Math.max(1, Math.round((e.nextReviewAt - now) / 60_000));
  if (m < 60) return { key: "{count} 分钟后", count: m };
  const h = Math.round(m / 60);
  if (h < 24) return { key: "{count} 小时后", count: h };
  return { key: "{count} 天后", count: Math.round(h / 24) };
}
