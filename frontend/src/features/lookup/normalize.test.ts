import { describe, expect, it } from "vitest";
import { tokenize } from "../../lib/subtitles";
import { IRREGULAR_FORMS, candidateForms, normalizeWord } from "./normalize";

describe("normalizeWord", () => {
  it.each([
    ["\u201cHello,\u201d", "hello"],
    ["don\u2019t", "don't"],
    ["  Well-known\u2014 ", "well-known"],
    ["e\u2013mail", "e-mail"],
    ["(50%)", "50%"],
    ["\uFF37\uFF4F\uFF52\uFF44", "word"],
    ["caf\u00e9.", "caf\u00e9"],
    ["x\u0301!", "x\u0301"],
    ["...", ""],
    ["\u4f60\u597d", ""],
    ["", ""],
  ])("%j -> %j", (input, expected) => {
    expect(normalizeWord(input)).toBe(expected);
  });
});

describe("candidateForms", () => {
  it.each([
    ["Running", ["running", "runn", "runne", "run"]],
    ["studies", ["studies", "studie", "study", "studi"]],
    ["wolves", ["wolves", "wolf", "wolfe", "wolv", "wolve"]],
    ["happiest", ["happiest", "happy", "happi", "happie"]],
    ["stopped", ["stopped", "stoppe", "stopp", "stop"]],
    ["John's", ["john's", "john"]],
    ["children", ["children", "child"]],
    ["was", ["was", "be"]],
    ["quickly", ["quickly", "quick"]],
    ["bigger", ["bigger", "bigg", "bigge", "big"]],
    ["cats", ["cats", "cat"]],
    ["is", ["is", "be"]],
    ["bus", ["bus"]],
    // Beyond the usual forms: other spellings of the same word, then a solid spelling.
    ["children's", ["children's", "children", "child"]],
    ["Naïve", ["naïve", "naive"]],
    ["nothin", ["nothin", "nothing", "noth", "nothe"]],
    ["e-mail", ["e-mail", "email"]],
    ["kill'd", ["kill'd", "killed", "kille", "kill", "kil"]],
    ["giveth", ["giveth", "giv", "give"]],
    ["\u2026", []],
  ])("%s", (word, expected) => {
    expect(candidateForms(word)).toEqual(expected);
  });

  it("holds the 74 irregular forms", () => {
    expect(IRREGULAR_FORMS.size).toBe(74);
  });
});

// Caption words are saved under the key the subtitle tokenizer gives them.
it("agrees with the subtitle tokenizer's word keys", () => {
  const text = "Don’t ROCK'N'ROLL, well-Known café — Ünïcode x-ray's";
  for (const tok of tokenize(text).filter((x) => x.isWord)) expect(tok.normalized).toBe(normalizeWord(tok.text));
});
