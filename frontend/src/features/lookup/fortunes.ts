// Running English for the coverage check: the fortune-cookie collections of Debian's "fortunes"
// and "fortunes-min" packages (installed by scripts/setup.sh): quotations, jokes told as
// dialogue, verse and sayings. Left out are the files of computing jargon and code (computers,
// linux, linuxcookie, perl, debian, knghtbrd, tao, cookie), the mock dictionary (definitions),
// puzzles and nonsense (goedel, paradoxum, zippy), and pictures and notices (ascii-art,
// disclaimer, translate-me).
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";

export const FORTUNE_DIR = "/usr/share/games/fortunes";

export const FORTUNE_FILES = [
  "art", "drugs", "education", "ethnic", "food", "fortunes", "humorists", "kids", "law", "literature", "love", "magic",
  "medicine", "men-women", "miscellaneous", "news", "people", "pets", "platitudes", "politics", "pratchett", "riddles",
  "science", "songs-poems", "sports", "startrek", "wisdom", "work",
];

/** The cookies' text, one string per cookie, without the "-- Author, Source" lines that credit them. */
export function fortuneTexts(dir = FORTUNE_DIR, files = FORTUNE_FILES): string[] {
  const out: string[] = [];
  for (const f of files) {
    const path = join(dir, f);
    if (!existsSync(path)) throw new Error(`${path} is missing: install the Debian packages fortunes and fortunes-min (scripts/setup.sh)`);
    for (const cookie of readFileSync(path, "utf8").split(/^%$/m)) {
      const text = cookie.split("\n").filter((line) => !/^\s*--\s/.test(line) && !/^\s*--$/.test(line)).join("\n");
      if (text.trim()) out.push(text);
    }
  }
  return out;
}
