// The review screen (loaded on demand). Its scheduler and the session request live with the
// vocabulary, which rates with the one and whose page sets the other.
export const loadReviewPage = () => import('./ReviewPage');
