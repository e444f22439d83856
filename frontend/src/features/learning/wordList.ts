// Known words from a plain list, a CSV or a tab-separated text export of flashcards (lines
// starting with "#" are the export's headers), one chosen field per line.
import { normalizeWord } from "../lookup";

export interface WordList {
  /** The first data line's fields, to choose from; one field for a plain list. */
  sample: string[];
  rows: string[][];
}

function splitCsvLine(line: string, sep: string): string[] {
  const out: string[] = [];
  let cur = "";
  let quoted = false;
  for (let i = 0; i < line.length; i++) {
    const c = line[i]!;
    if (quoted) {
      if (c === '"' && line[i + 1] === '"') {
        cur += '"';
        i++;
      } else if (c === '"') quoted = false;
      else cur += c;
    } else if (c === '"' && cur === "") quoted = true;
    else if (c === sep) {
      out.push(cur);
      cur = "";
    } else cur += c;
  }
  out.push(cur);
  return out;
}

const TAGS = /<[^>]*>/g;
const ENTITIES: Record<string, string> = { "&nbsp;": " ", "&amp;": "&", "&lt;": "<", "&gt;": ">", "&quot;": '"', "&#39;": "'" };

function plain(field: string): string {
  return field.replace(TAGS, " ").replace(/&(nbsp|amp|lt|gt|quot|#39);/g, (m) => ENTITIES[m] ?? m).trim();
}

/** The lines of a list as fields: tab-separated when any line has a tab, else comma-separated when any has a comma. */
export function parseWordList(text: string): WordList {
  const lines = text.split(/\r?\n/).filter((l) => l.trim() !== "" && !l.startsWith("#"));
  const sep = lines.some((l) => l.includes("\t")) ? "\t" : lines.some((l) => l.includes(",")) ? "," : null;
  const rows = lines.map((l) => (sep ? splitCsvLine(l, sep) : [l]).map(plain));
  return { sample: rows[0] ?? [], rows };
}

/** The distinct word keys of one field; fields that are not a single word (phrases, sentences) are left out. */
export function wordsOfField(list: WordList, field: number): string[] {
  const out = new Set<string>();
  for (const r of list.rows) {
    const key = normalizeWord(r[field] ?? "");
    if (key && /^[\p{L}][\p{L}\p{M}'-]*$/u.test(key)) out.add(key);
  }
  return [...out];
}
