// The vocabulary key of a word: shared by the subtitle tokeniser and the dictionary lookup.

const QUOTES = /[\u2019\u2018\u02BC]/g;
const DASHES = /[\u2010\u2011\u2012\u2013\u2014\u2212\uFE58\uFE63\uFF0D]/g;
const LEADING = /^[^\p{Script=Latin}\p{Nd}]+/u;
const TRAILING = /[^\p{Script=Latin}\p{M}\p{Nd}%]+$/u;

/** The vocabulary key of a clicked or typed text; "" when the text is not a word. */
export function normalizeWord(text: string): string {
  if (typeof text !== "string") return "";
  let w = text.normalize("NFKC").replace(QUOTES, "'").replace(DASHES, "-");
  w = w.replace(LEADING, "").replace(TRAILING, "").trim();
  return w.toLocaleLowerCase("en-US");
}
