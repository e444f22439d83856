// Firefox offers the promise-based `browser`; Chromium's `chrome` returns promises in MV3 too.
export const api = globalThis.browser ?? globalThis.chrome;

export const t = (key, ...subs) => api.i18n.getMessage(key, subs.map(String)) || key;
