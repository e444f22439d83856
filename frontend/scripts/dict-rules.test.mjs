// @vitest-environment node
import { describe, expect, it } from "vitest";
import { MAX_MEANINGS, baseForms, morphyLemmas, chineseMeanings, freeDictEntries, gcideSenses, japaneseMeanings, japaneseOnlyChars, looseMeanings, toTraditional } from "./dict-rules.mjs";

// A small corpus: frequencies and jieba tags.
const FREQ = { 取: 10965, 拿: 19956, 服用: 1200, 夺得: 900, 好: 92543, 良好: 20000, 娥: 1643, 臧: 140, 好处: 8000, 于: 150000, 去: 80000, 往: 30000 };
const TAG = { 取: "v", 拿: "v", 服用: "v", 夺得: "v", 好: "a", 良好: "a", 娥: "n", 臧: "nr", 好处: "n", 于: "p", 去: "v", 往: "v" };
const ctx = (englishLabels = [], jaOnly = new Set()) => ({ freq: (w) => FREQ[w], tag: (w) => TAG[w] ?? "", jaOnly, englishLabels });
const cand = (zh, over = {}) => ({ zh, verb: false, lead: 0, whole: false, marked: false, ...over });

describe("chineseMeanings", () => {
  it.each([
    {
      name: "a Japanese-only form is dropped (払 is listed as a Japanese variant and unknown to the corpus)",
      cands: [cand("取", { verb: true, lead: 2 }), cand("払", { verb: true, lead: 2, whole: true })],
      ctx: ctx(["v."], new Set(["払"])),
      want: ["v. 取"],
    },
    {
      name: "a word no corpus knows is dropped when another answer is known",
      cands: [cand("拿", { verb: true, lead: 1 }), cand("払", { verb: true, lead: 2 })],
      ctx: ctx(["v."]),
      want: ["v. 拿"],
    },
    {
      name: "the verb label of a 'to …' gloss is kept, and a verb whose own tag clashes ranks lower",
      cands: [cand("于", { verb: true, lead: 2, whole: true }), cand("去", { verb: true, lead: 2 }), cand("往", { verb: true, lead: 1 })],
      ctx: ctx(["v."]),
      want: ["v. 去；于；往"],
    },
    {
      name: "rare variants go and parts of speech follow the English word's most used one",
      cands: [cand("娥", { lead: 2, whole: true }), cand("臧", { lead: 2 }), cand("好处", { lead: 0 }), cand("良好", { lead: 1 }), cand("好", { lead: 2 })],
      ctx: ctx(["adj.", "n."]),
      want: ["adj. 好；良好", "n. 好处"],
    },
    {
      name: "a definition marked archaic or literary goes when a current one exists",
      cands: [cand("拿", { verb: true, lead: 0 }), cand("取", { verb: true, lead: 2, marked: true })],
      ctx: ctx(["v."]),
      want: ["v. 拿"],
    },
    {
      name: "at most three lines, the English word's least used parts of speech dropped",
      cands: [cand("去", { verb: true, lead: 2 }), cand("好", { lead: 2 }), cand("好处", { lead: 2 }), cand("于", { lead: 2 })],
      ctx: ctx(["v.", "n.", "adj.", "prep."]),
      want: ["v. 去", "n. 好处", "adj. 好"],
    },
  ])("$name", ({ cands, ctx: c, want }) => {
    expect(chineseMeanings(cands, c)).toEqual(want);
  });

  it("keeps at most six answers, most common first", () => {
    const many = ["取", "拿", "服用", "夺得", "去", "往", "好", "良好"].map((zh, i) => cand(zh, { verb: true, lead: i < 2 ? 2 : 0 }));
    const lines = chineseMeanings(many, ctx(["v."]));
    const words = lines.flatMap((l) => l.replace(/^[a-z]+\. /, "").split("；"));
    expect(words).toHaveLength(MAX_MEANINGS);
    expect(words.slice(0, 2)).toEqual(["拿", "取"]);
  });

  it("answers from phrases prefer words over single characters and keep one line of at most three", () => {
    const verbs = ["于", "去", "拿", "服用", "夺得"].map((zh) => cand(zh, { verb: true }));
    expect(looseMeanings(verbs, ctx(["v."]))).toEqual(["v. 服用；夺得"]);
    const nouns = ["娥", "好处", "良好", "服用", "夺得"].map((zh) => cand(zh));
    expect(looseMeanings(nouns, ctx(["n."]))).toEqual(["n. 好处；良好；服用"]);
    expect(looseMeanings([cand("去", { verb: true })], ctx(["v."]))).toEqual(["v. 去"]);
  });
});

describe("japaneseOnlyChars", () => {
  it("collects single characters listed as Japanese variants", () => {
    const entries = [
      ["払", "払", "fu2", "Japanese variant of 拂[fu2]"],
      ["拂", "拂", "fu2", ["to flick", "to brush off"]],
      ["姉", "姉", "zi3", ["Japanese form of 姊"]],
    ];
    expect([...japaneseOnlyChars(entries)].sort()).toEqual(["姉", "払"].sort());
  });
});

describe("japaneseMeanings", () => {
  it("orders senses by weight, drops repeats and keeps six words in all", () => {
    const senses = [
      { label: "n.", words: ["休憩", "中断"], weight: 1, order: 0 },
      { label: "v.", words: ["壊す", "割る", "破る", "折る"], weight: 10, order: 1 },
      { label: "v.", words: ["割る", "中断する", "違反する"], weight: 10, order: 2 },
    ];
    expect(japaneseMeanings(senses)).toEqual(["v. 壊す、割る、破る、折る", "v. 中断する、違反する"]);
  });
});

describe("baseForms", () => {
  const exceptions = new Map([["feet", [["foot", "n"]]], ["meant", [["mean", "v"]]]]);
  it.each([
    ["feet", ["foot", "n"]],
    ["meant", ["mean", "v"]],
    ["died", ["die", "v"]],
    ["colour", ["color", ""]],
    ["realise", ["realize", ""]],
  ])("%s has the dictionary form %j", (word, want) => {
    expect(baseForms(word, exceptions)).toContainEqual(want);
  });
});

describe("gcideSenses", () => {
  const of = [
    "Of \\Of\\ ([o^]v), prep. [AS. of of, from, off; akin to D. &",
    "   OS. af.]",
    "   In a general sense, from, or out from; belonging to; -- used in a",
    "   variety of applications; as:",
    "   [1913 Webster]",
    "",
    "   1. Denoting that from which anything proceeds; as, he is of a race",
    "      of kings.",
    "      [1913 Webster]",
    "",
    "            That holy thing which shall be born of thee. --Luke i. 35.",
    "      [1913 Webster]",
    "",
    "   2. Off. [Obs.]",
    "      [1913 Webster]",
  ].join("\n");

  it("reads the part of speech and the current senses, without examples, quotations or obsolete senses", () => {
    expect(gcideSenses(of, "of")).toEqual([
      "prep. In a general sense, from, or out from; belonging to",
      "prep. Denoting that from which anything proceeds",
    ]);
  });

  it("gives nothing for an article reached only through a cross-reference", () => {
    const will = "Will \\Will\\, v. t. & auxiliary. [imp. {Would}.]\n   1. To wish; to desire.\n   [1913 Webster]";
    expect(gcideSenses(will, "would")).toEqual([]);
  });
});

describe("freeDictEntries", () => {
  const rec = (key, body) => ({ key, body });
  it("keeps the word's own articles and drops phrases, names and repeats", () => {
    const entries = freeDictEntries(
      [
        rec("go", "go /gou/\n1. ir, dirigirse\n2. conducir\n"),
        // A phrase ("go astray") indexed under its first word, its spaces lost.
        rec("go", "go /gouæstrei/\nextraviarse\n"),
        rec("the", "The /ðhəg/\nLaHaya\n"),
        rec("the", "the /ð/\nel, la, las\n"),
        rec("go around", "go around /gouəraund/\ncircular\n"),
        rec("run", "run /rʌn/\n1. correr\n2.   correr\n3. funcionar\n"),
        rec("house", "house /haus/\n"),
      ],
      4,
    );
    expect(Object.fromEntries(entries)).toEqual({ go: ["ir, dirigirse", "conducir"], the: ["el, la, las"], run: ["correr", "funcionar"] });
  });

  it("caps the meanings", () => {
    const body = "word /wəːd/\n" + [1, 2, 3, 4, 5].map((n) => `${n}. m${n}`).join("\n");
    expect(freeDictEntries([rec("word", body)], 3).get("word")).toEqual(["m1", "m2", "m3"]);
  });
});

describe("toTraditional", () => {
  const table = new Map([["头发", "頭髮"], ["头", "頭"], ["发", "發"], ["钱", "錢"]]);
  it.each([
    ["n. 头发；钱", "n. 頭髮；錢"],
    ["v. 发；头", "v. 發；頭"],
    ["adj. 好（的）", "adj. 好（的）"],
  ])("%s", (simplified, traditional) => {
    expect(toTraditional(simplified, table)).toBe(traditional);
  });
});

describe("morphyLemmas", () => {
  // A small WordNet: lemmas by part of speech (lower case), with tag counts.
  const lemmas = { v: { run: 50, build: 20, see: 90, seed: 1, leave: 40, do: 99 }, n: { building: 30, running: 3, seed: 5, saw: 2, doe: 1, glass: 9 }, a: { good: 60, left: 5 } };
  const wordnet = { isLemma: (w, pos) => lemmas[pos]?.[w] !== undefined, tagCount: (w, pos) => lemmas[pos]?.[w] ?? 0 };
  const exceptions = new Map([["running", [["run", "v"]]], ["saw", [["see", "v"]]], ["left", [["leave", "v"]]], ["better", [["good", "a"], ["well", "r"]]]]);
  it.each([
    ["running", [["run", "v"]]],
    ["building", [["build", "v"]]],
    ["saw", [["see", "v"]]],
    ["does", [["do", "v"], ["doe", "n"]]],
    ["better", [["good", "a"]]],
    // A lemma of that part of speech itself takes no rule ("seed" is no past of "see").
    ["seed", []],
    // Nouns in "ss" and of two letters are left alone.
    ["glass", []],
    ["us", []],
  ])("%s", (word, want) => {
    expect(morphyLemmas(word, exceptions, wordnet)).toEqual(want);
  });
  it("applies no rules to closed-class words when told", () => {
    expect(morphyLemmas("does", exceptions, wordnet, { rules: false })).toEqual([]);
  });
});
