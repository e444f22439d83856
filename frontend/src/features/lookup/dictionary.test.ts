import { describe, expect, it, vi } from "vitest";
import { DICT_MODE_KEY, DictionaryService, detectModeFromLanguages, type DictionaryDeps } from "./dictionary";
import type { DictionaryAttribution, DictionaryNative, EnglishModule, SingleModule } from "./types";

const attr = (name: string): DictionaryAttribution => ({ name, sourceUrl: "s", providerUrl: "p", licenseName: "L", licenseUrl: "u" });

const english: EnglishModule = {
  meta: {
    schemaVersion: 1,
    version: "test",
    publishedAt: 1234,
    languages: {
      englishChinese: { entryCount: 2, sha256: "", attribution: attr("zh-data") },
      englishEnglish: { entryCount: 2, sha256: "", attribution: attr("en-data") },
    },
    attributions: {},
  },
  zh: { run: ["v. 跑"], study: ["n. 学习"] },
  en: { run: ["v. move fast"], cat: ["n. feline"] },
};
const japanese: SingleModule = { meta: { version: "t", publishedAt: 5, entryCount: 1, sha256: "", attribution: attr("ja-data") }, entries: { dog: ["犬"] } };
const korean: SingleModule = { meta: { version: "t", publishedAt: 5, entryCount: 0, sha256: "", attribution: attr("ko-data") }, entries: {} };

function jsonResponse(body: unknown, ok = true): Response {
  return { ok, json: async () => body } as Response;
}

function setup(over: Partial<DictionaryDeps> = {}, storageInit: Record<string, string> = {}) {
  const store = new Map(Object.entries(storageInit));
  const deps: DictionaryDeps = {
    loadEnglish: vi.fn(async () => english),
    loadJapanese: vi.fn(async () => japanese),
    loadKorean: vi.fn(async () => korean),
    native: () => null,
    fetch: vi.fn(async () => jsonResponse({})),
    storage: () => ({ getItem: (k: string) => store.get(k) ?? null, setItem: (k: string, v: string) => void store.set(k, v) }),
    languages: () => ["en-US"],
    now: () => 99,
    ...over,
  };
  return { svc: new DictionaryService(deps), deps, store };
}

describe("lookupInMode", () => {
  it("starts loading the English data on first use and answers once it arrives", async () => {
    const { svc } = setup();
    let renders = 0;
    svc.subscribe(() => renders++);
    expect(svc.lookupInMode("Running", "zh")).toBeNull();
    await svc.loadEnglish();
    expect(renders).toBe(1);
    expect(svc.lookupInMode("Running", "zh")).toMatchObject({
      word: "run",
      meanings: ["v. 跑"],
      language: "englishChinese",
      updatedAt: 1234,
      attribution: { name: "zh-data" },
    });
    expect(svc.lookupInMode("studies", "zh")?.word).toBe("study");
  });

  it("prefers a package hit over the built-in data, with the data set's attribution and time 0", async () => {
    const fetch = vi.fn(async () => jsonResponse({ runs: ["pkg run"] }));
    const { svc } = setup({ fetch }, { [DICT_MODE_KEY]: "zh" });
    await svc.loadEnglish();
    svc.setBase("http://127.0.0.1:1/");
    await vi.waitFor(() => expect(svc.isPackageLoaded("zh")).toBe(true));
    expect(fetch).toHaveBeenCalledWith("http://127.0.0.1:1/v1/dictionaries/englishChinese", { cache: "no-store" });
    // The package holds "runs"; the built-in data holds "run": the package wins even with a later candidate.
    expect(svc.lookupInMode("runs", "zh")).toMatchObject({ word: "runs", meanings: ["pkg run"], updatedAt: 0, attribution: { name: "ECDICT" } });
  });

  it("ignores packages that are not plain objects and failed responses", async () => {
    for (const [body, ok] of [[["a"], true], ["text", true], [{ a: ["x"] }, false]] as const) {
      const { svc } = setup({ fetch: vi.fn(async () => jsonResponse(body, ok)) });
      svc.setBase("http://b");
      await svc.fetchPackage("zh");
      expect(svc.isPackageLoaded("zh")).toBe(false);
    }
  });
});

describe("fallbacks and combined lookup", () => {
  it.each([
    ["zh", "cat", "englishEnglish"],
    ["en", "study", "englishChinese"],
    ["ja", "cat", "englishEnglish"],
    ["ja", "dog", "englishJapanese"],
    ["ko", "study", "englishChinese"],
    ["zh-Hant", "cat", "englishEnglish"],
    ["es", "run", "englishEnglish"],
  ] as const)("mode %s, word %s -> %s", async (mode, word, language) => {
    const { svc } = setup();
    await svc.loadEnglish();
    await svc.loadBuiltin("ja");
    expect(svc.lookupWithFallbacks(word, mode)?.language).toBe(language);
  });

  it.each([
    ["zh", "englishChinese", ["zh", "en"]],
    ["en", "englishEnglish", ["en", "zh"]],
    ["ja", "englishJapanese", ["ja", "en", "zh"]],
    ["fr", "englishEnglish", ["en", "zh"]],
  ] as const)("primary for mode %s", async (mode, primary, order) => {
    const { svc } = setup();
    await svc.loadEnglish();
    await svc.loadBuiltin("ja");
    const word = mode === "ja" ? "dog" : "run";
    const combined = svc.lookupCombined(word, mode);
    expect(combined?.primary.language).toBe(primary);
    if (mode !== "ja") expect(svc.orderedResults(combined!, mode).map((r) => r.language)).toEqual(order.map((m) => (m === "zh" ? "englishChinese" : "englishEnglish")));
  });

  it("has no result when no dictionary knows the word", async () => {
    const { svc } = setup();
    await svc.loadEnglish();
    expect(svc.lookupCombined("zzzz", "zh")).toBeNull();
    expect(svc.lookupCombined("", "zh")).toBeNull();
  });
});

describe("remote lookup", () => {
  function nativeWith(impl: DictionaryNative["lookupRemoteDictionary"]): DictionaryNative {
    return { lookupRemoteDictionary: vi.fn(impl), syncDictionaryPackage: vi.fn(async () => ({ updated: false })) };
  }

  it("shares a request in flight, caches the answer and bumps the revision", async () => {
    let release!: (v: { word: string; meanings: string[] }) => void;
    const native = nativeWith(() => new Promise((r) => (release = r)));
    const { svc } = setup({ native: () => native });
    await svc.loadEnglish();
    const first = svc.requestRemoteLookup(" Zebra ", "ko");
    const second = svc.requestRemoteLookup("zebra", "ko");
    await vi.waitFor(() => expect(native.lookupRemoteDictionary).toHaveBeenCalledTimes(1));
    release({ word: "", meanings: ["얼룩말", " "] });
    await Promise.all([first, second]);
    expect(native.lookupRemoteDictionary).toHaveBeenCalledWith("zebra", "englishKorean");
    expect(svc.remoteResult("ZEBRA", "ko")).toMatchObject({ word: "zebra", meanings: ["얼룩말"], updatedAt: 99, attribution: { name: "kengdic" } });
    expect(svc.lookupCombined("zebra", "ko")?.primary.language).toBe("englishKorean");
    await svc.requestRemoteLookup("zebra", "ko");
    expect(native.lookupRemoteDictionary).toHaveBeenCalledTimes(1);
  });

  it("caches a miss but not a failure", async () => {
    const miss = nativeWith(async () => ({ word: "x", meanings: [] }));
    const a = setup({ native: () => miss }).svc;
    await a.requestRemoteLookup("qqq", "ja");
    await a.requestRemoteLookup("qqq", "ja");
    expect(miss.lookupRemoteDictionary).toHaveBeenCalledTimes(1);

    const failing = nativeWith(async () => {
      throw new Error("offline");
    });
    const b = setup({ native: () => failing }).svc;
    await b.requestRemoteLookup("qqq", "ja");
    await b.requestRemoteLookup("qqq", "ja");
    expect(failing.lookupRemoteDictionary).toHaveBeenCalledTimes(2);
  });

  it("loads the built-in map first and stops on a local hit; other modes never ask", async () => {
    const native = nativeWith(async () => null);
    const { svc, deps } = setup({ native: () => native });
    await svc.requestRemoteLookup("dogs", "ja");
    expect(deps.loadJapanese).toHaveBeenCalled();
    await svc.requestRemoteLookup("dog", "zh");
    await svc.requestRemoteLookup("  ", "ja");
    expect(native.lookupRemoteDictionary).not.toHaveBeenCalled();
  });
});

describe("dictionary mode", () => {
  it.each([
    [["zh-HK", "en"], "zh-Hant"],
    [["zh-CN"], "zh"],
    [["de-DE", "ja-JP"], "ja"],
    [["de"], "en"],
    [[], "en"],
  ])("detects %j as %s", (langs, mode) => {
    expect(detectModeFromLanguages(langs)).toBe(mode);
  });

  it("keeps a valid stored mode, replaces an invalid one with the detected one", () => {
    expect(setup({}, { [DICT_MODE_KEY]: "ko" }).svc.getMode()).toBe("ko");
    const { svc, store } = setup({ languages: () => ["pt-BR"] }, { [DICT_MODE_KEY]: "xx" });
    expect(svc.getMode()).toBe("pt");
    expect(store.get(DICT_MODE_KEY)).toBe("pt");
  });

  it("follows a mode stored by another window: re-renders and loads that mode's data", async () => {
    let changed = () => {};
    const { svc, store, deps } = setup({ watch: (_key, fn) => ((changed = fn), () => {}) }, { [DICT_MODE_KEY]: "en" });
    svc.start();
    const seen = vi.fn();
    svc.subscribe(seen);
    store.set(DICT_MODE_KEY, "ko");
    changed();
    expect(svc.getMode()).toBe("ko");
    expect(seen).toHaveBeenCalled();
    expect(deps.loadKorean).toHaveBeenCalled();
    seen.mockClear();
    changed(); // the same mode again changes nothing
    expect(seen).not.toHaveBeenCalled();
  });

  it("changing the mode loads its data, checks its package and refetches it when updated", async () => {
    const native: DictionaryNative = { lookupRemoteDictionary: vi.fn(), syncDictionaryPackage: vi.fn(async () => ({ updated: true })) };
    const fetch = vi.fn(async () => jsonResponse({ dog: ["pkg"] }));
    const { svc, store, deps } = setup({ native: () => native, fetch });
    svc.setBase("http://b");
    svc.setMode("ja");
    expect(store.get(DICT_MODE_KEY)).toBe("ja");
    expect(deps.loadJapanese).toHaveBeenCalled();
    expect(native.syncDictionaryPackage).toHaveBeenCalledWith("englishJapanese", false);
    await vi.waitFor(() => expect(fetch).toHaveBeenCalledWith("http://b/v1/dictionaries/englishJapanese", { cache: "no-store" }));
    await vi.waitFor(() => expect(svc.lookupInMode("dog", "ja")?.meanings).toEqual(["pkg"]));
  });
});
