import { HTML_LANG } from '../lib/languages';
import type { Locale, Msg, MsgParams, TableLocale } from './types';

/** key → [English, Japanese, Korean] */
export type TripleTable = Record<string, readonly [string, string, string]>;
export type LocaleTable = Record<string, string>;

export interface Catalogue {
  triples: TripleTable;
  tables: Record<TableLocale, LocaleTable>;
}

/** Builds the lookup tables; a later file's message replaces an earlier one with the same key. */
export function buildCatalogue(messages: Iterable<Msg>): Catalogue {
  const triples: Record<string, readonly [string, string, string]> = Object.create(null);
  const tables: Record<TableLocale, LocaleTable> = {
    'zh-Hant': Object.create(null),
    es: Object.create(null),
    pt: Object.create(null),
    fr: Object.create(null),
    vi: Object.create(null),
  };
  for (const m of messages) {
    triples[m.zh] = [m.en, m.ja, m.ko];
    tables['zh-Hant'][m.zh] = m.zhHant;
    tables.es[m.zh] = m.es;
    tables.pt[m.zh] = m.pt;
    tables.fr[m.zh] = m.fr;
    tables.vi[m.zh] = m.vi;
  }
  return { triples, tables };
}

const modules = import.meta.glob<{ messages: Msg[] }>('./messages/*.ts', { eager: true });

/** Every message of every feature file, in file-name order. */
export const allMessages: Msg[] = Object.keys(modules)
  .sort()
  .flatMap((file) => modules[file]?.messages ?? []);

export const catalogue: Catalogue = buildCatalogue(allMessages);

export function hasMessage(key: string, cat: Catalogue = catalogue): boolean {
  return Object.prototype.hasOwnProperty.call(cat.triples, key);
}

const pluralRules = new Map<string, Intl.PluralRules | null>();

/** The plural category of `n` in `locale` ("one", "few", "other", ...); "other" when unknown. */
export function pluralCategory(locale: Locale, n: number): string {
  const tag = HTML_LANG[locale] ?? 'en-US';
  let rules = pluralRules.get(tag);
  if (rules === undefined) {
    try {
      rules = new Intl.PluralRules(tag);
    } catch {
      rules = null;
    }
    pluralRules.set(tag, rules);
  }
  return rules ? rules.select(n) : 'other';
}

/** A plural block `{name, plural, one {# video} other {# videos}}`: its name and its branches. */
export interface PluralBlock {
  start: number;
  end: number;
  name: string;
  branches: Map<string, string>;
}

const PLURAL_HEAD = /\{([A-Za-z0-9_]+),\s*plural,/g;

/** Finds the plural blocks of a text; a block that does not close is left as plain text. */
export function pluralBlocks(text: string): PluralBlock[] {
  const out: PluralBlock[] = [];
  PLURAL_HEAD.lastIndex = 0;
  for (let m = PLURAL_HEAD.exec(text); m; m = PLURAL_HEAD.exec(text)) {
    const branches = new Map<string, string>();
    let i = m.index + m[0].length;
    let closed = false;
    while (i < text.length) {
      while (text[i] === ' ') i++;
      if (text[i] === '}') {
        closed = true;
        break;
      }
      const sel = /^(=\d+|[a-z]+)\s*\{/.exec(text.slice(i));
      if (!sel) break;
      const bodyStart = i + sel[0].length;
      // A branch may hold placeholders of its own: its end is the brace that balances its start.
      let depth = 1;
      let bodyEnd = bodyStart;
      for (; bodyEnd < text.length; bodyEnd++) {
        if (text[bodyEnd] === '{') depth++;
        else if (text[bodyEnd] === '}' && --depth === 0) break;
      }
      if (depth !== 0) break;
      branches.set(sel[1]!, text.slice(bodyStart, bodyEnd));
      i = bodyEnd + 1;
    }
    if (!closed) continue;
    out.push({ start: m.index, end: i + 1, name: m[1]!, branches });
    PLURAL_HEAD.lastIndex = i + 1;
  }
  return out;
}

/**
 * Replaces `{name}` with its value, and a plural block with the branch the number takes in the
 * language (an exact `=n` first, then its plural category, then "other"; "#" is the number). A
 * placeholder without a value stays as written.
 */
export function fillPlaceholders(text: string, params?: MsgParams, locale: Locale = 'en'): string {
  if (!params) return text;
  const has = (name: string) => Object.prototype.hasOwnProperty.call(params, name);
  let out = '';
  let at = 0;
  for (const b of pluralBlocks(text)) {
    if (!has(b.name)) continue;
    const n = Number(params[b.name]);
    const branch = b.branches.get(`=${n}`) ?? b.branches.get(pluralCategory(locale, n)) ?? b.branches.get('other');
    if (branch === undefined) continue;
    out += text.slice(at, b.start) + branch.replace(/#/g, String(params[b.name]));
    at = b.end;
  }
  out += text.slice(at);
  return out.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name: string) => (has(name) ? String(params[name]) : whole));
}

/** The text of `key` in `locale`: zh shows the key, others their rendering, falling back to English, then the key. */
export function renderMessage(locale: Locale, key: string, params?: MsgParams, cat: Catalogue = catalogue): string {
  let text: string | undefined;
  if (locale === 'zh') {
    text = key;
  } else {
    const triple = hasMessage(key, cat) ? cat.triples[key] : undefined;
    switch (locale) {
      case 'en':
        text = triple?.[0];
        break;
      case 'ja':
        text = triple?.[1];
        break;
      case 'ko':
        text = triple?.[2];
        break;
      default: {
        const table = cat.tables[locale];
        text = Object.prototype.hasOwnProperty.call(table, key) && table[key] ? table[key] : triple?.[0];
      }
    }
    if (!text) text = key;
  }
  return fillPlaceholders(text, params, locale);
}
