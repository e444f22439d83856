// The window's vocabulary store, wired to the desktop API and local storage, and its change hooks.
import { useSyncExternalStore } from "react";
import { desktopApi } from "../../api";
import { VocabularyStore } from "./store";

export const vocabularyStore = new VocabularyStore({
  // Showcase mode answers reads from its data set and ignores saves, like a database that forgets.
  native: () =>
    desktopApi.mode === "browser"
      ? null
      : {
          getVocabulary: () => desktopApi.getVocabulary(),
          saveVocabulary: (text: string, base?: string) => desktopApi.saveVocabulary(text, base),
        },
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

export type VocabularyEventKind = "updated" | "synced";

/**
 * Follow-up of a native vocabulary event: re-read the database and, when the list changed, treat
 * "updated" (another window saved) as a local change; "synced" only re-renders. Resolves whether
 * the list changed. The main window routes its events here; other windows use
 * `followVocabularyEvents`.
 */
export async function applyVocabularyEvent(kind: VocabularyEventKind, store: VocabularyStore = vocabularyStore): Promise<boolean> {
  let changed = false;
  try {
    changed = await store.syncFromSQLiteIfChanged();
  } catch {
    return false; // background follow-up: keep the list shown
  }
  if (changed && kind === "updated") notifyLocalVocabularyChange();
  return changed;
}

let eventsBound = false;

/** For windows without the main shell (the player): follow other windows' changes. */
export function followVocabularyEvents(): void {
  if (eventsBound) return;
  eventsBound = true;
  desktopApi.subscribeEvents({
    onDesktopEvent: (ev) => {
      if (ev.type === "vocabulary.updated") void applyVocabularyEvent("updated");
      else if (ev.type === "vocabulary.synced") void applyVocabularyEvent("synced");
    },
  });
}

const localChangeListeners = new Set<() => void>();

/**
 * Registers what runs after every local vocabulary change (the delayed account sync); returns the
 * unregistering function. Re-rendering needs no listener: the store's subscribers see every change.
 */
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

