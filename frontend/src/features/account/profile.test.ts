import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { User } from '../../api/types';
import { STORAGE_KEYS, resetStorageMemory } from '../../lib/storage';
import {
  type ProfileEffects,
  cascadeTargets,
  detectNativeLanguage,
  getProfile,
  normalizeNativeLanguage,
  parseProfile,
  reconcileProfileWithAccount,
  resetProfileCache,
  setLanguageProfile,
} from './profile';

function effects(push: (n: string, l: string) => Promise<unknown> = () => Promise.resolve(null)) {
  const log: string[] = [];
  const fx: ProfileEffects = {
    now: () => 1_700_000_000_500,
    setInterfaceLanguage: (l) => log.push(`ui:${l}`),
    setDictMode: (m) => log.push(`dict:${m}`),
    setTranslationTarget: (t) => log.push(`translate:${t}`),
    updateUserProfile: vi.fn(push),
  };
  return { fx, log };
}

beforeEach(() => {
  localStorage.clear();
  resetStorageMemory();
  resetProfileCache();
});
afterEach(() => resetProfileCache());

describe('normalising a native language', () => {
  it.each([
    ['zh-Hans', 'zh-Hans'],
    ['  zh-Hant ', 'zh-Hant'],
    ['zh', 'zh-Hans'],
    ['ZH-CN', 'zh-Hans'],
    ['zh-sg', 'zh-Hans'],
    ['zh-hans', 'zh-Hans'],
    ['zh-TW', 'zh-Hant'],
    ['zh-hk', 'zh-Hant'],
    ['zh-MO', 'zh-Hant'],
    ['ja-JP', 'ja'],
    ['jp', 'ja'],
    ['ko-KR', 'ko'],
    ['kr', 'ko'],
    ['en', 'en'],
    ['en-GB', 'en'],
    ['es-419', 'es'],
    ['pt-BR', 'pt'],
    ['fr-CA', 'fr'],
    ['vi', 'vi'],
  ])('%j → %s', (input, want) => {
    expect(normalizeNativeLanguage(input)).toBe(want);
  });

  it.each(['', 'de', 'english', 'zh-XX', 'enx', 42, null])('%j is unknown', (input) => {
    expect(normalizeNativeLanguage(input)).toBeNull();
  });
});

describe('detecting the native language', () => {
  it.each([
    // the preferred list first, the primary language after it
    [['de-DE', 'fr-FR', 'ja-JP'], 'fr'],
    [['ko-KR', 'de'], 'ko'],
    [['zh-TW'], 'zh-Hant'],
    // nothing normalises: the detected translation target, which walks the same list with more codes
    [['de-DE', 'ru'], 'zh-Hans'],
    [[], 'zh-Hans'],
    // LANG=C.UTF-8 or POSIX: English, as the interface
    [['C'], 'en'],
    [['c.UTF-8'], 'en'],
    [['POSIX'], 'en'],
    [['C', 'ja-JP'], 'ja'],
    // a language that merely starts with c is no C locale
    [['cs-CZ'], 'zh-Hans'],
  ] as const)('%j → %s', (languages, want) => {
    expect(detectNativeLanguage({ languages, interfaceLocale: 'zh', dictMode: 'zh' })).toBe(want);
  });

  it('falls back to the interface language through the translation target', () => {
    expect(detectNativeLanguage({ languages: ['xx-YY'], interfaceLocale: 'ja', dictMode: 'zh' })).toBe('ja');
    // German is a translation target but no native language: the last resort
    expect(detectNativeLanguage({ languages: ['de'], interfaceLocale: 'ja', dictMode: 'zh' })).toBe('zh-Hans');
    expect(detectNativeLanguage({ languages: [], interfaceLocale: 'en', dictMode: 'vi' })).toBe('vi');
  });
});

describe('reading the stored profile', () => {
  const detect = () => 'ko' as const;
  it.each([
    [null, { nativeLanguage: 'ko', learningLanguage: 'en', updatedAt: 0, explicit: false }],
    ['{not json', { nativeLanguage: 'ko', learningLanguage: 'en', updatedAt: 0, explicit: false }],
    ['[1,2]', { nativeLanguage: 'ko', learningLanguage: 'en', updatedAt: 0, explicit: false }],
    ['{"nativeLanguage":"zh-cn","learningLanguage":"EN","updatedAt":12,"explicit":true}', { nativeLanguage: 'zh-Hans', learningLanguage: 'en', updatedAt: 12, explicit: true }],
    ['{"nativeLanguage":"xx","learningLanguage":"de","updatedAt":"12","explicit":"yes"}', { nativeLanguage: 'ko', learningLanguage: 'en', updatedAt: 0, explicit: false }],
    ['{"nativeLanguage":"fr","updatedAt":1e999}', { nativeLanguage: 'fr', learningLanguage: 'en', updatedAt: 0, explicit: false }],
  ])('%s', (raw, want) => {
    expect(parseProfile(raw, detect)).toEqual(want);
  });
});

describe('setting the profile', () => {
  it.each([
    ['zh-Hans', ['ui:zh', 'dict:zh', 'translate:zh-Hans']],
    ['zh-Hant', ['ui:zh-Hant', 'dict:zh-Hant', 'translate:zh-Hant']],
    ['ja', ['ui:ja', 'dict:ja', 'translate:ja']],
    // English is no translation target: that setting stays as it was
    ['en', ['ui:en', 'dict:en']],
    ['vi', ['ui:vi', 'dict:vi', 'translate:vi']],
  ])('%s cascades to %j', (native, want) => {
    const { fx, log } = effects();
    const p = setLanguageProfile({ nativeLanguage: native }, {}, fx);
    expect(log).toEqual(want);
    expect(p).toEqual({ nativeLanguage: native, learningLanguage: 'en', updatedAt: 1_700_000_000, explicit: true });
    expect(JSON.parse(localStorage.getItem(STORAGE_KEYS.userLanguageProfile)!)).toEqual(p);
    expect(fx.updateUserProfile).toHaveBeenCalledWith(native, 'en');
  });

  it('zh-Hans becomes zh for the interface and the dictionary', () => {
    expect(cascadeTargets('zh-Hans')).toEqual({ locale: 'zh', dictMode: 'zh', translation: 'zh-Hans' });
  });

  it('skips the cascade and the push when asked, and keeps an unknown language out', () => {
    localStorage.setItem(STORAGE_KEYS.userLanguageProfile, JSON.stringify({ nativeLanguage: 'fr', learningLanguage: 'en', updatedAt: 5, explicit: false }));
    const { fx, log } = effects();
    const p = setLanguageProfile({ nativeLanguage: 'klingon' }, { cascade: false, syncAccount: false }, fx);
    expect(p.nativeLanguage).toBe('fr');
    expect(p.explicit).toBe(true);
    expect(log).toEqual([]);
    expect(fx.updateUserProfile).not.toHaveBeenCalled();
  });

  it('stays silent when the native side has no account yet', async () => {
    const { fx } = effects(() => Promise.reject(new Error('unknown method')));
    const unhandled = vi.fn();
    process.on('unhandledRejection', unhandled);
    setLanguageProfile({ nativeLanguage: 'ko' }, {}, fx);
    await new Promise((r) => setTimeout(r, 10));
    process.off('unhandledRejection', unhandled);
    expect(unhandled).not.toHaveBeenCalled();
    expect(getProfile().nativeLanguage).toBe('ko');
  });

  it('without a native side sets the profile and pushes nothing', () => {
    const { fx, log } = effects();
    const p = setLanguageProfile({ nativeLanguage: 'pt' }, {}, { ...fx, updateUserProfile: null });
    expect(p.nativeLanguage).toBe('pt');
    expect(log).toContain('ui:pt');
  });
});

describe('reconciling with the account', () => {
  const user = (over: Partial<User>): User => ({ id: 'u1', email: 'a@b.c', displayName: 'A', ...over });
  const stored = (p: object) => localStorage.setItem(STORAGE_KEYS.userLanguageProfile, JSON.stringify(p));

  it('a device that has not chosen adopts the account, even with profileUpdatedAt 0', () => {
    stored({ nativeLanguage: 'en', learningLanguage: 'en', updatedAt: 50, explicit: false });
    const { fx, log } = effects();
    const p = reconcileProfileWithAccount(user({ nativeLanguage: 'ja-JP', profileUpdatedAt: 0 }), fx);
    expect(p).toEqual({ nativeLanguage: 'ja', learningLanguage: 'en', updatedAt: 50, explicit: true });
    expect(log).toEqual(['ui:ja', 'dict:ja', 'translate:ja']);
    expect(fx.updateUserProfile).not.toHaveBeenCalled();
  });

  it('an explicit device profile newer than the account is pushed', () => {
    stored({ nativeLanguage: 'fr', learningLanguage: 'en', updatedAt: 200, explicit: true });
    const { fx, log } = effects();
    const p = reconcileProfileWithAccount(user({ nativeLanguage: 'ko', profileUpdatedAt: 100 }), fx);
    expect(p.nativeLanguage).toBe('fr');
    expect(log).toEqual([]);
    expect(fx.updateUserProfile).toHaveBeenCalledWith('fr', 'en');
  });

  it('an account at least as recent wins; the same language cascades nothing', () => {
    stored({ nativeLanguage: 'fr', learningLanguage: 'en', updatedAt: 200, explicit: true });
    const { fx, log } = effects();
    expect(reconcileProfileWithAccount(user({ nativeLanguage: 'fr', profileUpdatedAt: 200 }), fx).updatedAt).toBe(200);
    expect(log).toEqual([]);
    expect(reconcileProfileWithAccount(user({ nativeLanguage: 'vi', profileUpdatedAt: 300 }), fx)).toMatchObject({ nativeLanguage: 'vi', updatedAt: 300 });
    expect(log).toEqual(['ui:vi', 'dict:vi', 'translate:vi']);
  });
});
