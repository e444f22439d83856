/**
 * Start-up hooks other features register with the shell: loading the built-in dictionaries
 * after the splash, the delayed dictionary package check, and dictionary updates from the native side.
 */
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
  /** 350 ms after the splash starts to fade: load the built-in dictionaries. */
  afterSplash: registry<[]>(),
  /** 3500 ms after mount: unforced dictionary package check for the current mode. */
  dictionaryCheck: registry<[]>(),
  /** The native side installed a new dictionary package (payload: its metadata). */
  dictionaryUpdated: registry<[language: string]>(),
  /** The vocabulary changed locally (re-render done; a delayed sync may follow). */
  vocabularyChanged: registry<[]>(),
  /** A non-empty session arrived at start-up: reconcile the language profile and sync. */
  sessionArrived: registry<[]>(),
};
