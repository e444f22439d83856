import { readFileSync, readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { allMessages, buildCatalogue, hasMessage, pluralBlocks, renderMessage } from './catalogue';
import { LOCALES } from './types';
import { translateError } from './errors';
import type { Msg } from './types';

const SRC = path.resolve(__dirname, '..');

function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const full = path.join(dir, name);
    if (statSync(full).isDirectory()) return name === 'node_modules' ? [] : sourceFiles(full);
    return /\.(ts|tsx)$/.test(name) && !/\.test\.tsx?$/.test(name) ? [full] : [];
  });
}

describe('message catalogue', () => {
  it('has every rendering of every message', () => {
    const fields: (keyof Msg)[] = ['zh', 'en', 'ja', 'ko', 'zhHant', 'es', 'pt', 'fr', 'vi'];
    const incomplete = allMessages.filter((m) => fields.some((f) => typeof m[f] !== 'string' || m[f].trim() === ''));
    expect(incomplete.map((m) => m.zh)).toEqual([]);
  });

  it('keeps the placeholders of the key in every rendering', () => {
    const names = (s: string) => [...s.matchAll(/\{([A-Za-z0-9_]+)(?:\}|,\s*plural,)/g)].map((x) => x[1]).sort();
    const bad = allMessages.filter((m) =>
      (['en', 'ja', 'ko', 'zhHant', 'es', 'pt', 'fr', 'vi'] as const).some((f) => names(m[f]).join() !== names(m.zh).join()),
    );
    expect(bad.map((m) => m.zh)).toEqual([]);
  });

  it('has no key defined twice with different texts', () => {
    const seen = new Map<string, string>();
    const conflicts: string[] = [];
    for (const m of allMessages) {
      const text = JSON.stringify(m);
      if (seen.has(m.zh) && seen.get(m.zh) !== text) conflicts.push(m.zh);
      seen.set(m.zh, text);
    }
    expect(conflicts).toEqual([]);
  });

  it('knows every literal key used by t() in the sources', () => {
    const missing: string[] = [];
    const call = /(?<![\w$.])t\(\s*(['"])((?:\\.|(?!\1).)*)\1/g;
    for (const file of sourceFiles(SRC)) {
      const text = readFileSync(file, 'utf8');
      for (const m of text.matchAll(call)) {
        const key = m[2]!.replace(/\\(.)/g, '$1');
        if (!hasMessage(key)) missing.push(`${path.relative(SRC, file)}: ${key}`);
      }
    }
    expect(missing).toEqual([]);
  });
});

describe('renderMessage', () => {
  const cat = buildCatalogue([
    { zh: '{count} 个视频', en: '{count} videos', ja: '動画 {count} 本', ko: '동영상 {count}개', zhHant: '{count} 部影片', es: '', pt: '{count} vídeos', fr: '{count} vidéos', vi: '{count} video' },
  ]);

  it.each([
    ['zh', '3 个视频'],
    ['en', '3 videos'],
    ['ja', '動画 3 本'],
    ['ko', '동영상 3개'],
    ['zh-Hant', '3 部影片'],
    ['es', '3 videos'], // empty table entry falls back to English
    ['fr', '3 vidéos'],
  ] as const)('renders %s', (locale, expected) => {
    expect(renderMessage(locale, '{count} 个视频', { count: 3 }, cat)).toBe(expected);
  });

  it('shows an unknown key as it is and keeps placeholders without a value', () => {
    expect(renderMessage('fr', '未知 {x}', undefined, cat)).toBe('未知 {x}');
    expect(renderMessage('en', '{count} 个视频', { other: 1 }, cat)).toBe('{count} videos');
  });
});

describe('plural forms', () => {
  it.each([
    ['en', 0, '0 videos'],
    ['en', 1, '1 video'],
    ['en', 2, '2 videos'],
    ['fr', 0, '0 vidéo'],
    ['fr', 1, '1 vidéo'],
    ['fr', 2, '2 vidéos'],
    ['es', 1, '1 vídeo'],
    ['es', 21, '21 vídeos'],
    ['pt', 1, '1 vídeo'],
    ['pt', 3, '3 vídeos'],
    ['ja', 1, '動画 1 本'],
    ['ko', 1, '동영상 1개'],
    ['zh', 1, '1 个视频'],
    ['zh-Hant', 1, '1 部影片'],
    ['vi', 1, '1 video'],
  ] as const)('%s with %i', (locale, n, expected) => {
    expect(renderMessage(locale, '{count} 个视频', { count: n })).toBe(expected);
  });

  it('takes an exact branch first and keeps other placeholders', () => {
    const cat = buildCatalogue([
      { zh: 'k {count} {who}', en: '{count, plural, =0 {none for {who}} one {# for {who}} other {# for {who}}}', ja: 'x', ko: 'x', zhHant: 'x', es: 'x', pt: 'x', fr: 'x', vi: 'x' },
    ]);
    expect(renderMessage('en', 'k {count} {who}', { count: 0, who: 'Ann' }, cat)).toBe('none for Ann');
    expect(renderMessage('en', 'k {count} {who}', { count: 1, who: 'Ann' }, cat)).toBe('1 for Ann');
    expect(renderMessage('en', 'k {count} {who}', { count: 7, who: 'Ann' }, cat)).toBe('7 for Ann');
  });

  it('gives every plural block of the catalogue an "other" branch that renders in every language', () => {
    const bad: string[] = [];
    for (const m of allMessages) {
      for (const f of ['en', 'ja', 'ko', 'zhHant', 'es', 'pt', 'fr', 'vi'] as const) {
        const opened = (m[f].match(/,\s*plural,/g) ?? []).length;
        const blocks = pluralBlocks(m[f]);
        if (blocks.length !== opened || blocks.some((b) => !b.branches.has('other'))) bad.push(`${f}: ${m[f]}`);
      }
      for (const locale of LOCALES) {
        for (const n of [0, 1, 2, 5, 21]) {
          const text = renderMessage(locale, m.zh, { count: n, version: '1', interval: '1m' });
          if (/plural,|\{count\}/.test(text)) bad.push(`${locale} ${n}: ${text}`);
        }
      }
    }
    expect(bad).toEqual([]);
  });
});

describe('translateError', () => {
  it.each([
    ['Download interrupted when app closed; retry to resume.', 'en', 'Download interrupted when app closed; retry to resume.'],
    ['  Download interrupted when app closed; retry to resume. ', 'zh', '应用关闭时下载中断，重试即可继续。'],
    ['ffmpeg_install_failed', 'en', 'Failed to install FFmpeg automatically'],
    ['ffmpeg_install_failed:   checksum mismatch', 'en', 'Failed to install FFmpeg automatically: checksum mismatch'],
    ['ffmpeg_install_failed:', 'fr', 'Impossible d’installer FFmpeg automatiquement'],
    ['自动安装 FFmpeg 失败', 'ja', 'FFmpeg の自動インストールに失敗しました'],
    ['自动安装 FFmpeg 失败: exit status 1', 'zh', '自动安装 FFmpeg 失败: exit status 1'],
    ['自动安装 FFmpeg 失败: exit status 1', 'ko', 'FFmpeg 자동 설치에 실패했습니다: exit status 1'],
    ['open sqlite: disk full', 'en', 'open sqlite: disk full'],
    ['自动安装 FFmpeg 失败:no space', 'en', '自动安装 FFmpeg 失败:no space'],
    ['ai_translation_incomplete: 3/120', 'en', '3 of 120 lines could not be translated; they were kept in English.'],
    ['ai_translation_incomplete: 1/7', 'zh', '7 行中有 1 行未能翻译，已保留英文原文'],
    ['AI 服务限流，请稍后重试或降低并发数', 'fr', 'Le service d’IA limite les requêtes. Réessayez plus tard ou réduisez la simultanéité.'],
    ['该视频没有音轨。', 'en', 'This video has no audio track.'],
    ['模型文件已损坏，请重新下载。', 'es', 'El archivo del modelo está dañado; descárgalo de nuevo.'],
    ['asr_not_english: de', 'en', 'This video seems to be in German, not English. This app is for learning English.'],
    ['asr_not_english: de', 'fr', 'Cette vidéo semble être en allemand, pas en anglais. Cette application sert à apprendre l’anglais.'],
    ['asr_not_english: de; rm', 'en', 'asr_not_english: de; rm'],
    ['读取字幕文件失败（请确认文件为 UTF-8 编码）: undecodable text encoding', 'en', 'Failed to read the subtitle file (make sure it is UTF-8 encoded): the text encoding could not be recognised'],
  ] as const)('%j in %s', (input, locale, expected) => {
    expect(translateError(new Error(input), locale)).toBe(expected);
  });
});
