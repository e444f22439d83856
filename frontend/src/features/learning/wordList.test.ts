import { describe, expect, it } from "vitest";
import { VocabularyStore } from "../vocabulary";
import { parseWordList, wordsOfField } from "./wordList";

describe("known-word lists", () => {
  it.each<[string, string, number, string[]]>([
    ["a plain list", "Apple\n  banana \n\ncherry\napple\nice cream\n", 0, ["apple", "banana", "cherry"]],
    ["a CSV with quotes, the second field", 'front,back\n"dog, n.",Hund\n"say ""hi""",hallo\n', 1, ["back", "hund", "hallo"]],
    [
      "a flashcard text export: headers skipped, HTML and entities stripped, tab-separated",
      "#separator:tab\n#html:true\n<b>run</b>&nbsp;\tcorrer\nwell-known\tconocido\n",
      0,
      ["run", "well-known"],
    ],
    ["numbers and phrases are left out", "42\nit's\ngo on\n", 0, ["it's"]],
  ])("%s", (_name, text, field, want) => {
    expect(wordsOfField(parseWordList(text), field)).toEqual(want);
  });

  it("offers the first line's fields to choose from", () => {
    expect(parseWordList("#deck\nword\tmeaning\tnote\n").sample).toEqual(["word", "meaning", "note"]);
  });

  it("marks a list known in one write: new words get known entries, saved ones become known", async () => {
    const s = new Map([["lumaread.desktop.vocabulary.v1", JSON.stringify([{ normalizedWord: "run", word: "run", status: "saved", meanings: ["v."], lookupCount: 2, firstSeenAt: 1, lastSeenAt: 1, reviewState: { reps: 2 } }])]]);
    let writes = 0;
    const store = new VocabularyStore({
      native: () => null,
      storage: () => ({ getItem: (k) => s.get(k) ?? null, setItem: (k, v) => (writes++, void s.set(k, v)), removeItem: () => {} }),
      now: () => 9,
      logError: () => {},
    });
    await store.hydrate();
    expect(store.markKnownWords(["run", "Walk", "walk", "", "jump"], 50)).toEqual({ added: 2, marked: 1 });
    expect(writes).toBe(1);
    expect(store.get("walk")).toMatchObject({ word: "Walk", status: "known", knownAt: 50, knownCount: 1 });
    expect(store.get("run")).toMatchObject({ status: "known", knownAt: 50, meanings: ["v."], reviewState: { reps: 2 } });
    expect(store.markKnownWords(["run", "walk"], 60)).toEqual({ added: 0, marked: 0 });
    expect(writes).toBe(1);
  });
});
