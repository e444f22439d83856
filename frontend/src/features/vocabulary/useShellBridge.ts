import { useEffect } from "react";
import { useShell } from "../../shell/context";
import { followVocabularyEvents, vocabularyStore } from ".";

/** Loads the store once and keeps the shell's copy (badges, toolbar counts) in step with it. */
export function useVocabularyShellBridge(onError?: (e: unknown) => void): void {
  const { dispatch } = useShell();
  useEffect(() => {
    followVocabularyEvents();
    const push = () => dispatch({ type: "vocabulary", vocabulary: vocabularyStore.list() });
    vocabularyStore.hydrate().then(push, (e: unknown) => onError?.(e));
    return vocabularyStore.subscribe(push);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [dispatch]);
}
