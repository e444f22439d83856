import { describe, expect, it } from 'vitest';
import { firstReviewItemTime, isCompactHistory, parseVocabularyText, reviewsBetween } from './reviewHistory';

const item = (rating: string, at: number, first = false) => ({ rating, reviewedAt: at, nextReviewAt: at + 600_000, firstReview: first });
const word = (w: string, extra: Record<string, unknown> = {}) => ({ normalizedWord: w, word: w, status: 'saved', meanings: ['n. x'], ...extra });
const history = [item('good', 1000, true), item('again', 5000), item('easy', 9000)];

function parseBoth(text: string): [unknown, unknown] {
  const run = (f: () => unknown) => {
    try {
      return f();
    } catch (e) {
      return e instanceof SyntaxError ? 'syntax error' : e;
    }
  };
  return [run(() => JSON.stringify(parseVocabularyText(text))), run(() => JSON.stringify(JSON.parse(text)))];
}

describe('parseVocabularyText', () => {
  const canonical = JSON.stringify([word('a', { reviewHistory: history, lastSeenAt: 2 }), word('b'), word('c', { reviewHistory: [item('hard', 0)] })]);
  it.each([
    ['written histories', canonical],
    ['keys in another order', '[{"normalizedWord":"a","reviewHistory":[{"reviewedAt":1,"rating":"good","nextReviewAt":2,"firstReview":true}]}]'],
    ['an extra item field', '[{"normalizedWord":"a","reviewHistory":[{"rating":"good","reviewedAt":1,"nextReviewAt":2,"firstReview":true,"x":1}]}]'],
    ['an unknown rating', '[{"normalizedWord":"a","reviewHistory":[{"rating":"meh","reviewedAt":1,"nextReviewAt":2,"firstReview":true}]}]'],
    ['numbers past 2^53', '[{"normalizedWord":"a","reviewHistory":[{"rating":"good","reviewedAt":9007199254740993,"nextReviewAt":2,"firstReview":false}]}]'],
    ['a history nested in another field', `[${JSON.stringify(word('a', { reviewHistory: history, other: { reviewHistory: history } }))}]`],
    ['a history in a string', `[${JSON.stringify(word('a', { sourceText: `"reviewHistory":${JSON.stringify(history)}` }))}]`],
    ['a duplicate key', `[{"normalizedWord":"a","reviewHistory":${JSON.stringify(history)},"reviewHistory":${JSON.stringify([item('good', 7)])}}]`],
    ['a marker-like string', `[${JSON.stringify(word('a', { reviewHistory: history, note: '\u0001rhabc:0' }))}]`],
    ['a trailing comma in a history', '[{"normalizedWord":"a","reviewHistory":[{"rating":"good","reviewedAt":1,"nextReviewAt":2,"firstReview":true},]}]'],
    ['items without a comma', '[{"normalizedWord":"a","reviewHistory":[{"rating":"good","reviewedAt":1,"nextReviewAt":2,"firstReview":true}{"rating":"good","reviewedAt":1,"nextReviewAt":2,"firstReview":true}]}]'],
    ['a leading zero', '[{"normalizedWord":"a","reviewHistory":[{"rating":"good","reviewedAt":01,"nextReviewAt":2,"firstReview":true}]}]'],
    ['a "__proto__" key', `[{"__proto__":{"x":1},"normalizedWord":"a","reviewHistory":${JSON.stringify(history)}}]`],
    ['an object, not a list', `{"reviewHistory":${JSON.stringify(history)}}`],
  ])('reads %s exactly as JSON.parse does', (_name, text) => {
    const [mine, plain] = parseBoth(text);
    expect(mine).toEqual(plain);
  });

  it('keeps written histories compact behind an array that reads, spreads and serialises as before', () => {
    const list = parseVocabularyText(canonical) as Record<string, unknown>[];
    const plain = JSON.parse(canonical) as Record<string, unknown>[];
    expect(list.map(isCompactHistory)).toEqual([true, false, true]);
    expect(Object.keys(list[0]!)).toEqual(Object.keys(plain[0]!));
    expect(list[0]!.reviewHistory).toEqual(history);
    const copy: Record<string, unknown> = { ...list[0]!, status: 'known' };
    expect(isCompactHistory(copy)).toBe(false);
    expect(copy.reviewHistory).toEqual(history);
    // Assigning replaces the compact form with the value given.
    list[2]!.reviewHistory = [item('good', 1)];
    expect(isCompactHistory(list[2])).toBe(false);
    expect(JSON.parse(JSON.stringify(list[2])).reviewHistory).toEqual([item('good', 1)]);
  });

  it('answers the counts without rebuilding, alike for compact and plain histories', () => {
    const [compact] = parseVocabularyText(canonical) as Record<string, unknown>[];
    const [plain] = JSON.parse(canonical) as Record<string, unknown>[];
    for (const e of [compact!, plain!]) {
      expect(reviewsBetween(e, 1000, 9000)).toBe(2);
      expect(reviewsBetween(e, 0, 1e13)).toBe(3);
      expect(firstReviewItemTime(e)).toBe(1000);
    }
    expect(firstReviewItemTime({ reviewHistory: [item('good', 3)] })).toBeNull();
    expect(reviewsBetween({}, 0, 1e13)).toBe(0);
  });
});
