import { useEffect, useRef } from "react";
import { vocabularyStore } from "./instance";

/**
 * Makes sure the list is loaded and reports a failed load to the page. The main window loads the
 * store at start-up and follows native events itself; this shares that load (or retries a failed one).
 */
export function useVocabularyShellBridge(onError?: (e: unknown) => void): void {
  const report = useRef(onError);
  report.current = onError;
  useEffect(() => {
    let alive = true;
    vocabularyStore.hydrate().catch((e: unknown) => {
      if (alive) report.current?.(e);
    });
    return () => {
      alive = false;
    };
  }, []);
}
