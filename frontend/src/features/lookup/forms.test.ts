import { describe, expect, it, vi } from "vitest";
import { DictionaryService } from "./dictionary";
import { compoundParts, expansionOf, meaningSections, partsOf } from "./forms";
import type { DictionaryAttribution, EnglishModule, ExtraModule, SingleModule } from "./types";

describe("expansionOf", () => {
  it.each([
    ["you're", [["you", "are"]]],
    ["don't", [["do", "not"]]],
    ["doesn't", [["does", "not"]]],
    ["can't", [["can", "not"]]],
    ["won't", [["will", "not"]]],
    ["i'd", [["i", "would"], ["i", "had"]]],
    ["it's", [["it", "is"], ["it", "has"]]],
    ["wouldn't've", [["would", "not", "have"]]],
    ["let's", [["let", "us"]]],
    ["gonna", [["going", "to"]]],
    ["twas", [["it", "was"]]],
  ])("%s", (w, want) => {
    expect(expansionOf(w)).toEqual(want);
  });

  it("leaves possessives and plain words alone", () => {
    for (const w of ["john's", "dog's", "xyzn't", "running", "o'clock", "rock'n'roll"]) expect(expansionOf(w)).toBeNull();
  });

  it("lists the distinct words of all senses", () => {
    expect(partsOf(expansionOf("ain't")!)).toEqual(["am", "not", "is", "are", "has", "have"]);
    expect(compoundParts("three-day")).toEqual(["three", "day"]);
    expect(compoundParts("day")).toBeNull();
  });
});

const attr = (name: string): DictionaryAttribution => ({ name, sourceUrl: "s", providerUrl: "p", licenseName: "L", licenseUrl: "u" });
const english: EnglishModule = {
  meta: {
    schemaVersion: 1,
    version: "t",
    publishedAt: 1,
    languages: { englishChinese: { entryCount: 0, sha256: "", attribution: attr("zh") }, englishEnglish: { entryCount: 0, sha256: "", attribution: attr("en") } },
    attributions: {},
  },
  zh: {
    run: ["v. 跑；运行"], running: ["adj. 连续的", "n. 赛跑"], build: ["v. 建造"], building: ["n. 建筑物"], you: ["pron. 你"], be: ["v. 是"],
    not: ["adv. 不"], do: ["v. 做"], i: ["pron. 我"], will: ["aux. 将"], child: ["n. 孩子"], nothing: ["pron. 没有东西"], day: ["n. 天"],
    three: ["num. 三"], naive: ["adj. 天真的"], email: ["n. 电子邮件"], gonna: ["aux. 将要（= going to）"],
    bar: ["n. 酒吧"], bars: ["n. 酒吧"], tool: ["n. 工具"], stool: ["n. 凳子"], em: ["n. 全身"], them: ["pron. 他们"],
  },
  en: { run: ["v. move fast"] },
  lemmas: { running: ["run"], building: ["build"], are: ["be"], children: ["child"], ran: ["run"], bars: ["bar"] },
};
const japanese: SingleModule = { meta: { version: "t", publishedAt: 2, entryCount: 0, sha256: "", attribution: attr("ja") }, entries: { run: ["走る"] } };
const extra: ExtraModule = { meta: { version: "t" }, zh: { wombat: ["n. 袋熊"] }, en: {}, ja: { wombat: ["n. ウォンバット"] } };

async function service() {
  const svc = new DictionaryService({
    loadEnglish: async () => english,
    loadJapanese: async () => japanese,
    loadKorean: async () => ({ ...japanese, entries: {} }),
    loadExtra: vi.fn(async () => extra),
    native: () => null,
    fetch: async () => new Response("{}"),
    storage: () => null,
    languages: () => ["zh"],
    now: () => 0,
  });
  await Promise.all([svc.loadEnglish(), svc.loadBuiltin("ja")]);
  return svc;
}

describe("looking up the words a click meets", () => {
  it("answers an inflected form with its dictionary form first and keeps the form's own entry second", async () => {
    const svc = await service();
    expect(svc.lookupInMode("Running", "zh")).toMatchObject({
      word: "run",
      form: "running",
      meanings: ["v. 跑；运行"],
      groups: [
        { word: "run", meanings: ["v. 跑；运行"] },
        { word: "running", meanings: ["adj. 连续的", "n. 赛跑"] },
      ],
    });
    expect(svc.lookupInMode("building", "zh")?.groups?.map((g) => g.word)).toEqual(["build", "building"]);
    // The table is English morphology: the Japanese data answers through it too.
    expect(svc.lookupInMode("running", "ja")).toMatchObject({ word: "run", form: "running", meanings: ["走る"] });
    expect(svc.lookupInMode("children's", "zh")).toMatchObject({ word: "child", form: "children's" });
  });

  it("answers a contraction with its parts, each looked up, and a spoken form with its own entry", async () => {
    const svc = await service();
    for (const text of ["you're", "You’re"]) {
      expect(svc.lookupInMode(text, "zh")).toMatchObject({
        word: "you're",
        expansion: "you are",
        groups: [
          { word: "you", meanings: ["pron. 你"] },
          { word: "be", from: "are", meanings: ["v. 是"] },
        ],
        meanings: ["= you are", "you: pron. 你", "be: v. 是"],
      });
    }
    expect(svc.lookupInMode("won't", "zh")?.groups?.map((g) => g.word)).toEqual(["will", "not"]);
    // A spoken form's own entry follows its parts; it stands alone when a part has no answer.
    expect(svc.lookupInMode("gonna", "zh")).toMatchObject({ word: "gonna", expansion: "going to", meanings: ["aux. 将要（= going to）"] });
    expect(svc.lookupInMode("dunno", "zh")).toBeNull();
    expect(svc.lookupInMode("em", "zh")).toMatchObject({ word: "em", expansion: "them", groups: [{ word: "them" }, { word: "em" }] });
    // Without an answer for every part there is no answer.
    expect(svc.lookupInMode("you're", "en")).toBeNull();
  });

  it("finds dropped g's, diacritics, solid spellings and the parts of compounds", async () => {
    const svc = await service();
    expect(svc.lookupInMode("nothin", "zh")?.word).toBe("nothing");
    expect(svc.lookupInMode("naïve", "zh")?.word).toBe("naive");
    expect(svc.lookupInMode("e-mail", "zh")?.word).toBe("email");
    expect(svc.lookupInMode("three-day", "zh")).toMatchObject({ word: "three-day", groups: [{ word: "three" }, { word: "day" }] });
    expect(svc.lookupInMode("three-dayz", "zh")).toBeNull();
    // A closed compound splits into two dictionary forms: bar + stool, not bars + tool.
    expect(svc.lookupInMode("barstool", "zh")?.groups?.map((g) => g.word)).toEqual(["bar", "stool"]);
    expect(svc.lookupInMode("barstoolz", "zh")).toBeNull();
  });

  it("loads the second tier on the first word the first tier lacks", async () => {
    const svc = await service();
    expect(svc.lookupInMode("wombat", "zh")).toBeNull();
    await svc.loadExtra();
    expect(svc.lookupInMode("wombat", "zh")).toMatchObject({ word: "wombat", meanings: ["n. 袋熊"], attribution: { name: "zh" } });
    expect(svc.lookupInMode("wombats", "ja")).toMatchObject({ word: "wombat", form: "wombats", meanings: ["n. ウォンバット"], attribution: { name: "ja" } });
  });
});

describe("meaningSections", () => {
  it("shows plain answers as one run and every entry of a grouped answer before second lines", () => {
    const grouped = { meanings: ["v. 跑"], groups: [{ word: "run", meanings: ["v. 跑", "n. 跑步"] }, { word: "running", meanings: ["adj. 连续的", "n. 赛跑"] }] };
    expect(meaningSections([grouped, { meanings: ["v. move fast", "n. a race"] }], 4)).toEqual([
      { title: "run", meanings: ["v. 跑", "n. 跑步"] },
      { title: "running", meanings: ["adj. 连续的", "n. 赛跑"] },
    ]);
    expect(meaningSections([grouped, { meanings: ["v. move fast", "n. a race"] }], 3)).toEqual([
      { title: "run", meanings: ["v. 跑", "n. 跑步"] },
      { title: "running", meanings: ["adj. 连续的"] },
    ]);
    expect(meaningSections([{ meanings: ["v. 跑"] }, { meanings: ["v. move fast", "n. a race"] }], 4)).toEqual([{ meanings: ["v. 跑", "v. move fast", "n. a race"] }]);
    const parts = { meanings: [], groups: [{ word: "you", meanings: ["pron. 你"] }, { word: "be", from: "are", meanings: ["v. 是"] }] };
    expect(meaningSections([parts], 4)).toEqual([
      { title: "you", meanings: ["pron. 你"] },
      { title: "are → be", meanings: ["v. 是"] },
    ]);
  });
});
