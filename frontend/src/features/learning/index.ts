// What the learner knows: word statuses, comprehension of subtitles, the spoken-English frequency
// rank and the review statistics.
export { StatusIndex, entryStatus, WORD_STATUSES, KNOWN_STABILITY_DAYS, type WordStatus, type LemmasOf } from "./status";
export { setWordStatus } from "./change";
export { comprehension, type Comprehension } from "./comprehension";
export { dictionaryForms } from "./forms";
export { FrequencyRank } from "./FrequencyRank";
export { frequencyRank, loadFrequency, useFrequencyRank } from "./frequency";
export { statistics, type Statistics } from "./stats";
export { KnownWordsImport } from "./KnownWordsImport";
export { PlacementTest } from "./PlacementTest";
export { parseWordList, wordsOfField } from "./wordList";
/** The statistics screen, in its own chunk. */
export const loadStatisticsPage = () => import("./StatisticsPage");
