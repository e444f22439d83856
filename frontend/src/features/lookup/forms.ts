// Words a click meets that no dictionary lists as such: contractions ("you're" = "you are"),
// spoken forms ("gonna" = "going to") and hyphenated compounds ("three-day" = "three" + "day").
// Each is answered by showing its parts, every part looked up on its own.

// Words whose "'s" or "'d" is a verb ("it's" = it is / it has), not a possessive.
const PRONOUNS = new Set([
  "i", "you", "he", "she", "it", "we", "they", "that", "this", "there", "here", "what", "who", "where", "when", "why", "how",
  "which", "everyone", "everybody", "everything", "someone", "somebody", "something", "nobody", "nothing", "one", "y'all",
]);

// Auxiliaries and modals that take "n't".
const NEGATABLE = new Set(["do", "does", "did", "is", "are", "was", "were", "has", "have", "had", "could", "would", "should", "must", "need", "might", "may", "dare", "ought"]);

// Irregular negatives and spoken forms: the words they stand for, in the senses they may have.
const WHOLE: Record<string, string[][]> = {
  "can't": [["can", "not"]],
  "won't": [["will", "not"]],
  "shan't": [["shall", "not"]],
  "ain't": [["am", "not"], ["is", "not"], ["are", "not"], ["has", "not"], ["have", "not"]],
  "let's": [["let", "us"]],
  "y'all": [["you", "all"]],
  "c'mon": [["come", "on"]],
  "ma'am": [["madam"]],
  "o'er": [["over"]],
  "e'er": [["ever"]],
  "ne'er": [["never"]],
  "y'know": [["you", "know"]],
  "d'you": [["do", "you"]],
  "o'": [["of"]],
  tis: [["it", "is"]],
  twas: [["it", "was"]],
  twill: [["it", "will"]],
  gonna: [["going", "to"]],
  wanna: [["want", "to"]],
  gotta: [["got", "to"]],
  gimme: [["give", "me"]],
  lemme: [["let", "me"]],
  dunno: [["do", "not", "know"]],
  kinda: [["kind", "of"]],
  sorta: [["sort", "of"]],
  outta: [["out", "of"]],
  lotta: [["lot", "of"]],
  lotsa: [["lots", "of"]],
  oughta: [["ought", "to"]],
  hafta: [["have", "to"]],
  gotcha: [["got", "you"]],
  betcha: [["bet", "you"]],
  whatcha: [["what", "are", "you"], ["what", "have", "you"]],
  dontcha: [["do", "not", "you"]],
  didja: [["did", "you"]],
  tryna: [["trying", "to"]],
  innit: [["is", "not", "it"]],
  coulda: [["could", "have"]],
  woulda: [["would", "have"]],
  shoulda: [["should", "have"]],
  musta: [["must", "have"]],
  // Older English, as verse and scripture quote it.
  hath: [["has"]],
  doth: [["does"]],
  hast: [["have"]],
  dost: [["do"]],
  didst: [["did"]],
  shalt: [["shall"]],
  canst: [["can"]],
  couldst: [["could"]],
  wouldst: [["would"]],
  shouldst: [["should"]],
  thou: [["you"]],
  thee: [["you"]],
  thine: [["yours"], ["your"]],
  thyself: [["yourself"]],
  unto: [["to"]],
  whence: [["from", "where"]],
  whither: [["where", "to"]],
  ol: [["old"]],
  yer: [["your"], ["you", "are"]],
  lil: [["little"]],
  noone: [["no", "one"]],
  cuz: [["because"]],
  coz: [["because"]],
  til: [["until"]],
  em: [["them"]],
};

// A clitic at the end of a word and the words it stands for.
const CLITICS: Array<[string, string[][]]> = [
  ["n't", [["not"]]],
  ["'re", [["are"]]],
  ["'ve", [["have"]]],
  ["'ll", [["will"]]],
  ["'m", [["am"]]],
  ["'d", [["would"], ["had"]]],
  ["'s", [["is"], ["has"]]],
];

/**
 * The words a contraction or spoken form stands for, as alternatives ("I'd" -> [I would],
 * [I had]); null when the word is none. `w` is a normalised word (apostrophes as ').
 */
export function expansionOf(w: string): string[][] | null {
  const whole = WHOLE[w];
  if (whole) return whole;
  for (const [clitic, tails] of CLITICS) {
    if (!w.endsWith(clitic) || w.length === clitic.length) continue;
    const head = w.slice(0, w.length - clitic.length);
    if (clitic === "n't") {
      if (!NEGATABLE.has(head)) return null;
      return [[head, "not"]];
    }
    if ((clitic === "'s" || clitic === "'d") && !PRONOUNS.has(head)) return null;
    // "wouldn't've", "I'd've": the head may be a contraction itself.
    const heads = expansionOf(head) ?? [[head]];
    const out: string[][] = [];
    for (const h of heads) for (const t of tails) out.push([...h, ...t]);
    return out;
  }
  return null;
}

/** The distinct words of an expansion, in order of first use ("ain't" -> am, not, is, are, has, have). */
export function partsOf(expansion: readonly (readonly string[])[]): string[] {
  return [...new Set(expansion.flat())];
}

/**
 * Ways to read a closed compound as two words ("barstool" -> bar + stool), longest first part
 * first; each part has at least three letters. The caller keeps the first split whose parts
 * its dictionary has.
 */
export function closedCompoundSplits(w: string): Array<[string, string]> {
  if (!/^[a-z]{6,}$/.test(w)) return [];
  const out: Array<[string, string]> = [];
  for (let i = w.length - 3; i >= 3; i--) out.push([w.slice(0, i), w.slice(i)]);
  return out;
}

/** The pieces of a hyphenated word ("three-day" -> three, day); null for a plain word. */
export function compoundParts(w: string): string[] | null {
  if (!w.includes("-")) return null;
  const parts = w.split("-").filter(Boolean);
  return parts.length > 1 ? parts : null;
}

/** A run of meaning lines under an optional heading, as a lookup shows them. */
export interface MeaningSection {
  /** The entry's headword, with the text it was reached from ("are → be"); absent for a plain answer. */
  title?: string;
  meanings: string[];
}

/**
 * The meaning lines of a lookup's results (in the mode's order), at most `max` lines: a result
 * made of several entries (a form's dictionary form and its own entry, a contraction's parts)
 * shows each under its headword.
 */
export function meaningSections(results: ReadonlyArray<{ meanings: string[]; groups?: ReadonlyArray<{ word: string; from?: string; meanings: string[] }> }>, max: number): MeaningSection[] {
  const out: MeaningSection[] = [];
  let left = max;
  const push = (title: string | undefined, lines: readonly string[]) => {
    if (left <= 0 || !lines.length) return;
    const taken = lines.slice(0, left);
    left -= taken.length;
    const last = out[out.length - 1];
    if (last && last.title === title) last.meanings.push(...taken);
    else out.push(title === undefined ? { meanings: [...taken] } : { title, meanings: [...taken] });
  };
  for (const r of results) {
    if (r.groups?.length) {
      // Each entry gets a line before any gets a second one.
      const firsts = r.groups.map((g) => g.meanings.slice(0, 1));
      const rest = r.groups.map((g) => g.meanings.slice(1));
      const budget = left;
      const room = Math.max(0, budget - firsts.filter((f) => f.length).length);
      let extraLeft = room;
      r.groups.forEach((g, i) => {
        const more = rest[i]!.slice(0, extraLeft);
        extraLeft -= more.length;
        push(g.from ? `${g.from} → ${g.word}` : g.word, [...firsts[i]!, ...more]);
      });
    } else {
      push(undefined, r.meanings);
    }
  }
  return out;
}
