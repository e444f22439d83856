// Word normalisation (the vocabulary key) and the candidate forms tried in the dictionaries.

import { normalizeWord } from "../../lib/wordKey";

export { normalizeWord };

const IRREGULAR_GROUPS: Array<[string, string[]]> = [
  ["be", ["am", "are", "is", "was", "were", "been", "being"]],
  ["eat", ["ate", "eaten"]],
  ["become", ["became"]],
  ["begin", ["began", "begun"]],
  ["good", ["better"]],
  ["buy", ["bought"]],
  ["bring", ["brought"]],
  ["build", ["built"]],
  ["come", ["came"]],
  ["catch", ["caught"]],
  ["child", ["children"]],
  ["do", ["did", "does", "doing", "done"]],
  ["drink", ["drank"]],
  ["drive", ["driven", "drove"]],
  ["fall", ["fallen"]],
  ["feel", ["felt"]],
  ["fly", ["flew", "flown"]],
  ["find", ["found"]],
  ["give", ["gave", "given"]],
  ["go", ["gone", "went"]],
  ["get", ["got", "gotten"]],
  ["grow", ["grew", "grown"]],
  ["have", ["had", "has", "having"]],
  ["hear", ["heard"]],
  ["hold", ["held"]],
  ["keep", ["kept"]],
  ["know", ["knew", "known"]],
  ["leave", ["left"]],
  ["lose", ["lost"]],
  ["make", ["made"]],
  ["man", ["men"]],
  ["meet", ["met"]],
  ["pay", ["paid"]],
  ["run", ["ran"]],
  ["say", ["said"]],
  ["see", ["saw", "seen"]],
  ["send", ["sent"]],
  ["spend", ["spent"]],
  ["speak", ["spoke", "spoken"]],
  ["take", ["taken", "took"]],
  ["teach", ["taught"]],
  ["think", ["thought"]],
  ["tell", ["told"]],
  ["woman", ["women"]],
  ["win", ["won"]],
  ["wear", ["wore", "worn"]],
  ["bad", ["worse", "worst"]],
  ["write", ["written", "wrote"]],
];

export const IRREGULAR_FORMS: ReadonlyMap<string, string> = new Map(
  IRREGULAR_GROUPS.flatMap(([base, forms]) => forms.map((f) => [f, base] as [string, string])),
);

const DOUBLED = new Set(["bb", "dd", "ff", "gg", "ll", "mm", "nn", "pp", "rr", "tt"]);

function undouble(stem: string): string {
  return DOUBLED.has(stem.slice(-2)) ? stem.slice(0, -1) : "";
}

/** Candidate dictionary forms of a word, most literal first. */
export function candidateForms(word: string): string[] {
  const w = normalizeWord(word);
  const out: string[] = [];
  const seen = new Set<string>();
  const add = (c: string) => {
    if (c && !seen.has(c)) {
      seen.add(c);
      out.push(c);
    }
  };
  if (!w) return out;
  const n = w.length;
  const cut = (k: number) => w.slice(0, n - k);

  add(w);
  const possessive = w.endsWith("'s");
  if (possessive) add(cut(2));
  const irregular = IRREGULAR_FORMS.get(w);
  if (irregular) add(irregular);
  if (w.endsWith("iest") && n > 5) add(cut(4) + "y");
  if (w.endsWith("ier") && n > 4) add(cut(3) + "y");
  if (w.endsWith("ies") && n > 4) {
    add(cut(1));
    add(cut(3) + "y");
  }
  if (w.endsWith("ves") && n > 4) {
    add(cut(3) + "f");
    add(cut(3) + "fe");
  }
  if (w.endsWith("es") && n > 3) add(cut(2));
  if (w.endsWith("s") && !possessive && n > 3) add(cut(1));
  if (w.endsWith("ied") && n > 4) add(cut(3) + "y");
  if (w.endsWith("ed") && n > 4) {
    add(cut(1));
    add(cut(2));
    add(undouble(cut(2)));
  }
  // "-eth" is the older third person (giveth, runneth).
  for (const [suffix, min] of [["ing", 5], ["est", 5], ["er", 4], ["eth", 5]] as const) {
    if (w.endsWith(suffix) && n > min) {
      const stem = cut(suffix.length);
      add(stem);
      add(stem + "e");
      add(undouble(stem));
    }
  }
  if (w.endsWith("ly") && n > 4) add(cut(2));
  // Beyond the usual forms: the other spellings of the same word (see spellingsOf), each with
  // its own forms (children's -> children -> child), and a hyphenated word written solid.
  for (const other of spellingsOf(w).slice(1)) for (const c of candidateForms(other)) add(c);
  if (w.includes("-")) add(w.replace(/-/g, ""));
  return out;
}

/**
 * The word and other spellings of that same word, most literal first: without a possessive "'s"
 * (children's -> children), without diacritics (café -> cafe), with a final g that speech
 * dropped (nothin' -> nothing), with the "e" verse left out of a past (kill'd -> killed).
 */
export function spellingsOf(w: string): string[] {
  const out = [w];
  if (w.endsWith("'s") && w.length > 2) out.push(w.slice(0, -2));
  const folded = foldDiacritics(w);
  if (folded !== w) out.push(folded);
  if (w.endsWith("in") && w.length > 3 && !w.includes("'")) out.push(w + "g");
  // Verse writes the past with an apostrophe (kill'd, belov'd).
  if (w.endsWith("'d") && w.length > 3) out.push(w.slice(0, -2) + (w.endsWith("e'd") ? "d" : "ed"));
  return out;
}

/** The word without diacritics (naïve -> naive, résumé -> resume). */
export function foldDiacritics(w: string): string {
  return /[^\x00-\x7f]/.test(w) ? w.normalize("NFD").replace(/\p{M}/gu, "").normalize("NFC") : w;
}
