import type { Locale } from './types';
import { type Catalogue, catalogue, hasMessage, renderMessage } from './catalogue';

const INTERRUPTED = 'Download interrupted when app closed; retry to resume.';
export const INTERRUPTED_KEY = '应用关闭时下载中断，重试即可继续。';
const FFMPEG_FAILED = 'ffmpeg_install_failed';
export const FFMPEG_FAILED_KEY = '自动安装 FFmpeg 失败';

const INCOMPLETE = /^ai_translation_incomplete:\s*(\d+)\/(\d+)$/;
export const INCOMPLETE_KEY = '{total} 行中有 {missing} 行未能翻译，已保留英文原文';

const NOT_ENGLISH = /^asr_not_english:\s*([a-z]{2,8})$/;
export const NOT_ENGLISH_KEY = '该视频说的似乎是{language}，不是英语。本应用用于学习英语。';

/** The language code of a transcription stopped because the video is not in English, else null. */
export function notEnglishLanguage(error: unknown): string | null {
  const raw = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  return NOT_ENGLISH.exec(raw.trim())?.[1] ?? null;
}

/** A language's name in the interface language ("de" → "German"); the code when unknown. */
export function languageName(code: string, locale: Locale): string {
  try {
    const tag = locale === 'zh' ? 'zh-Hans' : locale;
    return new Intl.DisplayNames([tag], { type: 'language' }).of(code) ?? code;
  } catch {
    return code;
  }
}

/** Shows an error text from the native side in the interface language. */
export function translateError(error: unknown, locale: Locale, cat: Catalogue = catalogue): string {
  const raw = error instanceof Error ? error.message : typeof error === 'string' ? error : String(error ?? '');
  const text = raw.trim();
  if (text === INTERRUPTED) return renderMessage(locale, INTERRUPTED_KEY, undefined, cat);
  const lang = notEnglishLanguage(text);
  if (lang) return renderMessage(locale, NOT_ENGLISH_KEY, { language: languageName(lang, locale) }, cat);
  const incomplete = INCOMPLETE.exec(text);
  if (incomplete) return renderMessage(locale, INCOMPLETE_KEY, { missing: Number(incomplete[1]), total: Number(incomplete[2]) }, cat);
  if (text === FFMPEG_FAILED || text.startsWith(FFMPEG_FAILED + ':')) {
    const head = renderMessage(locale, FFMPEG_FAILED_KEY, undefined, cat);
    const rest = text.slice(FFMPEG_FAILED.length + 1).replace(/^\s+/, '');
    return rest ? `${head}: ${rest}` : head;
  }
  if (hasMessage(text, cat)) return renderMessage(locale, text, undefined, cat);
  const sep = text.indexOf(': ');
  if (sep > 0) {
    const prefix = text.slice(0, sep);
    if (hasMessage(prefix, cat)) {
      // A cause the catalogue knows is translated too ("…: undecodable text encoding").
      const rest = text.slice(sep + 2);
      const cause = hasMessage(rest, cat) ? renderMessage(locale, rest, undefined, cat) : rest;
      return `${renderMessage(locale, prefix, undefined, cat)}: ${cause}`;
    }
  }
  return text;
}
