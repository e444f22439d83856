// The main window reaches the vocabulary store and the dictionary service through dynamic imports:
// both pull in the scheduler and the lookup code, which the first render does not need.
import type { RuntimeInfo } from '../api/types';
import type { shellHooks as ShellHooks } from '../shell/hooks';

export type VocabularyModule = typeof import('../features/vocabulary');
export type LookupModule = typeof import('../features/lookup');

/** Loads a module once; a failed load (a missing chunk) may be retried. */
function once<T>(load: () => Promise<T>): () => Promise<T> {
  let p: Promise<T> | null = null;
  return () => {
    if (!p) {
      p = load();
      p.catch(() => {
        p = null;
      });
    }
    return p;
  };
}

export const loadVocabularyModule = once(() => import('../features/vocabulary'));
export const loadLookupModule = once(() => import('../features/lookup'));

type Dictionary = Pick<LookupModule['dictionary'], 'setBase' | 'start' | 'loadEnglish' | 'checkPackage' | 'getMode' | 'onDictionaryUpdated'>;

/**
 * Registers the dictionary's start-up work with the shell's hooks and starts it. Packages come
 * from the native side's bridge, so only a real native side sets the base URL (the showcase's
 * runtime information names a bridge that does not exist). Returns the unregistering function.
 */
export function connectDictionary(hooks: typeof ShellHooks, opts: { native: boolean; load?: () => Promise<Dictionary> }): () => void {
  const load = opts.load ?? (() => loadLookupModule().then((m) => m.dictionary));
  const withDictionary = (fn: (d: Dictionary) => unknown) => () => load().then(fn);
  const offs = [
    hooks.runtimeArrived.add((runtime: RuntimeInfo) => {
      if (opts.native && runtime?.bridgeUrl) return load().then((d) => d.setBase(runtime.bridgeUrl));
    }),
    // The built-in English data (about 3.4 MB of script, tens of MB once loaded) waits for the words
    // page, where the main window looks words up; a lookup elsewhere loads it on first use.
    hooks.pageShown.add((page: string) => (page === 'dictionary' ? load().then((d) => d.loadEnglish()) : undefined)),
    hooks.dictionaryCheck.add(withDictionary((d) => d.checkPackage(d.getMode()))),
    hooks.dictionaryUpdated.add((language: string) => load().then((d) => d.onDictionaryUpdated(language))),
  ];
  load().then((d) => d.start(), () => {});
  return () => offs.forEach((off) => off());
}
