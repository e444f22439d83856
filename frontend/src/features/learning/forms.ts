// The dictionary forms a caption word may be saved under, for its status.
import { normalizeWord } from "../../lib/wordKey";
import { candidateForms } from "../lookup";
import type { LemmasOf } from "./status";

interface FormSource {
  lemmasOf(key: string): string[];
  /** A headword of its own is saved as itself; only other words need a lookup. */
  isHeadword(key: string): boolean;
  /** The word a lookup answers with: what a save of the text stores. */
  savedWordOf(text: string): string | null;
}

/**
 * A word's dictionary forms: WordNet's lemmas ("running" -> run), else the form its lookup answers
 * with ("ends" -> end) when the word is no headword and has another candidate form at all. Remembered per word for as
 * long as the returned function lives (one dictionary revision).
 */
export function dictionaryForms(source: FormSource): LemmasOf {
  const memo = new Map<string, readonly string[]>();
  return (key) => {
    let forms = memo.get(key);
    if (forms) return forms;
    forms = source.lemmasOf(key);
    if (!forms.length && !source.isHeadword(key) && candidateForms(key).length > 1) {
      const w = source.savedWordOf(key);
      const k = w ? normalizeWord(w) : "";
      forms = k && k !== key ? [k] : [];
    }
    memo.set(key, forms);
    return forms;
  };
}
