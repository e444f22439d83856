// The dictionary forms a caption word may be saved under, for its status.
import { candidateForms } from "../lookup";
import type { LemmasOf } from "./status";

interface FormSource {
  lemmasOf(key: string): string[];
  /** Whether the built-in English data has the key as a headword of its own. */
  isHeadword(key: string): boolean;
}

/**
 * A word's dictionary forms: WordNet's lemmas ("running" -> run), else, for a word that is no
 * headword itself, the first of its other candidate forms that is one ("ends" -> end), as the
 * lookup would answer it. Plain probes of data already loaded: nothing is fetched for a caption.
 * Remembered per word for as long as the returned function lives (one dictionary revision).
 */
export function dictionaryForms(source: FormSource): LemmasOf {
  const memo = new Map<string, readonly string[]>();
  return (key) => {
    let forms = memo.get(key);
    if (forms) return forms;
    forms = source.lemmasOf(key);
    if (!forms.length && !source.isHeadword(key)) {
      const other = candidateForms(key).slice(1).find((c) => source.isHeadword(c));
      forms = other ? [other] : [];
    }
    memo.set(key, forms);
    return forms;
  };
}
