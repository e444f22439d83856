// Word lookup over the built-in dictionaries, the packages served by the bridge and the
// remote lookup. One service per page; screens re-render on its revision counter.
import { closedCompoundSplits, compoundParts, expansionOf, partsOf } from "./forms";
import { candidateForms, normalizeWord, spellingsOf } from "./normalize";
import {
  DICT_MODES,
  dictionaryLanguageOf,
  isDictMode,
  modeOfDictionaryLanguage,
  type CombinedResult,
  type DictMode,
  type DictionaryAttribution,
  type DictionaryMap,
  type DictionaryNative,
  type DictionaryResult,
  type MeaningGroup,
  type EnglishModule,
  type ExtraModule,
  type SingleModule,
} from "./types";

export const DICT_MODE_KEY = "lumaread.desktop.dictMode.v1";

const DONE: Promise<void> = Promise.resolve();

/** Attributions of the data sets behind dictionary packages and remote answers. */
export const PACKAGE_ATTRIBUTIONS: Record<"ecdict" | "ejdict" | "kengdic", DictionaryAttribution> = {
  ecdict: {
    name: "ECDICT",
    sourceUrl: "https://github.com/skywind3000/ECDICT",
    providerUrl: "https://github.com/skywind3000/ECDICT",
    licenseName: "MIT",
    licenseUrl: "https://github.com/skywind3000/ECDICT/blob/master/LICENSE",
  },
  ejdict: {
    name: "EJDict",
    sourceUrl: "https://github.com/kujirahand/EJDict",
    providerUrl: "https://github.com/kujirahand/EJDict",
    licenseName: "CC0",
    licenseUrl: "https://creativecommons.org/publicdomain/zero/1.0/",
  },
  kengdic: {
    name: "kengdic",
    sourceUrl: "https://github.com/garfieldnate/kengdic",
    providerUrl: "https://github.com/garfieldnate/kengdic",
    licenseName: "CC BY-SA 3.0",
    licenseUrl: "https://creativecommons.org/licenses/by-sa/3.0/",
  },
};

function packageAttribution(mode: DictMode): DictionaryAttribution {
  if (mode === "ja") return PACKAGE_ATTRIBUTIONS.ejdict;
  if (mode === "ko") return PACKAGE_ATTRIBUTIONS.kengdic;
  return PACKAGE_ATTRIBUTIONS.ecdict;
}

const PRIMARY_ORDER: Record<DictMode, DictMode[]> = {
  "zh-Hant": ["zh-Hant", "zh", "en"],
  ja: ["ja", "en", "zh"],
  ko: ["ko", "en", "zh"],
  es: ["es", "en", "zh"],
  pt: ["pt", "en", "zh"],
  fr: ["fr", "en", "zh"],
  vi: ["vi", "en", "zh"],
  en: ["en", "zh"],
  zh: ["zh", "en"],
};

/** Order in which a mode picks its primary result and shows meanings. */
export function primaryOrder(mode: string): DictMode[] {
  return isDictMode(mode) ? PRIMARY_ORDER[mode] : PRIMARY_ORDER.zh;
}

const INTERFACE_CODES = ["ja", "ko", "es", "pt", "fr", "vi", "en"] as const;

/** The interface-language rules applied to a list of browser language tags. */
export function detectModeFromLanguages(languages: readonly string[]): DictMode {
  for (const raw of languages) {
    const code = String(raw || "").toLowerCase();
    if (!code) continue;
    if (["zh-tw", "zh-hk", "zh-mo", "zh-hant"].some((p) => code.startsWith(p))) return "zh-Hant";
    if (code.startsWith("zh")) return "zh";
    for (const c of INTERFACE_CODES) if (code.startsWith(c)) return c;
  }
  return "en";
}

export interface DictionaryDeps {
  loadEnglish: () => Promise<EnglishModule>;
  loadJapanese: () => Promise<SingleModule>;
  loadKorean: () => Promise<SingleModule>;
  /** The second tier of the built-in data; without it the lookup has the first tier only. */
  loadExtra?: () => Promise<ExtraModule>;
  native: () => DictionaryNative | null;
  fetch: (url: string, init?: RequestInit) => Promise<Response>;
  storage: () => Pick<Storage, "getItem" | "setItem"> | null;
  /** Calls `fn` when the stored value of `key` changes (in another window too); returns the unsubscribing function. */
  watch?: (key: string, fn: () => void) => () => void;
  languages: () => string[];
  now: () => number;
}

function isPlainObject(v: unknown): v is Record<string, unknown> {
  if (v === null || typeof v !== "object" || Array.isArray(v)) return false;
  const proto = Object.getPrototypeOf(v);
  return proto === Object.prototype || proto === null;
}

function meaningsOf(v: unknown): string[] | null {
  if (!Array.isArray(v)) return null;
  const out = v.filter((m): m is string => typeof m === "string" && m.trim() !== "");
  return out.length ? out : null;
}

function probe(map: DictionaryMap | undefined, candidates: string[]): [string, string[]] | null {
  if (!map) return null;
  for (const c of candidates) {
    if (!Object.prototype.hasOwnProperty.call(map, c)) continue;
    const m = meaningsOf(map[c]);
    if (m) return [c, m];
  }
  return null;
}

export function remoteKey(mode: string, word: string): string {
  return `${mode}:${word.trim().toLowerCase()}`;
}

/** What a word's lookup tries, worked out once per word. */
interface WordForms {
  candidates: string[];
  key: string;
  expansion: string[][] | null;
  spellings: string[];
  pieces: string[] | null;
  splits: Array<[string, string]>;
}

export class DictionaryService {
  private english: EnglishModule | null = null;
  private englishLoading: Promise<void> | null = null;
  private single: Partial<Record<"ja" | "ko", SingleModule>> = {};
  private extra: ExtraModule | null = null;
  private extraLoading: Promise<void> | null = null;
  private singleLoading: Partial<Record<"ja" | "ko", Promise<void>>> = {};
  private packages: Partial<Record<DictMode, DictionaryMap>> = {};
  private packageFetches = new Set<DictMode>();
  private remote = new Map<string, DictionaryResult | null>();
  private remoteInFlight = new Set<string>();
  private revision = 0;
  private listeners = new Set<() => void>();
  private base = "";
  private mode: DictMode | null = null;
  private watching = false;

  constructor(private deps: DictionaryDeps) {}

  // ---- revision counter -------------------------------------------------------------

  getRevision = (): number => this.revision;

  subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  private bump(): void {
    this.revision++;
    for (const fn of [...this.listeners]) {
      try {
        fn();
      } catch {
        /* a listener's failure must not stop the others */
      }
    }
  }

  // ---- built-in data ------------------------------------------------------------------

  isEnglishLoaded(): boolean {
    return this.english !== null;
  }

  /** Loads the English–Chinese / English–English module once; failures allow a retry. */
  loadEnglish(): Promise<void> {
    if (this.english) return Promise.resolve();
    if (!this.englishLoading) {
      this.englishLoading = this.deps
        .loadEnglish()
        .then((mod) => {
          this.english = mod;
          this.bump();
        })
        .catch(() => undefined)
        .finally(() => {
          this.englishLoading = null;
        });
    }
    return this.englishLoading;
  }

  /** Loads the second tier once (on the first word the first tier lacks); failures allow a retry. */
  loadExtra(): Promise<void> {
    if (this.extra || !this.deps.loadExtra) return DONE;
    if (!this.extraLoading) {
      this.extraLoading = this.deps
        .loadExtra()
        .then((mod) => {
          this.extra = mod;
          this.bump();
        })
        .catch(() => undefined)
        .finally(() => {
          this.extraLoading = null;
        });
    }
    return this.extraLoading;
  }

  /** The second tier's answer in a built-in mode, starting its loading when it is not there yet. */
  private findExtra(mode: "zh" | "en" | "ja", candidates: string[], meta: { updatedAt: number; attribution: DictionaryAttribution }): DictionaryResult | null {
    if (!this.extra) {
      void this.loadExtra();
      return null;
    }
    const hit = probe(this.extra[mode], candidates);
    if (!hit) return null;
    return { word: hit[0], meanings: hit[1], language: dictionaryLanguageOf(mode), source: "localDictionary", ...meta };
  }

  isBuiltinLoaded(lang: "ja" | "ko"): boolean {
    return this.single[lang] !== undefined;
  }

  loadBuiltin(lang: "ja" | "ko"): Promise<void> {
    if (this.single[lang]) return Promise.resolve();
    let p = this.singleLoading[lang];
    if (!p) {
      const loader = lang === "ja" ? this.deps.loadJapanese : this.deps.loadKorean;
      p = loader()
        .then((mod) => {
          this.single[lang] = mod;
          this.bump();
        })
        .catch(() => undefined)
        .finally(() => {
          delete this.singleLoading[lang];
        });
      this.singleLoading[lang] = p;
    }
    return p;
  }

  /** Attribution of the built-in data (for the words page footer); null until loaded. */
  builtinAttributions(): DictionaryAttribution[] {
    const out: DictionaryAttribution[] = [];
    if (this.english) {
      out.push(this.english.meta.languages.englishChinese.attribution);
      out.push(this.english.meta.languages.englishEnglish.attribution);
    }
    for (const lang of ["ja", "ko"] as const) {
      const m = this.single[lang];
      if (m && m.meta.entryCount > 0) out.push(m.meta.attribution);
    }
    return out;
  }

  // ---- lookups -----------------------------------------------------------------------

  private lastWord: string | null = null;
  private lastForms: WordForms = { candidates: [], key: "", expansion: null, spellings: [], pieces: null, splits: [] };

  /** A combined lookup probes up to five modes with the same word; its forms are worked out once. */
  private formsOf(word: string): WordForms {
    if (word !== this.lastWord) {
      this.lastWord = word;
      const candidates = candidateForms(word);
      const key = candidates[0] ?? "";
      this.lastForms = key
        ? { candidates, key, expansion: expansionOf(key), spellings: spellingsOf(key), pieces: compoundParts(key), splits: closedCompoundSplits(key) }
        : { candidates, key, expansion: null, spellings: [], pieces: null, splits: [] };
    }
    return this.lastForms;
  }

  /** Whether the built-in English data has the key as a headword of its own (a plain object probe). */
  isEnglishHeadword(key: string): boolean {
    const mod = this.english;
    return !!mod && (Object.prototype.hasOwnProperty.call(mod.en, key) || Object.prototype.hasOwnProperty.call(mod.zh, key));
  }

  /** Dictionary forms of an inflected word ("running" -> run), from the built-in English module. */
  lemmasOf(key: string): string[] {
    const map = this.english?.lemmas;
    if (!map || !Object.prototype.hasOwnProperty.call(map, key)) return [];
    const v = map[key];
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];
  }

  /** The first candidate a mode's data has: its package, then its built-in data. Synchronous. */
  private find(mode: DictMode, candidates: string[]): DictionaryResult | null {
    if (!candidates.length) return null;
    const language = dictionaryLanguageOf(mode);
    const pkg = probe(this.packages[mode], candidates);
    if (pkg) {
      return { word: pkg[0], meanings: pkg[1], language, source: "localDictionary", updatedAt: 0, attribution: packageAttribution(mode) };
    }
    if (mode === "zh" || mode === "en") {
      const mod = this.english;
      if (!mod) {
        void this.loadEnglish();
        return null;
      }
      const hit = probe(mode === "zh" ? mod.zh : mod.en, candidates);
      const meta = mod.meta.languages[language as "englishChinese" | "englishEnglish"];
      if (!hit) return this.findExtra(mode, candidates, { updatedAt: mod.meta.publishedAt, attribution: meta.attribution });
      return {
        word: hit[0],
        meanings: hit[1],
        language,
        source: "localDictionary",
        updatedAt: mod.meta.publishedAt,
        attribution: mod.meta.attributions[hit[0]] ?? meta.attribution,
      };
    }
    if (mode === "ja" || mode === "ko") {
      const mod = this.single[mode];
      if (!mod) return null;
      const hit = probe(mod.entries, candidates);
      if (!hit) return mode === "ja" ? this.findExtra("ja", candidates, { updatedAt: mod.meta.publishedAt, attribution: mod.meta.attribution }) : null;
      return { word: hit[0], meanings: hit[1], language, source: "localDictionary", updatedAt: mod.meta.publishedAt, attribution: mod.meta.attribution };
    }
    return null;
  }

  /**
   * One word: an inflected form answers with its dictionary form first and keeps its own entry
   * after it ("running" -> run, then running); other words take the first candidate form found.
   */
  private findWord(mode: DictMode, key: string, candidates: string[], spellings = spellingsOf(key)): DictionaryResult | null {
    const lemma = this.find(mode, spellings.flatMap((k) => this.lemmasOf(k)));
    if (lemma) {
      const own = this.find(mode, spellings);
      const result: DictionaryResult = { ...lemma, form: key };
      if (own && own.word !== lemma.word) result.groups = [{ word: lemma.word, meanings: lemma.meanings }, { word: own.word, meanings: own.meanings }];
      return result;
    }
    const hit = this.find(mode, candidates);
    if (!hit) return null;
    return hit.word === key ? hit : { ...hit, form: key };
  }

  /** An answer made of the parts' answers; null unless every part is answered. */
  private fromParts(mode: DictMode, key: string, parts: string[], expansion?: string): DictionaryResult | null {
    const groups: MeaningGroup[] = [];
    let first: DictionaryResult | null = null;
    for (const part of parts) {
      const k = normalizeWord(part);
      const r = k ? this.findWord(mode, k, candidateForms(k)) : null;
      if (!r) return null;
      first ??= r;
      if (!groups.some((g) => g.word === r.word)) groups.push({ word: r.word, ...(r.word !== k ? { from: k } : {}), meanings: r.meanings });
    }
    if (!first) return null;
    // Saved with the word, these lines say which part each meaning belongs to.
    const meanings = [...(expansion ? [`= ${expansion}`] : []), ...groups.map((g) => `${g.word}: ${g.meanings[0]}`)];
    const { language, source, updatedAt, attribution } = first;
    return { word: key, meanings, language, source, updatedAt, attribution, groups, ...(expansion ? { expansion } : {}) };
  }

  lookupInMode(word: string, mode: DictMode): DictionaryResult | null {
    const { candidates, key, expansion, spellings, pieces, splits } = this.formsOf(word);
    if (!key) return null;
    if (expansion) {
      const text = expansion.map((alt) => alt.join(" ")).join(" / ");
      // The parts first; an entry of the form's own ("gonna", aux.) follows them. The same
      // spelling may be another word ("em", a printer's measure, for 'em), so it never comes first.
      const own = this.find(mode, [key]);
      const parts = this.fromParts(mode, key, partsOf(expansion), text);
      if (parts && own) {
        parts.groups = [...parts.groups!, { word: own.word, meanings: own.meanings }];
        parts.meanings = [...parts.meanings, ...own.meanings.map((m) => `${own.word}: ${m}`)];
      }
      if (parts) return parts;
      if (own) return { ...own, expansion: text };
    }
    const hit = this.findWord(mode, key, candidates, spellings);
    if (hit) return hit;
    if (pieces) return this.fromParts(mode, key, pieces);
    // A closed compound no dictionary lists ("barstool"): two words the first tier has, the
    // first of them a dictionary form ("bar" + "stool", not "bars" + "tool").
    for (const [a, b] of splits) {
      if (!this.lemmasOf(a).length && this.inFirstTier(mode, a) && this.inFirstTier(mode, b)) return this.fromParts(mode, key, [a, b]);
    }
    return null;
  }

  /** Whether the mode's package or first-tier built-in data has the headword itself. */
  private inFirstTier(mode: DictMode, w: string): boolean {
    const has = (m: DictionaryMap | undefined) => !!m && Object.prototype.hasOwnProperty.call(m, w);
    if (has(this.packages[mode])) return true;
    if (mode === "zh" || mode === "en") return has(mode === "zh" ? this.english?.zh : this.english?.en);
    if (mode === "ja" || mode === "ko") return has(this.single[mode]?.entries);
    return false;
  }

  remoteResult(word: string, mode: DictMode): DictionaryResult | null {
    return this.remote.get(remoteKey(mode, word)) ?? null;
  }

  private ownOrRemote(word: string, mode: DictMode): DictionaryResult | null {
    return this.lookupInMode(word, mode) ?? ((mode === "ja" || mode === "ko") ? this.remoteResult(word, mode) : null);
  }

  /** One result for places that show a single dictionary answer. */
  lookupWithFallbacks(word: string, mode: DictMode): DictionaryResult | null {
    const own = this.ownOrRemote(word, mode);
    if (own) return own;
    let chain: DictMode[];
    if (mode === "ja" || mode === "ko") chain = ["en", "zh"];
    else if (mode === "zh-Hant") chain = ["zh", "en"];
    else if (mode === "en") chain = ["zh"];
    else if (mode === "zh") chain = ["en"];
    else chain = ["en", "zh"];
    for (const m of chain) {
      const r = this.lookupInMode(word, m);
      if (r) return r;
    }
    return null;
  }

  /** The word in every dictionary that matters for the mode, with the primary result. */
  lookupCombined(word: string, mode: DictMode): CombinedResult | null {
    const parts: Partial<Record<DictMode, DictionaryResult>> = {};
    const put = (m: DictMode, r: DictionaryResult | null) => {
      if (r) parts[m] = r;
    };
    put("zh", this.lookupInMode(word, "zh"));
    put("en", this.lookupInMode(word, "en"));
    put("ja", this.ownOrRemote(word, "ja"));
    put("ko", this.ownOrRemote(word, "ko"));
    if (mode === "zh-Hant" || mode === "es" || mode === "pt" || mode === "fr" || mode === "vi") {
      put(mode, this.lookupInMode(word, mode));
    }
    let primary: DictionaryResult | undefined;
    for (const m of primaryOrder(mode)) {
      if (parts[m]) {
        primary = parts[m];
        break;
      }
    }
    if (!primary) return null;
    return { ...parts, word: primary.word, primary };
  }

  /** Results of a combined lookup in the order the mode shows them. */
  orderedResults(combined: CombinedResult, mode: DictMode): DictionaryResult[] {
    const out: DictionaryResult[] = [];
    for (const m of primaryOrder(mode)) {
      const r = combined[m];
      if (r) out.push(r);
    }
    return out;
  }

  /** Asks the native side for a Japanese or Korean word the local data lacks. */
  async requestRemoteLookup(word: string, mode: DictMode): Promise<void> {
    if (mode !== "ja" && mode !== "ko") return;
    const keyWord = String(word ?? "").trim().toLowerCase();
    if (!keyWord) return;
    // With no local source yet, load the built-in map first so a local hit spares the request.
    if (!this.single[mode] && !this.packages[mode]) await this.loadBuiltin(mode);
    if (this.lookupInMode(keyWord, mode)) return;
    const native = this.deps.native();
    if (!native) return;
    const key = remoteKey(mode, keyWord);
    if (this.remote.has(key) || this.remoteInFlight.has(key)) return;
    this.remoteInFlight.add(key);
    const language = dictionaryLanguageOf(mode);
    try {
      const entry = await native.lookupRemoteDictionary(keyWord, language);
      const meanings = entry ? meaningsOf(entry.meanings) : null;
      if (entry && meanings) {
        const w = typeof entry.word === "string" && entry.word.trim() ? entry.word.trim() : keyWord;
        this.remote.set(key, { word: w, meanings, language, source: "localDictionary", updatedAt: this.deps.now(), attribution: packageAttribution(mode) });
      } else {
        this.remote.set(key, null);
      }
    } catch {
      // A failed lookup caches nothing so that a later one can try again.
    } finally {
      this.remoteInFlight.delete(key);
      this.bump();
    }
  }

  // ---- packages ----------------------------------------------------------------------

  getBase(): string {
    return this.base;
  }

  setBase(url: string): void {
    const next = String(url ?? "").trim().replace(/\/+$/, "");
    if (next === this.base) return;
    this.base = next;
    if (next) void this.fetchPackage(this.getMode());
  }

  packageUrl(mode: DictMode): string {
    return `${this.base}/v1/dictionaries/${encodeURIComponent(dictionaryLanguageOf(mode))}`;
  }

  isPackageLoaded(mode: DictMode): boolean {
    return this.packages[mode] !== undefined;
  }

  async fetchPackage(mode: DictMode): Promise<void> {
    if (!this.base || this.packageFetches.has(mode)) return;
    this.packageFetches.add(mode);
    try {
      const res = await this.deps.fetch(this.packageUrl(mode), { cache: "no-store" });
      if (!res.ok) return;
      const body: unknown = await res.json();
      if (!isPlainObject(body)) return;
      this.packages[mode] = body as DictionaryMap;
      this.bump();
    } catch {
      // The lookup simply goes without this source.
    } finally {
      this.packageFetches.delete(mode);
    }
  }

  async checkPackage(mode: DictMode, force = false): Promise<void> {
    const native = this.deps.native();
    if (!native) return;
    try {
      const res = await native.syncDictionaryPackage(dictionaryLanguageOf(mode), force);
      if (res && res.updated && this.base) await this.fetchPackage(mode);
    } catch {
      /* ignored: the package check is best effort */
    }
  }

  /** Reaction to the native "dictionary.updated" event. */
  onDictionaryUpdated(language: unknown): void {
    const mode = typeof language === "string" ? modeOfDictionaryLanguage(language) : null;
    if (mode) void this.fetchPackage(mode);
  }

  // ---- mode --------------------------------------------------------------------------

  getMode(): DictMode {
    if (this.mode) return this.mode;
    const storage = this.deps.storage();
    let stored: string | null = null;
    try {
      stored = storage?.getItem(DICT_MODE_KEY) ?? null;
    } catch {
      stored = null;
    }
    if (isDictMode(stored)) {
      this.mode = stored;
    } else {
      this.mode = detectModeFromLanguages(this.deps.languages());
      this.store(this.mode);
    }
    return this.mode;
  }

  private store(mode: DictMode): void {
    try {
      this.deps.storage()?.setItem(DICT_MODE_KEY, mode);
    } catch {
      /* a failing storage never stops the change */
    }
  }

  /** Start-up: the Japanese or Korean map is wanted as soon as that mode is active. */
  start(): void {
    const mode = this.getMode();
    if (mode === "ja" || mode === "ko") void this.loadBuiltin(mode);
    // The mode is one setting for every window: follow a change made elsewhere.
    if (!this.watching && this.deps.watch) {
      this.watching = true;
      this.deps.watch(DICT_MODE_KEY, () => this.reloadModeFromStorage());
    }
  }

  setMode(mode: DictMode): void {
    if (!isDictMode(mode)) return;
    if (mode === "ja" || mode === "ko") void this.loadBuiltin(mode);
    if (this.base && !this.packages[mode]) void this.fetchPackage(mode);
    void this.checkPackage(mode, false);
    this.mode = mode;
    this.store(mode);
    this.bump();
  }

  /** Re-reads the mode after another window changed it. */
  reloadModeFromStorage(): void {
    const before = this.mode;
    this.mode = null;
    const mode = this.getMode();
    if (mode === before) return;
    if (mode === "ja" || mode === "ko") void this.loadBuiltin(mode);
    if (this.base && !this.packages[mode]) void this.fetchPackage(mode);
    this.bump();
  }
}

export { DICT_MODES };
