// The main window's start-up work beyond the shell's native load: the vocabulary list (the one
// list of this window, which the words screen's badge counts) and the dictionary service.
import { useSyncExternalStore } from 'react';
import type { DesktopApi } from '../api/desktopApi';
import type { DesktopEvent } from '../api/types';
import type { StartupWork } from '../shell/MainWindow';
import { shellHooks } from '../shell/hooks';
import type { CountedEntry } from '../lib/vocabularyCounts';
import { account, bindAccount } from '../features/account';
import { connectDictionary, loadVocabularyModule } from './features';

let entries: readonly CountedEntry[] = [];
const listeners = new Set<() => void>();

function subscribe(fn: () => void): () => void {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

/** The vocabulary store's list as the main window's chrome counts it; empty until the store loaded. */
export function useVocabularyCounted(): readonly CountedEntry[] {
  return useSyncExternalStore(subscribe, () => entries, () => entries);
}

export function mainWindowStartup(api: DesktopApi): StartupWork {
  let alive = true;
  let unsubscribe = () => {};
  let stopSyncTrigger = () => {};
  // The account's sync waits for the vocabulary's writes and re-reads it afterwards.
  const unbindAccount = bindAccount({
    flushVocabulary: () => loadVocabularyModule().then((m) => m.vocabularyStore.flush()),
    reloadVocabulary: () => loadVocabularyModule().then((m) => m.vocabularyStore.syncFromSQLiteIfChanged()),
  });
  const work = loadVocabularyModule().then(({ vocabularyStore: store, onLocalVocabularyChange, applyStoredReviewParameters }) => {
    if (!alive) return;
    void applyStoredReviewParameters();
    const show = () => {
      entries = store.list();
      for (const fn of [...listeners]) fn();
    };
    unsubscribe = store.subscribe(show);
    stopSyncTrigger = onLocalVocabularyChange(() => account.localChange());
    show();
    return store.hydrate();
  });
  const disconnectDictionary = connectDictionary(shellHooks, { native: api.mode === 'native' });
  return {
    work,
    dispose: () => {
      alive = false;
      unsubscribe();
      stopSyncTrigger();
      unbindAccount();
      disconnectDictionary();
    },
  };
}

/** Re-reads the database after another window's change; a changed list after "updated" counts as a local change. */
export function followVocabularyEvent(event: DesktopEvent): void {
  if (event.type !== 'vocabulary.updated' && event.type !== 'vocabulary.synced') return;
  const kind = event.type === 'vocabulary.updated' ? 'updated' : 'synced';
  loadVocabularyModule()
    .then((m) => m.applyVocabularyEvent(kind))
    .catch(() => {});
}
