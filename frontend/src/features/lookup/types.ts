export type DictMode = "zh" | "zh-Hant" | "en" | "ja" | "ko" | "es" | "pt" | "fr" | "vi";

export const DICT_MODES: readonly DictMode[] = ["zh", "zh-Hant", "en", "ja", "ko", "es", "pt", "fr", "vi"];

export type DictionaryLanguage =
  | "englishChinese"
  | "englishTraditionalChinese"
  | "englishEnglish"
  | "englishJapanese"
  | "englishKorean"
  | "englishSpanish"
  | "englishPortuguese"
  | "englishFrench"
  | "englishVietnamese";

const LANGUAGE_OF_MODE: Record<DictMode, DictionaryLanguage> = {
  zh: "englishChinese",
  "zh-Hant": "englishTraditionalChinese",
  en: "englishEnglish",
  ja: "englishJapanese",
  ko: "englishKorean",
  es: "englishSpanish",
  pt: "englishPortuguese",
  fr: "englishFrench",
  vi: "englishVietnamese",
};

export function isDictMode(v: unknown): v is DictMode {
  return typeof v === "string" && (DICT_MODES as readonly string[]).includes(v);
}

export function dictionaryLanguageOf(mode: string): DictionaryLanguage {
  return isDictMode(mode) ? LANGUAGE_OF_MODE[mode] : "englishChinese";
}

export function modeOfDictionaryLanguage(language: string): DictMode | null {
  for (const m of DICT_MODES) if (LANGUAGE_OF_MODE[m] === language) return m;
  return null;
}

/** Where meanings come from; the same shape is stored on vocabulary entries. */
export interface DictionaryAttribution {
  name?: string;
  sourceUrl: string;
  providerUrl: string;
  licenseName: string;
  licenseUrl: string;
}

/** One entry shown in an answer made of several: a part of a contraction, or a form's own entry. */
export interface MeaningGroup {
  /** The headword whose meanings these are. */
  word: string;
  /** The text it was reached from when that differs ("are" for the part "be" of "you're"). */
  from?: string;
  meanings: string[];
}

export interface DictionaryResult {
  word: string;
  meanings: string[];
  language: DictionaryLanguage;
  source: "localDictionary";
  updatedAt: number;
  attribution: DictionaryAttribution;
  /** The clicked word's key when the answer is for its dictionary form ("running" answered by "run"). */
  form?: string;
  /** What a contraction or spoken form stands for ("you are" for "you're"). */
  expansion?: string;
  /**
   * The entries to show, in order, when the answer has more than one: the dictionary form's and
   * the form's own ("build", then "building"), or each part of a contraction or compound.
   */
  groups?: MeaningGroup[];
}

export type CombinedResult = Partial<Record<DictMode, DictionaryResult>> & {
  word: string;
  primary: DictionaryResult;
};

export type DictionaryMap = Record<string, string[]>;

export interface BuiltinLanguageMeta {
  entryCount: number;
  sha256: string;
  attribution: DictionaryAttribution;
}

/** Shape of the generated English–Chinese / English–English module. */
export interface EnglishModule {
  meta: {
    schemaVersion: number;
    version: string;
    publishedAt: number;
    languages: { englishChinese: BuiltinLanguageMeta; englishEnglish: BuiltinLanguageMeta };
    attributions: Record<string, DictionaryAttribution>;
  };
  zh: DictionaryMap;
  en: DictionaryMap;
  /**
   * Inflected forms and their dictionary forms, most used first (WordNet's morphology: "running"
   * -> ["run"], "left" -> ["leave"]), for every mode's lookup.
   */
  lemmas?: Record<string, string[]>;
}

/**
 * The second tier of the built-in data: the rarer words, one line each, loaded on the first word
 * the first tier lacks. Its lines come from the same data sets as the first tier of each mode.
 */
export interface ExtraModule {
  meta: { version: string };
  zh: DictionaryMap;
  en: DictionaryMap;
  ja: DictionaryMap;
}

/** Shape of the generated Japanese and Korean modules. */
export interface SingleModule {
  meta: { version: string; publishedAt: number } & BuiltinLanguageMeta;
  entries: DictionaryMap;
}

export interface RemoteDictionaryEntry {
  word: string;
  meanings: string[];
}

export interface DictionarySyncResult {
  updated?: boolean;
  skipped?: boolean;
  meta?: unknown;
}

/** The two native operations the lookup uses; absent outside the desktop shell. */
export interface DictionaryNative {
  lookupRemoteDictionary(word: string, language: DictionaryLanguage): Promise<RemoteDictionaryEntry | null>;
  syncDictionaryPackage(language: DictionaryLanguage, force: boolean): Promise<DictionarySyncResult>;
}
