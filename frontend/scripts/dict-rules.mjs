// Clean-up rules of the dictionary builder (scripts/build-dicts.mjs), kept apart so that they are
// tested on small tables (scripts/dict-rules.test.mjs) rather than through the whole data set.

/** Most meanings one answer shows: a learner reads the first few, the rest is noise. */
export const MAX_MEANINGS = 6;
const MAX_ZH_LINES = 3;

// How much standing first in a Chinese entry's definitions counts against corpus frequency (log10).
const LEAD_WEIGHT = 1.2;

// jieba's part-of-speech tags (ICTCLAS set) to the labels the dictionary lines start with.
const TAG_LABEL = {
  n: "n.", nr: "n.", nrt: "n.", ns: "n.", nt: "n.", nz: "n.", ng: "n.", vn: "n.", an: "n.", t: "n.", s: "n.",
  v: "v.", vd: "v.", vg: "v.", vi: "v.", vq: "v.",
  a: "adj.", ad: "adj.", ag: "adj.", b: "adj.", z: "adj.",
  d: "adv.", dg: "adv.",
  p: "prep.", c: "conj.", r: "pron.", rr: "pron.", rz: "pron.", m: "num.", mq: "num.",
  e: "int.", y: "int.", o: "int.",
};

export function labelOfTag(tag) {
  return TAG_LABEL[tag] ?? "";
}

/** WordNet's parts of speech as labels. */
export const LABEL_OF_WN = { n: "n.", v: "v.", a: "adj.", r: "adv." };

// Definitions of CC-CEDICT marked as not current usage.
const MARKED = /^\((archaic|literary|old|classical|dialect|obsolete|Cantonese|Buddhism|Taiwan|Tw|Internet slang|slang|vulgar|coll\. Tw)\b/i;

/** Whether a CC-CEDICT definition is marked archaic, literary, regional and the like. */
export function isMarkedDefinition(def) {
  return MARKED.test(def.trim());
}

const CJK = /^[\u3400-\u9fff]+$/;

/**
 * Characters that CC-CEDICT lists as Japanese forms ("Japanese variant of 拂"): a Chinese answer
 * containing one of them is not Chinese text.
 */
export function japaneseOnlyChars(entries) {
  const out = new Set();
  for (const [, simplified, , defs] of entries) {
    const list = Array.isArray(defs) ? defs : [defs];
    if (simplified.length === 1 && list.some((d) => typeof d === "string" && /^Japanese (variant|form)\b/i.test(d))) out.add(simplified);
  }
  return out;
}

/**
 * Chinese answers for one English word.
 * candidates: [{ zh, verb, lead, whole, marked }] — the Chinese words glossing it, with whether
 *   the gloss read "to …", how early it stood (2 first part of first definition, 1 first
 *   definition, 0 later), whether it was the whole definition and whether it was marked.
 * ctx: { freq(zh) -> number|undefined (corpus frequency, undefined when unknown),
 *        tag(zh) -> jieba tag or "", jaOnly: Set of characters, englishLabels: labels the English
 *        word has, most common first (may be empty) }
 * Returns at most MAX_MEANINGS Chinese words in lines grouped by part of speech, e.g.
 * ["adj. 好；良好", "n. 好处"].
 */
export function chineseMeanings(candidates, ctx) {
  let list = candidates.filter((c) => CJK.test(c.zh) && ![...c.zh].some((ch) => ctx.jaOnly.has(ch)));
  // Words no Chinese corpus knows are dropped when the corpus knows another answer (払 for "take").
  if (list.some((c) => ctx.freq(c.zh) !== undefined)) list = list.filter((c) => ctx.freq(c.zh) !== undefined);
  if (list.some((c) => !c.marked)) list = list.filter((c) => !c.marked);
  const allowed = ctx.englishLabels;
  const best = new Map();
  for (const c of list) {
    const f = ctx.freq(c.zh) ?? 0;
    const tag = ctx.tag(c.zh);
    const tagLabel = labelOfTag(tag);
    // A word whose own part of speech disagrees with the gloss is a poor answer (于 "to take" is a
    // preposition, 等 "to wait for" mostly a particle).
    const clash = c.verb ? tag !== "" && !tag.startsWith("v") : tagLabel !== "" && allowed.length > 0 && !allowed.includes(tagLabel);
    const score = Math.log10(1 + f) + LEAD_WEIGHT * c.lead + (c.whole ? 0.6 : 0) - (clash ? 1.5 : 0) - (c.proper ? 1 : 0);
    const prev = best.get(c.zh);
    if (!prev || prev.score < score) best.set(c.zh, { ...c, score, f, clash, verb: c.verb || (prev?.verb ?? false) });
  }
  let ranked = [...best.values()].sort((a, b) => b.score - a.score || a.zh.length - b.zh.length || (a.zh < b.zh ? -1 : 1));
  // Rare variants: a word the corpus meets ten times less than the most common answer, and
  // rarely at all, goes (娥 and 臧 beside 好 for "good").
  // The yardstick is the most frequent answer of a fitting part of speech: 等 ("etc.") glossing
  // "wait for" must not push 等待 out.
  const top = Math.max(0, ...ranked.filter((c) => !c.clash).map((c) => c.f));
  ranked = ranked.filter((c) => c.f * 10 >= top || c.f >= 3000);
  ranked = ranked.slice(0, MAX_MEANINGS);
  const groups = new Map();
  for (const c of ranked) {
    let label = c.verb ? "v." : labelOfTag(ctx.tag(c.zh));
    if (allowed.length && !allowed.includes(label)) label = c.verb && allowed.includes("v.") ? "v." : allowed[0];
    // Without a part of speech of its own a word joins the first line.
    if (!label && groups.size) label = groups.keys().next().value;
    if (!groups.has(label)) groups.set(label, []);
    groups.get(label).push(c.zh);
  }
  // The English word's most used part of speech comes first.
  const rank = (label) => (allowed.includes(label) ? allowed.indexOf(label) : allowed.length);
  const lines = [...groups].map(([label, words], i) => ({ label, words, i }));
  lines.sort((a, b) => rank(a.label) - rank(b.label) || a.i - b.i);
  // One to three lines, as the dictionary's other answers have.
  return lines.slice(0, MAX_ZH_LINES).map(({ label, words }) => (label ? `${label} ` : "") + words.join("；"));
}

// ---------- inflected forms -----------------------------------------------------------------

// WordNet's detachment rules (morphy), by the part of speech they yield.
const DETACH = {
  n: [["s", ""], ["ses", "s"], ["xes", "x"], ["zes", "z"], ["ches", "ch"], ["shes", "sh"], ["men", "man"], ["ies", "y"]],
  v: [["s", ""], ["ies", "y"], ["es", "e"], ["es", ""], ["ed", "e"], ["ed", ""], ["ing", "e"], ["ing", ""]],
  a: [["er", ""], ["est", ""], ["er", "e"], ["est", "e"]],
};

/**
 * Dictionary forms of an inflected word, as [base, part of speech] pairs: WordNet's exception
 * lists first (feet -> foot, meant -> mean), then its suffix rules (died -> die).
 * exceptions: Map word -> [[base, pos]].
 */
export function baseForms(word, exceptions) {
  const out = [...(exceptions.get(word) ?? [])];
  // British spellings find the American entry (colour -> color, realise -> realize, theatre -> theater).
  for (const [from, to] of [["our", "or"], ["ours", "ors"], ["ise", "ize"], ["ised", "ized"], ["ising", "izing"], ["tre", "ter"], ["yse", "yze"], ["ourite", "orite"]]) {
    if (word.length > from.length + 2 && word.endsWith(from)) out.push([word.slice(0, word.length - from.length) + to, ""]);
  }
  for (const [pos, rules] of Object.entries(DETACH)) {
    for (const [suffix, repl] of rules) {
      if (word.length > suffix.length + 1 && word.endsWith(suffix)) out.push([word.slice(0, word.length - suffix.length) + repl, pos]);
    }
  }
  return out;
}

/**
 * WordNet's lemmatiser (morphy) for one word: [base, part of speech] pairs, the most used first.
 * Per part of speech: the exception list; else nothing when the word is a lemma of that part of
 * speech itself; else the first detachment rule whose result is one (nouns in "ss" and of two
 * letters are left alone, as morphy does). Adverbs have exceptions only.
 * wordnet: { isLemma(word, pos), tagCount(word, pos) }; exceptions: Map word -> [[base, pos]].
 */
export function morphyLemmas(word, exceptions, wordnet, { rules = true } = {}) {
  const out = [];
  for (const pos of ["v", "n", "a", "r"]) {
    const exc = (exceptions.get(word) ?? []).filter(([, p]) => p === pos);
    if (exc.length) {
      for (const [base] of exc) if (base !== word && wordnet.isLemma(base, pos)) out.push([base, pos]);
      continue;
    }
    if (!rules || pos === "r" || wordnet.isLemma(word, pos)) continue;
    if (pos === "n" && (word.endsWith("ss") || word.length <= 2)) continue;
    for (const [suffix, repl] of DETACH[pos]) {
      if (!word.endsWith(suffix) || word.length <= suffix.length + 1) continue;
      const base = word.slice(0, word.length - suffix.length) + repl;
      if (base !== word && wordnet.isLemma(base, pos)) {
        out.push([base, pos]);
        break;
      }
    }
  }
  const weight = ([b, p]) => wordnet.tagCount(b, p);
  return out.map((x, i) => [x, i]).sort((a, b) => weight(b[0]) - weight(a[0]) || a[1] - b[1]).map(([x]) => x);
}

/** An inflected form's answer: the base word's lines of that part of speech, or all of them. */
export function inflectedMeanings(baseMeanings, pos) {
  const label = LABEL_OF_WN[pos];
  if (!label) return baseMeanings;
  const own = baseMeanings.filter((m) => m.startsWith(`${label} `));
  return own.length ? own : baseMeanings;
}

/**
 * A Chinese answer from phrases containing the word: words of two characters or more when there
 * are any (single characters glossing a phrase are rarely the word's own sense), one line of at
 * most three words.
 */
export function looseMeanings(candidates, ctx) {
  const long = candidates.filter((c) => c.zh.length >= 2);
  const lines = chineseMeanings(long.length ? long : candidates, ctx);
  if (!lines.length) return null;
  const [, label = "", words] = /^([a-z]+\. )?(.*)$/.exec(lines[0]);
  return [label + words.split("；").slice(0, 3).join("；")];
}

/** Japanese answers: meanings ordered by the weight of their part of speech, at most MAX_MEANINGS words in all. */
export function japaneseMeanings(senses) {
  // senses: [{ label, words: string[], weight, order }]
  const sorted = [...senses].sort((a, b) => b.weight - a.weight || a.order - b.order);
  const out = [];
  const seen = new Set();
  let left = MAX_MEANINGS;
  for (const s of sorted) {
    if (left <= 0) break;
    const words = s.words.filter((w) => w && !seen.has(w)).slice(0, left);
    if (!words.length) continue;
    for (const w of words) seen.add(w);
    left -= words.length;
    out.push((s.label ? `${s.label} ` : "") + words.join("、"));
  }
  return out;
}

// ---------- GCIDE -------------------------------------------------------------------------

const GCIDE_POS = [
  [/^definite article|^indefinite article|^article/, "art."],
  [/^prep/, "prep."],
  [/^pron/, "pron."],
  [/^conj/, "conj."],
  [/^interj/, "int."],
  [/^adv/, "adv."],
  [/^a\.|^adj/, "adj."],
  [/^v\.|^auxiliary/, "v."],
  [/^n\./, "n."],
];

function gcidePos(text) {
  const t = text.trim().toLowerCase();
  for (const [re, label] of GCIDE_POS) if (re.test(t)) return label;
  return "";
}

/** Removes [...] and, when `parens`, (...) spans, nested ones too. */
function stripSpans(text, parens = false) {
  let out = "";
  let depth = 0;
  for (const ch of text) {
    if (ch === "[" || (parens && ch === "(")) depth++;
    else if ((ch === "]" || (parens && ch === ")")) && depth > 0) depth--;
    else if (depth === 0) out += ch;
  }
  return out;
}

const SKIP_SENSE = /\[(Obs|R|Archaic|Poetic|Colloq|Prov\. Eng|Scot|Local|Cant|Slang|Rare)\b[^\]]*\]|^See \{|^Same as \{|^Alt\. of|^Variant of/i;

function cleanGcide(text) {
  return text
    .replace(/\[[^\]]*\]/g, " ")
    .replace(/[{}]/g, "")
    .replace(/\s*--\s*[A-Z][\w. ]*$/g, "")
    .replace(/;\s*as,.*$/s, "")
    .replace(/;\s*--.*$/s, "")
    .replace(/\s*--\s*used.*$/s, "")
    .replace(/\s+/g, " ")
    .replace(/\s*See (the )?[^.]*\.?$/, "")
    .replace(/[\s:;,]+$/, "")
    .trim();
}

/**
 * Definitions of one GCIDE (dictd) article whose own headword is `word` (articles reached only
 * through a cross-reference, such as "would" under "Will", give nothing). Obsolete, rare and
 * regional senses and pointers to other articles are left out. Returns ["prep. …", …].
 */
export function gcideSenses(article, word) {
  const lines = article.split("\n");
  const head = /^([^\\]+?)\s*\\/.exec(lines[0] ?? "")?.[1]?.trim().toLowerCase();
  if (head !== word) return [];
  // Blocks end at the source markers ("[1913 Webster]") and blank lines; quotations are indented deeper.
  const blocks = [];
  let cur = [];
  const flush = () => {
    if (cur.length) blocks.push(cur);
    cur = [];
  };
  for (const raw of lines) {
    if (!raw.trim() || /^\s*\[[^\]]*\]\s*$/.test(raw)) flush();
    else cur.push(raw);
  }
  flush();
  if (!blocks.length) return [];
  // An article for an obsolete word says so in its header.
  if (/\[(Obs|Archaic)\b/.test(blocks[0].join(" ").split(/\.\s+[A-Z]/)[0] ?? "")) return [];
  // First block: "Of \Of\ (pron.), prep. [etymology] First definition."
  const first = stripSpans(blocks[0].join(" ").replace(/^[^\\]*\\[^\\]*\\\s*/, "").replace(/^\(/, "(").replace(/^(\([^]*?\))/, (m) => stripSpans(m, true)));
  const split = /^[,\s]*(.*?\.)\s+(?=[A-Z0-9(])(.*)$/s.exec(first.replace(/\s+/g, " "));
  const pos = gcidePos(split?.[1] ?? first);
  const texts = [];
  if (split?.[2]) texts.push(split[2]);
  for (const b of blocks.slice(1)) {
    const raw = b.join(" ");
    // Quotations sit deeper than definitions; obsolete and rare senses are marked in brackets.
    if (/^ {8,}/.test(b[0]) || SKIP_SENSE.test(raw)) continue;
    texts.push(stripSpans(raw));
  }
  const out = [];
  for (let b of texts) {
    b = b.replace(/\s+/g, " ").trim();
    if (/^(Note|Syn|Usage)\b/.test(b) || SKIP_SENSE.test(b)) continue;
    b = b.replace(/^\d+\.\s*/, "").replace(/^\([A-Z][\w. ]*\)\s*/, "");
    if (SKIP_SENSE.test(b) || /^\(?[a-z]\)/.test(b)) continue;
    const text = cleanGcide(b);
    if (text.length < 3 || text.length > 200 || /^[a-z]+\.$/.test(text)) continue;
    out.push(pos ? `${pos} ${text}` : text);
  }
  return out;
}

/**
 * Simplified Chinese written with traditional forms, longest dictionary words first (`table`:
 * simplified word -> traditional word), so that 头发 becomes 頭髮 and not 頭發.
 */
export function toTraditional(text, table) {
  let out = "";
  for (let i = 0; i < text.length; ) {
    let hit = null;
    for (let n = Math.min(6, text.length - i); n >= 1 && !hit; n--) {
      const t = table.get(text.slice(i, i + n));
      if (t) hit = [t, n];
    }
    out += hit ? hit[0] : text[i];
    i += hit ? hit[1] : 1;
  }
  return out;
}

/**
 * Headword -> meanings of a FreeDict eng-* database, from its records ({ key, body }: the index
 * key and the article). Articles begin with "word /pronunciation/" and list one numbered meaning
 * per line. Some databases index phrases under their first word ("go astray" as
 * "go /gouæstrei/"), so only a headword's articles with its shortest pronunciation count;
 * capitalised articles ("The Hague") are names and phrase keys ("go around") are not words.
 */
export function freeDictEntries(records, maxMeanings) {
  const headword = /^[a-z](?:[a-z'-]*[a-z])?$/;
  const byWord = new Map();
  for (const { key, body } of records) {
    if (!headword.test(key)) continue;
    const lines = body.split("\n");
    const head = /^(\S+)(?:\s+\/([^/]*)\/)?/.exec(lines[0]);
    if (!head || head[1] !== key) continue;
    const meanings = [];
    for (const raw of lines.slice(1)) {
      const t = raw.replace(/^\s*\d+\.\s*/, "").replace(/\s+/g, " ").trim();
      if (t && !meanings.includes(t)) meanings.push(t);
    }
    if (!meanings.length) continue;
    const list = byWord.get(key) ?? [];
    list.push({ pron: head[2] ?? "", meanings });
    byWord.set(key, list);
  }
  const entries = new Map();
  for (const [word, list] of byWord) {
    const shortest = Math.min(...list.map((e) => e.pron.length));
    const meanings = [...new Set(list.filter((e) => e.pron.length === shortest).flatMap((e) => e.meanings))];
    entries.set(word, meanings.slice(0, maxMeanings));
  }
  return entries;
}
