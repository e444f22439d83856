// The window's vocabulary store, wired to the desktop API and local storage.
import { useSyncExternalStore } from "react";
import { desktopApi } from "../../api";
import { VocabularyStore } from "./store";

export const vocabularyStore = new VocabularyStore({
  // Showcase mode answers reads from its data set and ignores saves, like a database that forgets.
  native: () =>
    desktopApi.mode === "browser"
      ? null
      : { getVocabulary: () => desktopApi.getVocabulary(), saveVocabulary: (text: string) => desktopApi.saveVocabulary(text) },
  storage: () => {
    try {
      return window.localStorage;
    } catch {
      return null;
    }
  },
  now: () => Date.now(),
  logError: (...args) => console.error(...args),
});

let eventsBound = false;

/** Follows other windows' changes: the database is the shared truth. */
export function followVocabularyEvents(onChange?: (kind: "updated" | "synced") => void): void {
  if (eventsBound) return;
  eventsBound = true;
  desktopApi.subscribeEvents({
    onDesktopEvent: (ev) => {
      if (ev.type !== "vocabulary.updated" && ev.type !== "vocabulary.synced") return;
      const kind = ev.type === "vocabulary.updated" ? "updated" : "synced";
      vocabularyStore
        .syncFromSQLiteIfChanged()
        .then((changed) => {
          if (changed && kind === "updated") notifyLocalVocabularyChange();
          if (changed) onChange?.(kind);
        })
        .catch(() => undefined);
    },
  });
}

const localChangeListeners = new Set<() => void>();

/** Registers what runs after every local vocabulary change (re-render, delayed account sync). */
export function onLocalVocabularyChange(fn: () => void): () => void {
  localChangeListeners.add(fn);
  return () => localChangeListeners.delete(fn);
}

export function notifyLocalVocabularyChange(): void {
  for (const fn of [...localChangeListeners]) {
    try {
      fn();
    } catch {
      /* a failing listener must not stop the others */
    }
  }
}

/** The current list; re-renders on every change. */
export function useVocabulary() {
  useSyncExternalStore(vocabularyStore.subscribe, vocabularyStore.getVersion, vocabularyStore.getVersion);
  return vocabularyStore.list();
}

export { VocabularyStore, VocabularyError, VOCABULARY_KEY } from "./store";
export type * from "./types";
