/** Interface languages; "zh" (Simplified Chinese) is the catalogue's base. */
export type Locale = 'zh' | 'zh-Hant' | 'en' | 'ja' | 'ko' | 'es' | 'pt' | 'fr' | 'vi';

export const LOCALES: readonly Locale[] = ['zh', 'zh-Hant', 'en', 'ja', 'ko', 'es', 'pt', 'fr', 'vi'];

/** One message in all nine interface languages; `zh` is the key. */
export interface Msg {
  zh: string;
  en: string;
  ja: string;
  ko: string;
  zhHant: string;
  es: string;
  pt: string;
  fr: string;
  vi: string;
}

export type MsgParams = Record<string, string | number>;

/** Languages that have a table of their own (the rest take the en/ja/ko triple). */
export type TableLocale = 'zh-Hant' | 'es' | 'pt' | 'fr' | 'vi';
