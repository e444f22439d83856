import type { Locale } from '../i18n/types';
import { LOCALES } from '../i18n/types';

export type LanguagePreference = Locale | 'auto';

export const HTML_LANG: Record<Locale, string> = {
  zh: 'zh-CN',
  'zh-Hant': 'zh-TW',
  en: 'en-US',
  ja: 'ja-JP',
  ko: 'ko-KR',
  es: 'es-ES',
  pt: 'pt-BR',
  fr: 'fr-FR',
  vi: 'vi-VN',
};

export function isLocale(v: unknown): v is Locale {
  return typeof v === 'string' && (LOCALES as readonly string[]).includes(v);
}

/** The browser's primary language followed by its preferred list. */
export function browserLanguages(): string[] {
  if (typeof navigator === 'undefined') return [];
  const out: string[] = [];
  if (navigator.language) out.push(navigator.language);
  for (const l of navigator.languages ?? []) out.push(l);
  return out;
}

function matchLocale(code: string): Locale | null {
  const c = code.trim().toLowerCase();
  if (!c) return null;
  if (c.startsWith('zh-tw') || c.startsWith('zh-hk') || c.startsWith('zh-mo') || c.startsWith('zh-hant')) return 'zh-Hant';
  if (c.startsWith('zh')) return 'zh';
  for (const l of ['ja', 'ko', 'es', 'pt', 'fr', 'vi', 'en'] as const) {
    if (c.startsWith(l)) return l;
  }
  return null;
}

/** Resolves the "auto" interface preference: first matching browser language, else English. */
export function resolveAutoLocale(languages: readonly string[] = browserLanguages()): Locale {
  for (const l of languages) {
    const m = matchLocale(l);
    if (m) return m;
  }
  return 'en';
}

export function resolveLocale(pref: LanguagePreference, languages?: readonly string[]): Locale {
  return pref === 'auto' ? resolveAutoLocale(languages) : pref;
}

// Native languages of the profile, shown by their own names.
export type NativeLanguage = 'zh-Hans' | 'zh-Hant' | 'ja' | 'ko' | 'en' | 'es' | 'pt' | 'fr' | 'vi';
export const NATIVE_LANGUAGES: readonly { code: NativeLanguage; name: string }[] = [
  { code: 'zh-Hans', name: '简体中文' },
  { code: 'zh-Hant', name: '繁體中文' },
  { code: 'ja', name: '日本語' },
  { code: 'ko', name: '한국어' },
  { code: 'en', name: 'English' },
  { code: 'es', name: 'Español' },
  { code: 'pt', name: 'Português' },
  { code: 'fr', name: 'Français' },
  { code: 'vi', name: 'Tiếng Việt' },
];
export const LEARNING_LANGUAGES = [{ code: 'en', name: 'English' }] as const;

export function isNativeLanguage(v: unknown): v is NativeLanguage {
  return typeof v === 'string' && NATIVE_LANGUAGES.some((n) => n.code === v);
}

export function localeToNative(l: Locale): NativeLanguage {
  return l === 'zh' ? 'zh-Hans' : l;
}

export function nativeToLocale(n: NativeLanguage): Locale {
  return n === 'zh-Hans' ? 'zh' : n;
}

// Translation targets, in display order.
export type TranslationTarget = 'zh-Hans' | 'zh-Hant' | 'ja' | 'ko' | 'es' | 'fr' | 'de' | 'pt' | 'vi' | 'th' | 'id' | 'ru';
export const TRANSLATION_TARGETS: readonly { code: TranslationTarget; name: string }[] = [
  { code: 'zh-Hans', name: '简体中文' },
  { code: 'zh-Hant', name: '繁體中文' },
  { code: 'ja', name: '日本語' },
  { code: 'ko', name: '한국어' },
  { code: 'es', name: 'Español' },
  { code: 'fr', name: 'Français' },
  { code: 'de', name: 'Deutsch' },
  { code: 'pt', name: 'Português' },
  { code: 'vi', name: 'Tiếng Việt' },
  { code: 'th', name: 'ไทย' },
  { code: 'id', name: 'Bahasa Indonesia' },
  { code: 'ru', name: 'Русский' },
];

/**
 * The Chinese script, Japanese or Korean that a lower-cased language code names in any common
 * spelling ("zh-cn", "zh-hk", "jp", "ko-KR"…), shared by the code normalisers; null otherwise.
 */
export function commonLanguageOf(c: string): 'zh-Hans' | 'zh-Hant' | 'ja' | 'ko' | null {
  if (c === 'zh' || c === 'zh-cn' || c === 'zh-sg' || c === 'zh-hans') return 'zh-Hans';
  if (c === 'zh-tw' || c === 'zh-hk' || c === 'zh-mo' || c === 'zh-hant') return 'zh-Hant';
  if (c.startsWith('ja') || c === 'jp') return 'ja';
  if (c.startsWith('ko') || c === 'kr') return 'ko';
  return null;
}

/** Normalises a language code to a translation target, or null when it names none. */
export function normalizeTranslationTarget(code: unknown): TranslationTarget | null {
  if (typeof code !== 'string') return null;
  const t = code.trim();
  const exact = TRANSLATION_TARGETS.find((x) => x.code === t);
  if (exact) return exact.code;
  const c = t.toLowerCase();
  const common = commonLanguageOf(c);
  if (common) return common;
  for (const p of ['es', 'fr', 'de', 'pt', 'vi', 'th', 'id', 'ru'] as const) {
    if (c.startsWith(p)) return p;
  }
  return null;
}

/** Resolves the "auto" translation target. */
export function resolveAutoTranslationTarget(
  languages: readonly string[],
  interfaceLocale: Locale,
  dictMode: string,
): TranslationTarget {
  // Preferred list first, then the primary language.
  const [primary, ...rest] = languages;
  const ordered = primary === undefined ? [] : [...rest, primary];
  for (const l of ordered) {
    const n = normalizeTranslationTarget(l);
    if (n) return n;
  }
  return normalizeTranslationTarget(interfaceLocale) ?? normalizeTranslationTarget(dictMode) ?? 'zh-Hans';
}

// Dictionary modes are the interface codes; each maps to a dictionary language name.
export const DICTIONARY_LANGUAGE_NAMES: Record<Locale, string> = {
  zh: 'englishChinese',
  'zh-Hant': 'englishTraditionalChinese',
  en: 'englishEnglish',
  ja: 'englishJapanese',
  ko: 'englishKorean',
  es: 'englishSpanish',
  pt: 'englishPortuguese',
  fr: 'englishFrench',
  vi: 'englishVietnamese',
};

export function dictionaryLanguageName(mode: string): string {
  return isLocale(mode) ? DICTIONARY_LANGUAGE_NAMES[mode] : 'englishChinese';
}

/** Maps a dictionary language name back to its mode, or null for an unknown name. */
export function dictionaryModeFromLanguageName(name: string): Locale | null {
  for (const l of LOCALES) if (DICTIONARY_LANGUAGE_NAMES[l] === name) return l;
  return null;
}
