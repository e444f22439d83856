import { describe, expect, it } from 'vitest';
import type { VideoComprehension, VideoItem } from '../../api/types';
import { classifyLibraryKeys, StatusIndex } from '../learning';
import type { VocabularyEntry } from '../vocabulary';
import { watchNext } from './comprehension';
import { sortVideos } from './logic';

const fig = (videoId: string, iPlusOneLines: number, dueWords: number, knownTokens = 5): VideoComprehension => ({
  videoId,
  tokens: 10,
  knownTokens,
  unknownWords: 3,
  iPlusOneLines,
  dueWords,
});

describe('library comprehension', () => {
  it('classes keys by the player status rules: dictionary forms, ignored, due through the entry', () => {
    const entry = (normalizedWord: string, status: string, extra: Partial<VocabularyEntry> = {}) =>
      ({ normalizedWord, word: normalizedWord, status, meanings: [], lookupCount: 1, firstSeenAt: 1, lastSeenAt: 1, ...extra }) as VocabularyEntry;
    const entries = [
      entry('leave', 'known'),
      entry('alice', 'known', { ignoredAt: 1 }),
      entry('run', 'saved', { nextReviewAt: 5 }),
      entry('jump', 'saved', { nextReviewAt: 500 }),
      entry('sleep', 'saved', { nextReviewAt: 5, reviewState: { stability: 120 } as VocabularyEntry['reviewState'] }),
    ];
    const lemmas: Record<string, string[]> = { left: ['leave'], running: ['run'], jumped: ['jump'], slept: ['sleep'] };
    const index = new StatusIndex(entries, (k) => lemmas[k] ?? []);
    const isDue = (e: VocabularyEntry) => e.status === 'saved' && (e.nextReviewAt ?? 0) <= 100;
    const keys = ['left', 'alice', 'running', 'jumped', 'slept', 'mat'];
    // slept: known through its stability and still due; running: learning and due.
    expect(classifyLibraryKeys(keys, index, isDue, entries)).toEqual({ known: ['left', 'alice', 'slept'], due: ['running', 'slept'] });
  });

  it('"Watch next" takes videos with due words, most i+1 lines first', () => {
    const figures = [fig('a', 9, 0), fig('b', 3, 1), fig('c', 7, 2), fig('d', 0, 4), fig('e', 3, 5), fig('f', 1, 1)];
    expect(watchNext(figures, 3)).toEqual(['c', 'e', 'b']);
  });

  it('sorts by known share, videos without figures last when descending', () => {
    const v = (videoId: string, createdAt: number) => ({ videoId, createdAt, title: videoId }) as VideoItem;
    const share: Record<string, number> = { a: 0.5, b: 0.9, c: 0.2 };
    const videos = [v('a', 1), v('b', 2), v('c', 3), v('none', 4)];
    expect(sortVideos(videos, 'known', 'desc', (x) => share[x.videoId]).map((x) => x.videoId)).toEqual(['b', 'a', 'c', 'none']);
    expect(sortVideos(videos, 'known', 'asc', (x) => share[x.videoId]).map((x) => x.videoId)).toEqual(['none', 'c', 'a', 'b']);
  });
});
