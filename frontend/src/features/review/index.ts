// The review: the scheduler the vocabulary store rates with, the session request, and its screen
// (loaded on demand).
export * from './scheduler';
export { requestReview, takeReviewRequest } from './start';
export const loadReviewPage = () => import('./ReviewPage');
