import { beforeEach, describe, expect, it } from 'vitest';
import type { SubtitleTrack, VideoItem } from '../../api/types';
import { readWatchProgress } from '../../lib/settings';
import { resetStorageMemory } from '../../lib/storage';
import {
  chooseEnglishTrack,
  chooseSecondaryTrack,
  englishTracks,
  firstFitSize,
  resumePosition,
  saveWatchProgress,
  sidebarToggleSize,
  splitPartOfSpeech,
  trackLabel,
  userResizeSize,
} from './logic';
import {
  DEFAULT_STYLE,
  captionMetrics,
  customFontList,
  customFontName,
  mergeStyle,
  sizePercent,
  stepOpacity,
  stepSize,
  textShadow,
  boxBackground,
  withLatinFallback,
} from './style';

const track = (language: string, fileName: string): SubtitleTrack => ({ language, fileName, path: '', format: 'srt' });
const video = (subtitles: SubtitleTrack[], sourceUrl = 'https://youtu.be/x'): VideoItem =>
  ({ videoId: 'v1', sourceUrl, title: 'T', subtitles }) as VideoItem;

describe('track choice', () => {
  const tracks = [track('en', 'video.en.srt'), track('', 'extra.srt'), track('EN-us', 'video.en.whisper.srt'), track('zh-Hans', 'video.zh-Hans.srt')];

  it('takes English tracks by language, then the stored file, a generated track, or the first', () => {
    const en = englishTracks(video(tracks));
    expect(en.map((t) => t.fileName)).toEqual(['video.en.srt', 'extra.srt', 'video.en.whisper.srt']);
    expect(chooseEnglishTrack(en, 'extra.srt')?.fileName).toBe('extra.srt');
    expect(chooseEnglishTrack(en, 'video.zh-Hans.srt')?.fileName).toBe('video.en.whisper.srt');
    expect(chooseEnglishTrack(en.slice(0, 2), null)?.fileName).toBe('video.en.srt');
    expect(chooseEnglishTrack([], 'x')).toBeNull();
  });

  it('labels tracks by origin', () => {
    expect(trackLabel(track('en', 'video.en.Whisper.srt'), null)).toEqual({ text: 'Whisper' });
    // the conventional file is the source's own track: YouTube's only for a YouTube video
    expect(trackLabel(track('en', 'video.en.srt'), video([]))).toEqual({ text: 'YouTube' });
    expect(trackLabel(track('en', 'video.en.srt'), video([], 'https://www.youtube.com/watch?v=abcd'))).toEqual({ text: 'YouTube' });
    expect(trackLabel(track('en', 'video.en.srt'), video([], 'https://example.org/talks/1'))).toEqual({ key: '网站字幕' });
    expect(trackLabel(track('en', 'video.en.srt'), video([], 'https://notyoutube.com/x'))).toEqual({ key: '网站字幕' });
    expect(trackLabel(track('en', 'video.en.srt'), video([], ''))).toEqual({ key: '本地字幕' });
    expect(trackLabel(track('en', 'video.en.srt'), video([], 'file:///home/u/talk.mp4'))).toEqual({ key: '本地字幕' });
    // a file the user attached says so, whatever the video's source
    expect(trackLabel({ ...track('en', 'video.en.srt'), imported: true }, video([]))).toEqual({ key: '导入的字幕' });
    expect(trackLabel(track('en', 'my.srt'), null)).toEqual({ text: 'my.srt' });
  });

  it.each([
    ['exact target', 'zh-Hant', 'en', 'video.zh-Hant.srt'],
    ['any Chinese for a Chinese target', 'zh-Hans', 'en', 'video.zh.srt'],
    ['prefix of the target', 'pt', 'en', 'video.pt-BR.srt'],
    ['interface language', 'de', 'ja', 'video.ja.srt'],
    ['first non-English', 'de', 'ko', 'video.zh.srt'],
  ])('secondary: %s', (_, target, ui, file) => {
    const v = video([track('en', 'video.en.srt'), track('zh', 'video.zh.srt'), track('zh-Hant', 'video.zh-Hant.srt'), track('pt-BR', 'video.pt-BR.srt'), track('ja', 'video.ja.srt')]);
    expect(chooseSecondaryTrack(v, target, ui)?.fileName).toBe(file);
  });
});

describe('window size', () => {
  it.each([
    ['portrait 0.5 with sidebar on 1920×1080', 1080, 2160, { width: 1920, height: 1080 }, true, { width: 420 + 340, height: 720 + 38 }],
    ['16:9 without sidebar', 1920, 1080, { width: 1920, height: 1080 }, false, { width: 960, height: 540 }],
    ['very wide is raised to 400 px high', 2400, 600, { width: 1920, height: 1080 }, false, { width: 960, height: 400 }],
    ['unknown screen, 4:3 with sidebar', 640, 480, null, true, { width: 1300, height: 758 }],
  ])('first fit: %s', (_, w, h, screen, sidebar, size) => {
    expect(firstFitSize(w, h, screen, sidebar)).toEqual(size);
  });

  it('grows and shrinks by the sidebar within limits', () => {
    expect(sidebarToggleSize({ width: 1000, height: 600 }, false, null)).toEqual({ width: 660, height: 562 });
    expect(sidebarToggleSize({ width: 700, height: 290 }, false, null)).toEqual({ width: 480, height: 270 });
    expect(sidebarToggleSize({ width: 1300, height: 850 }, true, { width: 1440, height: 900 })).toEqual({ width: 1400, height: 840 });
  });

  it('keeps the ratio after a user resize, following the side that changed most', () => {
    const screen = { width: 1920, height: 1080 };
    // width dragged: height follows
    expect(userResizeSize({ width: 800, height: 540 }, { width: 960, height: 540 }, 16 / 9, screen, false)).toEqual({ width: 800, height: 450 });
    // height dragged: width follows
    expect(userResizeSize({ width: 960, height: 360 }, { width: 960, height: 540 }, 16 / 9, screen, false)).toEqual({ width: 640, height: 360 });
    // already in ratio (within 3 px)
    expect(userResizeSize({ width: 1300, height: 400 + 38 }, null, 960 / 402, screen, true)).toBeNull();
  });
});

describe('watch progress', () => {
  beforeEach(() => {
    localStorage.clear();
    resetStorageMemory();
  });

  it('stores a position unless too early or without a duration, and treats the end as finished', () => {
    saveWatchProgress('a', 0.5, 100, 1);
    saveWatchProgress('b', 30, 0, 1);
    saveWatchProgress('c', 98, 100, 7);
    saveWatchProgress('d', 40, 100, 8);
    expect(readWatchProgress()).toEqual({
      c: { currentSec: 100, durationSec: 100, ratio: 1, updatedAt: 7 },
      d: { currentSec: 40, durationSec: 100, ratio: 0.4, updatedAt: 8 },
    });
  });

  it('reads a stored value that is not an object as empty', () => {
    localStorage.setItem('lumaread.desktop.watchProgress.v1', '[1,2]');
    expect(readWatchProgress()).toEqual({});
  });

  it.each([
    ['2 s in', { currentSec: 2, ratio: 0.001 }, 2000, null],
    ['98 % through', { currentSec: 1960, ratio: 0.98 }, 2000, null],
    ['40 %', { currentSec: 800, ratio: 0.4 }, 2000, 800],
    ['3 s before the end of a long video', { currentSec: 1997, ratio: 0.9985 * 0.9 }, 2000, 1997],
    ['1 s before the end', { currentSec: 1999, ratio: 0.5 }, 2000, null],
  ])('resume %s', (_, stored, d, at) => {
    expect(resumePosition({ durationSec: d, updatedAt: 0, ...stored }, d)).toBe(at);
  });
});

describe('style', () => {
  it('merges a stored object over the defaults, ignoring fields of the wrong type', () => {
    const s = mergeStyle({ fontSize: 30, color: 5, shadowStyle: 'soft', extra: 1 });
    expect(s).toEqual({ ...DEFAULT_STYLE, fontSize: 30, shadowStyle: 'soft' });
  });

  it.each([
    [24 * 0.5, -1, 12, 50],
    [24 * 1.95, 1, 48, 200],
    [24 * 2, 1, 48, 200],
    [21.6, 1, 22.8, 95],
    [12.6, -1, 11.7, 65],
  ])('stepper from %s px (%i) stores %s px = %i %%', (size, dir, next, pct) => {
    const base = size === 12.6 ? 18 : 24;
    expect(stepSize(size, base, dir as 1 | -1)).toBe(next);
    expect(sizePercent(next, base)).toBe(pct);
  });

  it('steps the background opacity from 0 when the box is off and turns the box on or off', () => {
    expect(stepOpacity({ showBackground: false, backgroundOpacity: 90 }, 1)).toEqual({ backgroundOpacity: 5, showBackground: true });
    expect(stepOpacity({ showBackground: true, backgroundOpacity: 5 }, -1)).toEqual({ backgroundOpacity: 0, showBackground: false });
    expect(stepOpacity({ showBackground: true, backgroundOpacity: 98 }, 1)).toEqual({ backgroundOpacity: 100, showBackground: true });
  });

  it('builds and reads custom font lists', () => {
    expect(customFontList(' Fira Sans ')).toBe('"Fira Sans", sans-serif');
    expect(customFontList('Lato')).toBe('Lato, sans-serif');
    expect(customFontList('"Fira Sans"')).toBe('"Fira Sans", sans-serif');
    expect(customFontList('A, B')).toBe('A, B');
    expect(customFontName('"Fira Sans", sans-serif')).toBe('Fira Sans');
  });

  it('scales sizes with the frame and clamps them', () => {
    expect(captionMetrics(DEFAULT_STYLE, 1280, 720)).toEqual({ primarySize: 21.6, secondarySize: 16.2, radius: 8, padY: 9, padX: 18 });
    // a default-sized window (960 × 540) and a small one keep both lines readable
    expect(captionMetrics(DEFAULT_STYLE, 960, 540)).toMatchObject({ primarySize: 16.2, secondarySize: 14 });
    expect(captionMetrics(DEFAULT_STYLE, 640, 900)).toMatchObject({ primarySize: 16, secondarySize: 14, radius: 5, padY: 6, padX: 12 });
    expect(captionMetrics({ ...DEFAULT_STYLE, fontSize: 60, showBackground: false }, 3840, 2160)).toMatchObject({ primarySize: 72, padY: 6, padX: 16 });
    expect(captionMetrics(DEFAULT_STYLE, 0, 720).primarySize).toBe(21.6);
  });

  it('draws the box from #rgb or #rrggbb colours and the shadow by name', () => {
    expect(boxBackground({ ...DEFAULT_STYLE, backgroundColor: '#f80', backgroundOpacity: 50 })).toBe('rgba(255, 136, 0, 0.5)');
    expect(boxBackground({ ...DEFAULT_STYLE, backgroundOpacity: 0 })).toBeNull();
    expect(textShadow('weird')).toBe(textShadow('strong'));
    expect(textShadow('none')).toBe('none');
  });
});

describe('splitPartOfSpeech', () => {
  it.each([
    ['vt. to make', { pos: 'vt', text: 'to make' }],
    ['ADJ.big', { pos: 'adj', text: 'big' }],
    ['etc. and so on', { pos: '', text: 'etc. and so on' }],
    ['plain', { pos: '', text: 'plain' }],
  ])('%s', (m, out) => expect(splitPartOfSpeech(m)).toEqual(out));
});

describe('caption fonts', () => {
  it.each([
    ['Inter, Arial, Helvetica, sans-serif', 'Inter, Arial, Helvetica, sans-serif'],
    ['"Songti SC", "Noto Serif SC", Georgia, serif', '"Songti SC", "Noto Serif SC", Georgia, Inter, serif'],
    ['ui-sans-serif, system-ui, -apple-system, sans-serif', 'Inter, ui-sans-serif, system-ui, -apple-system, sans-serif'],
    ['"My Font"', '"My Font", Inter'],
    ["'inter', serif", "'inter', serif"],
  ])('%s puts the shipped Latin face before the generic family', (list, want) => {
    expect(withLatinFallback(list)).toBe(want);
  });
});
