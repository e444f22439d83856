import { expect, it } from 'vitest';

it('counts due, saved-and-known and today’s reviews', async () => {
  const { vocabCounts } = await import('./vocabularyCounts');
  const now = new Date(2026, 0, 10, 12, 0).getTime();
  const yesterday = now - 86_400_000;
  const entries = [
    { normalizedWord: 'a', status: 'saved' },
    { normalizedWord: 'b', status: 'saved', nextReviewAt: now },
    { normalizedWord: 'c', status: 'saved', nextReviewAt: now + 1, reviewHistory: [{ reviewedAt: now - 1000 }, { reviewedAt: yesterday }] },
    { normalizedWord: 'd', status: 'known', nextReviewAt: now - 1, reviewHistory: [{ reviewedAt: now - 5 }] },
    { normalizedWord: 'e', status: 'deleted' },
  ] as never[];
  expect(vocabCounts(entries, now)).toEqual({ due: 2, total: 4, reviewedToday: 2 });
});
