import { describe, expect, it } from 'vitest';
import {
  dictionaryLanguageName,
  normalizeTranslationTarget,
  resolveAutoLocale,
  resolveAutoTranslationTarget,
} from './languages';

describe('interface language auto resolution', () => {
  it.each([
    [['zh-HK', 'en'], 'zh-Hant'],
    [['zh-Hant-TW'], 'zh-Hant'],
    [['zh-CN', 'zh-TW'], 'zh'],
    [['de-DE', 'pt-BR', 'en'], 'pt'],
    [['EN-gb'], 'en'],
    [['de', 'ru'], 'en'],
    [[], 'en'],
  ])('%j → %s', (langs, expected) => {
    expect(resolveAutoLocale(langs)).toBe(expected);
  });
});

describe('translation target normalisation', () => {
  it.each([
    ['zh-Hans', 'zh-Hans'],
    [' zh-CN ', 'zh-Hans'],
    ['ZH-SG', 'zh-Hans'],
    ['zh', 'zh-Hans'],
    ['zh-hk', 'zh-Hant'],
    ['zh-Hant', 'zh-Hant'],
    ['jp', 'ja'],
    ['ja-JP', 'ja'],
    ['kr', 'ko'],
    ['de-AT', 'de'],
    ['id', 'id'],
    ['ru-RU', 'ru'],
    ['en', null],
    ['it', null],
    ['', null],
  ])('%j → %s', (code, expected) => {
    expect(normalizeTranslationTarget(code)).toBe(expected);
  });

  it('resolves auto from the preferred list, then the primary language, then interface and dictionary', () => {
    // primary first as the browser reports it; the preferred list wins over it
    expect(resolveAutoTranslationTarget(['fr-FR', 'en-US', 'ja'], 'en', 'zh')).toBe('ja');
    expect(resolveAutoTranslationTarget(['fr-FR', 'en-US'], 'en', 'zh')).toBe('fr');
    expect(resolveAutoTranslationTarget(['en-US'], 'ko', 'zh')).toBe('ko');
    expect(resolveAutoTranslationTarget(['en-US'], 'en', 'vi')).toBe('vi');
    expect(resolveAutoTranslationTarget([], 'en', 'en')).toBe('zh-Hans');
  });
});

it('maps dictionary modes to language names, unknown to englishChinese', () => {
  expect(dictionaryLanguageName('zh-Hant')).toBe('englishTraditionalChinese');
  expect(dictionaryLanguageName('vi')).toBe('englishVietnamese');
  expect(dictionaryLanguageName('de')).toBe('englishChinese');
});
