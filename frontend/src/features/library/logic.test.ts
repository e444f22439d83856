import { beforeEach, describe, expect, it } from 'vitest';
import type { DownloadTask, VideoItem, WhisperModel } from '../../api/types';
import { resetStorageMemory } from '../../lib/storage';
import type { VocabularyEntry } from '../vocabulary';
import {
  DEFAULT_PREFS,
  chooseModel,
  droppedUrl,
  enqueueInput,
  menuPosition,
  platformId,
  readDownloadPrefs,
  retryInput,
  shortenError,
  sortGroups,
  sortVideos,
  speechModelLabel,
  taskThumbnail,
  vocabularyGroups,
} from './logic';

beforeEach(() => {
  localStorage.clear();
  resetStorageMemory();
});

describe('download options', () => {
  it.each([
    ['{"quality":"4k","useWhisper":false}', { ...DEFAULT_PREFS, useWhisper: false }],
    ['{"quality":"audio","whisperModelId":"base","smartSegment":"yes"}', { ...DEFAULT_PREFS, quality: 'audio', whisperModelId: 'base' }],
    ['not json', DEFAULT_PREFS],
    ['[1]', DEFAULT_PREFS],
  ])('reads %s', (stored, prefs) => {
    localStorage.setItem('lumaread.desktop.downloadPrefs.v1', stored);
    expect(readDownloadPrefs()).toEqual(prefs);
  });

  it('maps the options onto the enqueue request', () => {
    const prefs = { ...DEFAULT_PREFS, useBuiltInSubs: true, whisperModelId: 'base', translateToZh: true };
    expect(enqueueInput({ url: 'https://x/v', title: 'T' }, '720p', prefs, 'ja', false)).toEqual({
      url: 'https://x/v',
      quality: '720p',
      force: false,
      title: 'T',
      channel: '',
      thumbnailUrl: '',
      skipBuiltInSubs: false,
      autoTranscribe: true,
      whisperModelId: 'base',
      smartSegment: true,
      autoTranslate: true,
      translateTargetLang: 'ja',
    });
  });

  it('retries with force and the stored quality for local imports or an empty quality', () => {
    const task = { url: 'file:///a.mp4', quality: 'local', title: 'a', channel: '', thumbnailUrl: '' } as DownloadTask;
    const prefs = { ...DEFAULT_PREFS, quality: '720p' as const };
    expect(retryInput(task, prefs, 'fr')).toMatchObject({ quality: '720p', force: true, url: 'file:///a.mp4' });
    expect(retryInput({ ...task, quality: '' }, prefs, 'fr').quality).toBe('720p');
    expect(retryInput({ ...task, quality: 'best' }, prefs, 'fr').quality).toBe('best');
  });
});

describe('model choice', () => {
  const m = (id: string, downloaded = false): WhisperModel => ({ id, downloaded }) as WhisperModel;
  it.each([
    ['the stored model when listed', [m('base'), m('small', true)], 'base', '', 'base'],
    ['the active downloaded model', [m('base', true), m('small', true)], 'gone', 'small', 'small'],
    ['the first downloaded model', [m('base'), m('small', true)], '', 'base', 'small'],
    ['the recommended model when none is downloaded', [m('base'), m('large-v3-turbo-q5_0')], 'gone', '', 'large-v3-turbo-q5_0'],
    ['the first model', [m('base'), m('small')], '', '', 'base'],
    ['none', [], 'x', '', ''],
  ])('%s', (_, models, stored, active, id) => {
    expect(chooseModel(models, stored, active)).toBe(id);
  });

  it('labels the quantised model in every language instead of its native name', () => {
    expect(speechModelLabel({ id: 'large-v3-turbo-q5_0', name: 'Large v3 Turbo (压缩版)' })).toBe('Large v3 Turbo (Quantized)');
    expect(speechModelLabel({ id: 'large-v3-turbo', name: 'Large v3 Turbo' })).toBe('Large v3 Turbo');
  });
});

describe('task texts', () => {
  it.each([
    ['yt-dlp failed:   ERROR: [youtube] abc: Video unavailable', 'abc: Video unavailable'],
    ['FFMPEG Failed: conversion broke', 'conversion broke'],
    ['ERROR: [generic] [x] Unsupported URL', 'Unsupported URL'],
    ['network down', 'network down'],
  ])('shortens %s', (msg, out) => {
    expect(shortenError(msg)).toBe(out);
  });

  it('falls back to the platform thumbnail only for an 11-character id from the platform', () => {
    const t = (videoId: string, url: string, thumbnailUrl = '') => ({ videoId, url, thumbnailUrl }) as DownloadTask;
    expect(taskThumbnail(t('dQw4w9WgXcQ', 'https://youtu.be/dQw4w9WgXcQ'))).toContain('dQw4w9WgXcQ');
    expect(taskThumbnail(t('dQw4w9WgXcQ', 'https://vimeo.com/1'))).toBe('');
    expect(taskThumbnail(t('vid_0123456789ab', 'https://youtube.com/watch?v=x'))).toBe('');
    expect(taskThumbnail(t('x', 'y', 'https://t/x.jpg'))).toBe('https://t/x.jpg');
  });
});

describe('platformId', () => {
  it.each([
    ['https://youtu.be/abcDEF12345?t=3', 'abcDEF12345'],
    ['https://www.youtube.com/watch?v=abcDEF12345&list=1', 'abcDEF12345'],
    ['https://m.youtube.com/shorts/abcDEF12345', 'abcDEF12345'],
    ['https://www.youtube.com/embed/abcDEF12345', 'abcDEF12345'],
    ['https://www.youtube.com/channel/xyz', ''],
    ['https://example.com/watch?v=abc', ''],
    ['not a url', ''],
  ])('%s → %s', (url, id) => expect(platformId(url)).toBe(id));
});

describe('video order', () => {
  const v = (videoId: string, over: Partial<VideoItem>): VideoItem => ({ videoId, title: '', createdAt: 0, updatedAt: 0, durationSec: 0, mediaSize: 0, ...over }) as VideoItem;
  const vids = [
    v('a', { title: 'Écoute', createdAt: 3, durationSec: 60 }),
    v('b', { title: 'apple', createdAt: 1, durationSec: 60 }),
    v('c', { title: 'Zebra', createdAt: 0, updatedAt: 2, durationSec: 30 }),
  ];
  it.each([
    ['recent', 'desc', ['a', 'c', 'b']],
    ['recent', 'asc', ['b', 'c', 'a']],
    ['title', 'asc', ['b', 'a', 'c']],
    ['title', 'desc', ['c', 'a', 'b']],
    ['duration', 'desc', ['a', 'b', 'c']],
    ['duration', 'asc', ['c', 'b', 'a']],
  ] as const)('%s %s', (by, dir, ids) => {
    expect(sortVideos(vids, by, dir).map((x) => x.videoId)).toEqual(ids);
  });
});

describe('From Vocabulary groups', () => {
  const e = (word: string, over: Partial<VocabularyEntry>): VocabularyEntry =>
    ({ normalizedWord: word, word, status: 'saved', meanings: [], lookupCount: 1, firstSeenAt: 1, lastSeenAt: 1, ...over }) as VocabularyEntry;

  it('groups a short link and a watch URL of one video, leaving out downloaded and downloading videos', () => {
    const entries = [
      e('one', { videoUrl: ' https://youtu.be/abcDEF12345 ', savedAt: 5, videoTitle: '' }),
      e('two', { videoUrl: 'https://www.youtube.com/watch?v=abcDEF12345', savedAt: 9, videoTitle: 'Talk', videoChannelName: 'Ch' }),
      e('three', { videoUrl: 'https://www.youtube.com/watch?v=inLibrary11' }),
      e('four', { videoUrl: 'https://example.org/v/1' }),
      e('five', { videoUrl: 'https://youtu.be/downloadin' }),
      e('six', { videoUrl: 'https://youtu.be/failedTask1' }),
      e('seven', { videoUrl: 'ftp://x/y' }),
      e('eight', { videoUrl: 'https://youtu.be/abcDEF12345', status: 'ignored' }),
    ];
    const videos = [{ videoId: 'loc', sourceUrl: 'https://youtu.be/inLibrary11' } as VideoItem, { sourceUrl: 'https://example.org/v/1' } as VideoItem];
    const tasks = [
      { url: 'https://www.youtube.com/watch?v=downloadin', status: 'downloading' },
      { url: 'https://youtu.be/failedTask1', status: 'failed' },
    ] as DownloadTask[];
    const groups = vocabularyGroups(entries, videos, tasks, (x) => x.word === 'two');
    expect(groups).toEqual([
      {
        key: 'yt:abcDEF12345',
        url: 'https://www.youtube.com/watch?v=abcDEF12345',
        title: 'Talk',
        channel: 'Ch',
        thumbnailUrl: expect.stringContaining('abcDEF12345'),
        host: 'YouTube',
        words: 2,
        due: 1,
        latest: 9,
      },
      expect.objectContaining({ key: 'yt:failedTask1', words: 1, title: 'https://www.youtube.com/watch?v=failedTask1' }),
    ]);
  });

  it('orders by words, due or latest with fallbacks', () => {
    const g = (key: string, words: number, due: number, latest: number) => ({ key, words, due, latest }) as never;
    const gs = [g('a', 2, 0, 5), g('b', 2, 1, 1), g('c', 1, 3, 9)];
    const keys = (by: 'words' | 'due' | 'recent', dir: 'asc' | 'desc') => sortGroups(gs, by, dir).map((x: { key: string }) => x.key);
    expect(keys('words', 'desc')).toEqual(['b', 'a', 'c']);
    expect(keys('due', 'desc')).toEqual(['c', 'b', 'a']);
    expect(keys('recent', 'asc')).toEqual(['b', 'a', 'c']);
  });
});

describe('drops and menus', () => {
  it.each([
    ['# comment\nhttps://youtu.be/abc\nhttps://other', '', 'https://youtu.be/abc'],
    ['', '\n  watch this: https://example.com/v?x=1 now', 'https://example.com/v?x=1'],
    ['', 'no link here', ''],
    ['', '', ''],
  ])('dropped %j / %j', (uri, plain, url) => expect(droppedUrl(uri, plain)).toBe(url));

  it('keeps a 188 × 168 menu 8 px inside the window', () => {
    expect(menuPosition(100, 100, 188, 168, 800, 600)).toEqual({ left: 100, top: 100 });
    expect(menuPosition(790, 590, 188, 168, 800, 600)).toEqual({ left: 604, top: 424 });
  });
});
