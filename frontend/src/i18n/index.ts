import { useCallback, useSyncExternalStore } from 'react';
import type { Locale, MsgParams } from './types';
import { renderMessage } from './catalogue';
import { type LanguagePreference, HTML_LANG, browserLanguages, resolveLocale } from '../lib/languages';
import { readLanguagePreference, writeLanguagePreference } from '../lib/settings';
import { STORAGE_KEYS, subscribeStorage } from '../lib/storage';

export type { Locale, Msg, MsgParams } from './types';
export { LOCALES } from './types';
export { renderMessage, hasMessage, fillPlaceholders } from './catalogue';
export { translateError, notEnglishLanguage, languageName } from './errors';
export { type DescribedError, describeError } from './describe';

let preference: LanguagePreference = 'auto';
let locale: Locale = 'en';
let initialised = false;
const listeners = new Set<() => void>();

function applyDocumentLang(): void {
  try {
    document.documentElement.lang = HTML_LANG[locale];
  } catch {
    // no document
  }
}

function recompute(): void {
  preference = readLanguagePreference();
  const next = resolveLocale(preference, browserLanguages());
  const changed = next !== locale;
  locale = next;
  applyDocumentLang();
  if (changed) for (const l of [...listeners]) l();
}

/** Reads the stored preference and follows changes made by other windows and the browser. */
export function initLanguage(): void {
  if (initialised) return;
  initialised = true;
  recompute();
  subscribeStorage(STORAGE_KEYS.language, recompute);
  try {
    window.addEventListener('languagechange', recompute);
  } catch {
    // no window
  }
}

export function getLocale(): Locale {
  if (!initialised) initLanguage();
  return locale;
}

export function getLanguagePreference(): LanguagePreference {
  if (!initialised) initLanguage();
  return preference;
}

/** Stores the preference ("auto" removes the key) and re-renders every screen. */
export function setLanguagePreference(pref: LanguagePreference): void {
  writeLanguagePreference(pref);
  recompute();
}

export function subscribeLocale(cb: () => void): () => void {
  listeners.add(cb);
  return () => listeners.delete(cb);
}

/** Translates a catalogue key into the current interface language. */
export function t(key: string, params?: MsgParams): string {
  return renderMessage(getLocale(), key, params);
}

export type TFunction = (key: string, params?: MsgParams) => string;

/** `t` bound to the current language; the component re-renders when the language changes. */
export function useT(): TFunction {
  const current = useSyncExternalStore(subscribeLocale, getLocale, getLocale);
  return useCallback((key: string, params?: MsgParams) => renderMessage(current, key, params), [current]);
}

export function useLocale(): Locale {
  return useSyncExternalStore(subscribeLocale, getLocale, getLocale);
}
