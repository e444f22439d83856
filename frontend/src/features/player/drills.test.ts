import { describe, expect, it } from 'vitest';
import { compareDictation, dictationScore, lineEndAction, nextRepeat } from './drills';

describe('dictation comparison', () => {
  const cases: Array<[name: string, line: string, typed: string, want: string]> = [
    ['all right, punctuation and case ignored', 'Don’t stop the music now.', "dont stop THE music, now", 'ok ok ok ok ok'],
    ['a word heard wrong', 'Every good story ends.', 'every food story ends', 'ok wrong ok ok'],
    ['a word left out', 'Every good story ends.', 'every story ends', 'ok missing ok ok'],
    ['a word too many', 'Every story ends.', 'every good story ends', 'ok extra ok ok'],
    ['nothing typed', 'Hello from New York!', '', 'missing missing missing missing'],
    ['markup in the line is not a word', 'The <i>river</i> bank', 'the river bank', 'ok ok ok'],
  ];
  for (const [name, line, typed, want] of cases) {
    it(name, () => {
      expect(compareDictation(line, typed).map((m) => m.status).join(' ')).toBe(want);
    });
  }
  it('keeps the words as written and scores the line words only', () => {
    const marks = compareDictation('Every good story ends.', 'every food story ends extra');
    expect(marks.map((m) => m.word)).toEqual(['Every', 'good', 'story', 'ends.', 'extra']);
    expect(dictationScore(marks)).toBe(75);
  });
});

describe('line end', () => {
  it('replays until heard N times, then pauses or goes on', () => {
    const s = { autoPause: false, repeat: 3, blind: false };
    expect([1, 2, 3].map((n) => lineEndAction(s, n, false))).toEqual(['replay', 'replay', 'continue']);
    expect(lineEndAction({ ...s, autoPause: true }, 3, false)).toBe('pause');
    expect(lineEndAction({ ...s, repeat: 1 }, 1, true)).toBe('pause'); // dictation waits for the answer
  });
  it('cycles the repeat count', () => {
    expect([1, 2, 3, 5].map(nextRepeat)).toEqual([2, 3, 5, 1]);
  });
});
