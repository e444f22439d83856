/**
 * Start-up hooks other features register with the shell: the runtime information, loading the
 * built-in dictionaries after the splash, the delayed dictionary package check, dictionary updates
 * from the native side and the start-up session. Vocabulary changes are not here: they have one
 * notification, `onLocalVocabularyChange` in features/vocabulary, fired by the words page, the
 * review and the main window's follow-up of "vocabulary.updated".
 */
import type { RuntimeInfo, Session } from '../api/types';

type Fn<A extends unknown[]> = (...a: A) => void | Promise<unknown>;

function registry<A extends unknown[]>() {
  const fns = new Set<Fn<A>>();
  return {
    add(fn: Fn<A>): () => void {
      fns.add(fn);
      return () => fns.delete(fn);
    },
    run(...a: A): void {
      for (const fn of [...fns]) {
        try {
          const r = fn(...a);
          if (r && typeof (r as Promise<unknown>).catch === 'function') (r as Promise<unknown>).catch(() => {});
        } catch {
          // background work: failures leave the previous state
        }
      }
    },
  };
}

export const shellHooks = {
  /** The runtime information arrived (at start-up, or again after a library folder change). */
  runtimeArrived: registry<[runtime: RuntimeInfo]>(),
  /** 350 ms after the splash starts to fade. */
  afterSplash: registry<[]>(),
  /** A page of the main window was shown (at start and on every navigation). */
  pageShown: registry<[page: string]>(),
  /** 3500 ms after mount: unforced dictionary package check for the current mode. */
  dictionaryCheck: registry<[]>(),
  /** The native side installed a new dictionary package (payload: its metadata). */
  dictionaryUpdated: registry<[language: string]>(),
  /** A non-empty session arrived at start-up: reconcile the language profile and sync. */
  sessionArrived: registry<[session: Session]>(),
};
