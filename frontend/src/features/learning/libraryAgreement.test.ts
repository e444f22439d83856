// The native library index (src/learning) must key words and count figures as the player does:
// both sides are checked against the same fixtures.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { parseSubtitles, tokenize } from '../../lib/subtitles';
import { comprehension } from './comprehension';

const dir = resolve(__dirname, '../../../../src/learning/testdata');
const keysOf = (text: string) => tokenize(text).filter((t) => t.isWord).map((t) => t.normalized);

describe('shared word-index fixtures', () => {
  it('the tokeniser gives the keys the native index expects', () => {
    const cases = JSON.parse(readFileSync(resolve(dir, 'word_keys.json'), 'utf8')) as { text: string; keys: string[] }[];
    for (const c of cases) expect([c.text, keysOf(c.text)]).toEqual([c.text, c.keys]);
  });

  it('the player counts the fixture track as the native index does', () => {
    const lines = parseSubtitles(readFileSync(resolve(dir, 'comprehension.srt'), 'utf8')).map((c) => keysOf(c.text));
    const known = new Set(['i', 'was', 'late', 'again', 'the', 'cat', 'sat', 'on', 'were', 'know', 'left', 'alice', 'cats']);
    expect(comprehension(lines, (k) => (known.has(k) ? 'known' : 'new'))).toEqual({
      tokens: 22,
      knownTokens: 15,
      knownShare: 15 / 22,
      unknownWords: 4,
      iPlusOneLines: 2,
    });
  });
});
