/**
 * The user's language profile: native and learning language, and whether the user (or the account)
 * chose them. Setting it can cascade into the interface language, the dictionary mode and the
 * translation target, and is pushed to the account when the native side offers that.
 */
import { useSyncExternalStore } from 'react';
import type { User } from '../../api/types';
import type { Locale } from '../../i18n/types';
import {
  type NativeLanguage,
  type TranslationTarget,
  NATIVE_LANGUAGES,
  browserLanguages,
  commonLanguageOf,
  nativeToLocale,
  normalizeTranslationTarget,
  resolveAutoLocale,
  resolveAutoTranslationTarget,
} from '../../lib/languages';
import { STORAGE_KEYS, isPlainObject, readRaw, subscribeStorage, writeJSON } from '../../lib/storage';

export interface LanguageProfile {
  nativeLanguage: NativeLanguage;
  learningLanguage: 'en';
  /** Unix seconds. */
  updatedAt: number;
  explicit: boolean;
}

/** A native-language code in any common spelling, or null when it names none of the nine. */
export function normalizeNativeLanguage(code: unknown): NativeLanguage | null {
  if (typeof code !== 'string') return null;
  const t = code.trim();
  const exact = NATIVE_LANGUAGES.find((n) => n.code === t);
  if (exact) return exact.code;
  const c = t.toLowerCase();
  const common = commonLanguageOf(c);
  if (common) return common;
  if (c === 'en' || c.startsWith('en-')) return 'en';
  for (const p of ['es', 'pt', 'fr', 'vi'] as const) if (c.startsWith(p)) return p;
  return null;
}

/** The only learning language for now. */
export function normalizeLearningLanguage(code: unknown): 'en' | null {
  return typeof code === 'string' && (code.trim().toLowerCase() === 'en' || code.trim().toLowerCase().startsWith('en-')) ? 'en' : null;
}

/** What detection looks at: the browser's languages (primary first) and the other language settings. */
export interface DetectionInput {
  languages: readonly string[];
  interfaceLocale: Locale;
  dictMode: string;
}

function currentDetectionInput(): DetectionInput {
  const languages = browserLanguages();
  const stored = readRaw(STORAGE_KEYS.language);
  const dict = readRaw(STORAGE_KEYS.dictMode) ?? '';
  const interfaceLocale = (stored && ['zh', 'zh-Hant', 'en', 'ja', 'ko', 'es', 'pt', 'fr', 'vi'].includes(stored) ? stored : resolveAutoLocale(languages)) as Locale;
  return { languages, interfaceLocale, dictMode: dict };
}

/** A C or POSIX locale ("C", "C.UTF-8", "POSIX"), which the web view reports under LANG=C.UTF-8. */
export const isPosixLocale = (l: string) => /^(c|posix)([.@-].*)?$/i.test(l.trim());

/**
 * The preferred languages first, then the primary one; a C or POSIX locale means English (the
 * interface is English there too); else the detected translation target; else Simplified Chinese.
 */
export function detectNativeLanguage(input: DetectionInput = currentDetectionInput()): NativeLanguage {
  const [primary, ...rest] = input.languages;
  const ordered = primary === undefined ? [] : [...rest, primary];
  for (const l of ordered) {
    const n = normalizeNativeLanguage(l);
    if (n) return n;
  }
  if (ordered.some(isPosixLocale)) return 'en';
  return normalizeNativeLanguage(resolveAutoTranslationTarget(input.languages, input.interfaceLocale, input.dictMode)) ?? 'zh-Hans';
}

/** Parses a stored profile; anything unreadable gives the detected default. */
export function parseProfile(raw: string | null, detect: () => NativeLanguage = detectNativeLanguage): LanguageProfile {
  const fallback = (): LanguageProfile => ({ nativeLanguage: detect(), learningLanguage: 'en', updatedAt: 0, explicit: false });
  if (raw === null) return fallback();
  let v: unknown;
  try {
    v = JSON.parse(raw);
  } catch {
    return fallback();
  }
  if (!isPlainObject(v)) return fallback();
  return {
    nativeLanguage: normalizeNativeLanguage(v.nativeLanguage) ?? detect(),
    learningLanguage: normalizeLearningLanguage(v.learningLanguage) ?? 'en',
    updatedAt: typeof v.updatedAt === 'number' && Number.isFinite(v.updatedAt) ? v.updatedAt : 0,
    explicit: v.explicit === true,
  };
}

/** The cascade's targets: "zh-Hans" is "zh" for the interface and the dictionary. */
export function cascadeTargets(native: NativeLanguage): { locale: Locale; dictMode: Locale; translation: TranslationTarget | null } {
  const locale = nativeToLocale(native);
  return { locale, dictMode: locale, translation: normalizeTranslationTarget(native) };
}

/** What setting the profile touches beyond local storage. */
export interface ProfileEffects {
  now: () => number;
  setInterfaceLanguage: (l: Locale) => void;
  setDictMode: (m: Locale) => void;
  setTranslationTarget: (t: TranslationTarget) => void;
  /** The account push; null when there is no native side. Failures are ignored. */
  updateUserProfile: ((native: string, learning: string) => Promise<unknown>) | null;
}

let effects: ProfileEffects | null = null;

/** Installed once by the composition root. */
export function configureProfileEffects(e: ProfileEffects): void {
  effects = e;
}

// ---- the stored profile, shared by every screen ----

let cached: LanguageProfile | null = null;
const listeners = new Set<() => void>();
let watching = false;

function emit(): void {
  for (const l of [...listeners]) l();
}

export function getProfile(): LanguageProfile {
  if (!cached) cached = parseProfile(readRaw(STORAGE_KEYS.userLanguageProfile));
  return cached;
}

function subscribe(fn: () => void): () => void {
  if (!watching) {
    watching = true;
    // Another window (or this one) wrote the profile.
    subscribeStorage(STORAGE_KEYS.userLanguageProfile, () => {
      cached = null;
      emit();
    });
  }
  listeners.add(fn);
  return () => listeners.delete(fn);
}

export function useLanguageProfile(): LanguageProfile {
  return useSyncExternalStore(subscribe, getProfile, getProfile);
}

function store(p: LanguageProfile): void {
  cached = p;
  writeJSON(STORAGE_KEYS.userLanguageProfile, p);
  emit();
}

function runCascade(native: NativeLanguage, fx: ProfileEffects): void {
  const { locale, dictMode, translation } = cascadeTargets(native);
  fx.setInterfaceLanguage(locale);
  fx.setDictMode(dictMode);
  if (translation) fx.setTranslationTarget(translation);
}

function push(p: LanguageProfile, fx: ProfileEffects): void {
  // The account may not exist yet on the native side ("unknown method"): stay silent.
  fx.updateUserProfile?.(p.nativeLanguage, p.learningLanguage).catch(() => {});
}

export interface SetProfileOptions {
  cascade?: boolean;
  syncAccount?: boolean;
}

/** The user chose languages (first-run dialog, General settings). */
export function setLanguageProfile(
  change: { nativeLanguage?: string; learningLanguage?: string },
  opts: SetProfileOptions = {},
  fx: ProfileEffects | null = effects,
): LanguageProfile {
  const { cascade = true, syncAccount = true } = opts;
  const current = getProfile();
  const next: LanguageProfile = {
    nativeLanguage: normalizeNativeLanguage(change.nativeLanguage) ?? current.nativeLanguage,
    learningLanguage: normalizeLearningLanguage(change.learningLanguage) ?? current.learningLanguage,
    updatedAt: Math.floor((fx?.now() ?? Date.now()) / 1000),
    explicit: true,
  };
  store(next);
  if (fx && cascade) runCascade(next.nativeLanguage, fx);
  if (fx && syncAccount) push(next, fx);
  return next;
}

/**
 * A session arrived: the account's languages win when the device has not chosen yet or the account
 * is at least as recent; otherwise an explicit device profile is pushed to the account.
 */
export function reconcileProfileWithAccount(user: User | null | undefined, fx: ProfileEffects | null = effects): LanguageProfile {
  const local = getProfile();
  const u: Partial<User> = user ?? {};
  const native = normalizeNativeLanguage(u.nativeLanguage);
  const learning = normalizeLearningLanguage(u.learningLanguage);
  const remoteAt = typeof u.profileUpdatedAt === 'number' && Number.isFinite(u.profileUpdatedAt) ? u.profileUpdatedAt : 0;
  if ((native || learning) && (!local.explicit || remoteAt >= local.updatedAt)) {
    const next: LanguageProfile = {
      nativeLanguage: native ?? local.nativeLanguage,
      learningLanguage: learning ?? local.learningLanguage,
      updatedAt: Math.max(remoteAt, local.updatedAt),
      explicit: true,
    };
    store(next);
    if (fx && (next.nativeLanguage !== local.nativeLanguage || !local.explicit)) runCascade(next.nativeLanguage, fx);
    return next;
  }
  if (local.explicit && fx) push(local, fx);
  return local;
}

/** Forgets the cached profile (tests). */
export function resetProfileCache(): void {
  cached = null;
}
