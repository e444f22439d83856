// The page's dictionary service, wired to the desktop API, the bridge and local storage.
import { useSyncExternalStore } from "react";
import { desktopApi } from "../../api";
import { browserLanguages } from "../../lib/languages";
import { readRaw, subscribeStorage, writeRaw } from "../../lib/storage";
import { DictionaryService } from "./dictionary";
import type { DictionaryNative } from "./types";

const native: DictionaryNative = {
  lookupRemoteDictionary: (word, language) => desktopApi.lookupRemoteDictionary(word, language),
  syncDictionaryPackage: (language, force) => desktopApi.syncDictionaryPackage(language, force),
};

export const dictionary = new DictionaryService({
  loadEnglish: () => import("./data/english.data.js").then((m) => m.default),
  loadJapanese: () => import("./data/japanese.data.js").then((m) => m.default),
  loadKorean: () => import("./data/korean.data.js").then((m) => m.default),
  loadExtra: () => import("./data/extra.data.js").then((m) => m.default),
  // Remote lookups and package checks exist only inside the desktop shell.
  native: () => (desktopApi.mode === "native" ? native : null),
  fetch: (url, init) => fetch(url, init),
  storage: () => ({ getItem: readRaw, setItem: (k: string, v: string) => writeRaw(k, v) }),
  watch: (key, fn) => subscribeStorage(key, fn),
  languages: () => browserLanguages(),
  now: () => Date.now(),
});

/** Re-renders the calling component whenever dictionary data, packages or the mode change. */
export function useDictionaryRevision(): number {
  return useSyncExternalStore(dictionary.subscribe, dictionary.getRevision, dictionary.getRevision);
}

export { DictionaryService, primaryOrder, detectModeFromLanguages, DICT_MODE_KEY } from "./dictionary";
export { normalizeWord, candidateForms } from "./normalize";
export { meaningSections, type MeaningSection } from "./forms";
export { pronounce } from "./pronounce";
export * from "./types";
export { SpeakerIcon } from "./SpeakerIcon";
export { default as attributions } from "./data/attributions.data.js";
