// The vocabulary: the window's store and its hooks, the scheduler it rates with, the review request,
// and the words screen (loaded on demand).
export {
  applyVocabularyEvent,
  followVocabularyEvents,
  notifyLocalVocabularyChange,
  onLocalVocabularyChange,
  useVocabulary,
  vocabularyStore,
  type VocabularyEventKind,
} from "./instance";
export { VocabularyStore, VocabularyError, VOCABULARY_KEY } from "./store";
export * from "./scheduler";
export { requestReview, takeReviewRequest } from "./reviewRequest";
export { applyStoredReviewParameters } from "./reviewParameters";
export type * from "./types";
export { MarkedSentence } from "./MarkedSentence";
export { useVocabularyShellBridge } from "./useShellBridge";
export { WordsActions } from "./WordsActions";
/** The words screen, in its own chunk. */
export const loadVocabularyPage = () => import("./VocabularyPage");
