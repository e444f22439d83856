import { describe, expect, it } from 'vitest';
import { decodeAnswer } from './transport';

describe('decodeAnswer', () => {
  it.each([
    ['a text answer is parsed', { $json: '[{"videoId":"a","title":"\\u89c6\\u9891"}]' }, [{ videoId: 'a', title: '视频' }]],
    ['a text answer of null', { $json: 'null' }, null],
    ['a text answer of a string stays that string', { $json: '"[1]"' }, '[1]'],
    // Shells and test doubles that answer with the value itself.
    ['a plain string is not parsed', '[1,2]', '[1,2]'],
    ['an object with more keys is a value', { $json: '1', other: 2 }, { $json: '1', other: 2 }],
    ['an array is a value', [{ $json: '1' }], [{ $json: '1' }]],
    ['null is a value', null, null],
  ])('%s', (_name, raw, want) => {
    expect(decodeAnswer(raw)).toEqual(want);
  });

  it('a broken text answer rejects instead of passing text on', () => {
    expect(() => decodeAnswer({ $json: '[1,' })).toThrow(SyntaxError);
  });
});
