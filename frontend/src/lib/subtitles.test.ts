import { describe, expect, it } from 'vitest';
import {
  type Cue,
  activeCueIndex,
  activeWordFromSpans,
  activeWordFromWeights,
  cueWeights,
  findTimingCue,
  formatTime,
  nextCueIndex,
  parseSubtitles,
  parseWordTimings,
  previousCueIndex,
  tokenize,
  wordSpans,
} from './subtitles';

const brief = (cues: Cue[]) => cues.map((c) => [c.startSec, c.endSec, c.text]);

describe('parseSubtitles', () => {
  const expected = [
    [1, 2.5, 'Hello there, friend.'],
    [3, 4.25, 'Rock & roll'],
  ];

  it('reads numbered SRT, and WebVTT with header, identifiers and settings, to the same cues', () => {
    const srt = '\uFEFF1\r\n00:00:01,000 --> 00:00:02,500\r\nHello <i>there</i>,\r\nfriend.\r\n\r\n2\r\n00:00:03,000 --> 00:00:04,250\r\nRock &amp; roll\r\n';
    const vtt =
      'WEBVTT\nKind: captions\n\nNOTE a comment\nspanning lines\n\nintro\n00:01.000 --> 00:02.500 align:start position:10%\n{\\an8}Hello there,\nfriend.\n\n00:00:03.000 --> 00:00:04.250\n<c.yellow>Rock</c> &amp; roll';
    expect(brief(parseSubtitles(srt))).toEqual(expected);
    expect(brief(parseSubtitles(vtt))).toEqual(expected);
  });

  it('drops blocks with end not after start, tag-only text or no timing line in the first two', () => {
    const text = [
      '00:00:01,000 --> 00:00:01,000\nzero length',
      '00:00:02,000 --> 00:00:01,000\nbackwards',
      '00:00:03,000 --> 00:00:04,000\n<b></b>{\\i1}',
      'a\nb\n00:00:05,000 --> 00:00:06,000\ntoo late',
      '00:00:07,000 --> 00:00:08,000\nkept',
    ].join('\n\n');
    expect(brief(parseSubtitles(text))).toEqual([[7, 8, 'kept']]);
  });

  // Shapes found in real files: long hours or minutes, and cues written without blank lines.
  it.each<[string, string, (string | number)[][]]>([
    ['three-digit hours', '100:00:00.000 --> 100:00:01.500\nlate', [[360000, 360001.5, 'late']]],
    ['minutes past 99 without hours', '120:00.000 --> 120:01,000\nlong', [[7200, 7201, 'long']]],
    [
      'timing line right after text',
      'WEBVTT\n\n00:00:01.000 --> 00:00:02.000\none\n00:00:02.000 --> 00:00:03.000\ntwo\nlines\n00:00:03.000 --> 00:00:04.000\nthree',
      [
        [1, 2, 'one'],
        [2, 3, 'two lines'],
        [3, 4, 'three'],
      ],
    ],
    [
      'SRT index right after text',
      '1\r\n00:00:01,000 --> 00:00:02,000\r\none\r\n2\r\n00:00:02,000 --> 00:00:03,000\r\ntwo\r\n\r\n\r\n3\r\n00:00:03,000 --> 00:00:04,000\r\nthree',
      [
        [1, 2, 'one'],
        [2, 3, 'two'],
        [3, 4, 'three'],
      ],
    ],
  ])('keeps every cue with %s', (_name, text, cues) => {
    expect(brief(parseSubtitles(text))).toEqual(cues);
  });

  it.each([
    [0.2, 1],
    [0.3, 2],
  ])('merges a repeated line %s s after the previous end into %i cue(s)', (gap, count) => {
    const start = 2 + gap;
    const s = `00:00:01,000 --> 00:00:02,000\nsame\n\n00:00:0${Math.floor(start)},${String(Math.round((start % 1) * 1000)).padStart(3, '0')} --> 00:00:05,000\nsame`;
    const cues = parseSubtitles(s);
    expect(cues).toHaveLength(count);
    expect(cues[0]!.endSec).toBe(count === 1 ? 5 : 2);
  });

  it('sorts by start and numbers from 0; decodes entities and collapses spaces', () => {
    const s = '00:00:05,000 --> 00:00:06,000\nb\n\n00:00:01,000 --> 00:00:02,000\n&lt;a&gt;&nbsp;&quot;x&quot;  &#39;y&apos;';
    expect(parseSubtitles(s).map((c) => [c.index, c.text])).toEqual([
      [0, '<a> "x" \'y\''],
      [1, 'b'],
    ]);
  });
});

describe('tokenize', () => {
  it.each([
    ["rock'n'roll", ["rock'n'roll"]],
    ['well-known', ['well-known']],
    ['don’t', ['don’t']],
    ['New York, 2024!', ['New', 'York']],
    // Latin-script letters, composed or with combining marks, as the vocabulary key keeps them.
    ['Café, naïve résumé; fiancée Pokémon', ['Café', 'naïve', 'résumé', 'fiancée', 'Pokémon']],
    ['cafe\u0301 Ærø', ['cafe\u0301', 'Ærø']],
    // Letters glued to digits are no word, and no piece of one is.
    ['the 2nd time, in the 1960s, mp3', ['the', 'time', 'in', 'the']],
  ])('%s gives the words %j', (text, words) => {
    const toks = tokenize(text);
    expect(toks.filter((t) => t.isWord).map((t) => t.text)).toEqual(words);
    expect(toks.map((t) => t.text).join('')).toBe(text);
  });

  it('keys a word with diacritics as the lookup normalises it', () => {
    expect(tokenize('cafe\u0301!').filter((t) => t.isWord)).toEqual([{ text: 'cafe\u0301', isWord: true, normalized: 'café' }]);
  });

  it('normalises words to their vocabulary key and leaves other pieces empty', () => {
    expect(tokenize('Don’t go.')).toEqual([
      { text: 'Don’t', isWord: true, normalized: "don't" },
      { text: ' ', isWord: false, normalized: '' },
      { text: 'go', isWord: true, normalized: 'go' },
      { text: '.', isWord: false, normalized: '' },
    ]);
  });
});

const cues = (ranges: [number, number][]): Cue[] => ranges.map(([s, e], index) => ({ index, startSec: s, endSec: e, text: `c${index}` }));

describe('active cue and navigation', () => {
  const list = cues([
    [10, 12],
    [20, 22],
  ]);

  it.each([
    [19.95, 0 - 1],
    [19.97, 1],
    [22.08, 1],
    [22.09, -1],
    [9.95, -1],
    [11, 0],
  ])('at %s s the active cue is %i', (t, idx) => {
    expect(activeCueIndex(list, t)).toBe(idx);
  });

  it('has no active cue in an empty list', () => {
    expect(activeCueIndex([], 3)).toBe(-1);
    expect(previousCueIndex([], 3)).toBe(-1);
    expect(nextCueIndex([], 3)).toBe(-1);
  });

  const six = cues([
    [0, 2],
    [3, 5],
    [6, 8],
    [9, 11],
    [12, 14],
    [15, 20],
  ]);
  it.each([
    ['1.0 s into cue 5 goes to cue 4', 16, 4],
    ['1.5 s into cue 5 restarts it', 16.5, 5],
    ['before the first cue goes to cue 0', -1, 0],
    ['between cues goes to the last cue started', 8.5, 2],
  ])('previous: %s', (_, t, idx) => {
    expect(previousCueIndex(six, t)).toBe(idx);
  });

  it.each([
    ['in a cue goes to the following one', 1, 1],
    ['in the last cue stays there', 16, 5],
    ['between cues goes to the next start', 8.5, 3],
    ['after the end goes to the last cue', 30, 5],
  ])('next: %s', (_, t, idx) => {
    expect(nextCueIndex(six, t)).toBe(idx);
  });
});

describe('formatTime', () => {
  it.each([
    [-5, '0:00'],
    [NaN, '0:00'],
    [59.9, '0:59'],
    [61, '1:01'],
    [3600, '1:00:00'],
    [3725.4, '1:02:05'],
  ])('%s → %s', (s, out) => expect(formatTime(s)).toBe(out));
});

describe('word timings', () => {
  it('splits an entry holding two words into two equal spans and skips punctuation-only entries', () => {
    const cue = parseWordTimings([
      {
        s: 1000,
        e: 3000,
        w: [
          { t: ' New York', s: 1000, e: 1600 },
          { t: ' —', s: 1600, e: 1700 },
          { t: ' city', s: 1700, e: 2000 },
        ],
      },
    ])[0]!;
    expect(wordSpans(cue)).toEqual([
      { s: 1000, e: 1300 },
      { s: 1300, e: 1600 },
      { s: 1700, e: 2000 },
    ]);
  });

  it('takes only arrays of well-formed entries', () => {
    expect(parseWordTimings({ s: 1 })).toEqual([]);
    expect(parseWordTimings([{ s: 1, e: 2, w: [{ t: 'x' }] }, 'junk'])).toEqual([{ s: 1, e: 2, w: [] }]);
  });

  it('finds the timing cue at the same position when its start is close, else by the midpoint', () => {
    const cue: Cue = { index: 1, startSec: 5, endSec: 7, text: 'x' };
    const near = { s: 5500, e: 7000, w: [] };
    const far = { s: 4000, e: 5000, w: [] };
    const around = { s: 5800, e: 6500, w: [] };
    expect(findTimingCue([far, near], cue, 1)).toBe(near);
    expect(findTimingCue([around, far], cue, 1)).toBe(around);
    expect(findTimingCue([far], cue, 0)).toBeNull();
  });

  it.each([
    [0.95, -1],
    [0.965, 0],
    [1.279, 0],
    [1.281, 1],
    [9, 1],
  ])('the spoken word at %s s is %i (capped at the word count)', (t, idx) => {
    const spans = [
      { s: 1000, e: 1300 },
      { s: 1300, e: 1600 },
      { s: 1700, e: 2000 },
    ];
    expect(activeWordFromSpans(spans, t, 2)).toBe(idx);
  });

  it('estimates the word from weights without timings', () => {
    const cue: Cue = { index: 0, startSec: 0, endSec: 10, text: 'a extraordinary b' };
    const w = cueWeights(tokenize(cue.text)); // weights 2, 13, 2 of 17
    expect(w.weights).toEqual([2, 13, 2]);
    expect([0, 1.1, 1.2, 8.8, 9.9, 50].map((t) => activeWordFromWeights(cue, w, t))).toEqual([0, 0, 1, 1, 2, 2]);
  });
});
