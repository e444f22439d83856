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

/** Replaces `{name}` with its value; a placeholder without a value stays as written. */
export function fillPlaceholders(text: string, params?: MsgParams): string {
  if (!params) return text;
  return text.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(params, name) ? String(params[name]) : whole,
  );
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
  return fillPlaceholders(text, params);
}
