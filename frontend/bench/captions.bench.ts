// Drawing a caption line with word statuses (20,000-word vocabulary, status marks on) against the
// same line with the marks switched off, over 200 different lines.
// Run: npx vitest bench --run bench/captions.bench.ts
import { createElement } from "react";
import { renderToString } from "react-dom/server";
import { bench, describe } from "vitest";
import { StatusIndex } from "../src/features/learning/status";
import { Captions } from "../src/features/player/Captions";
import { DEFAULT_STYLE } from "../src/features/player/style";
import type { PreparedCue } from "../src/features/player/useSubtitles";
import type { WordLookup } from "../src/features/player/useWordLookup";
import type { VocabularyEntry } from "../src/features/vocabulary/types";
import { type Cue, tokenize } from "../src/lib/subtitles";

let seed = 11;
const rand = () => ((seed = (seed * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff);
const letters = "etaoinshrdlucmfwypvbgkjqxz";
const word = () => Array.from({ length: 2 + Math.floor(rand() * 7) }, () => letters[Math.floor(rand() * rand() * 26)]).join("");
const cues: Array<{ cue: Cue; prepared: PreparedCue }> = Array.from({ length: 200 }, (_, i) => {
  const text = Array.from({ length: 6 + Math.floor(rand() * 9) }, word).join(" ") + ".";
  const tokens = tokenize(text);
  return { cue: { startSec: i * 3, endSec: i * 3 + 2.5, text }, prepared: { tokens, words: tokens.filter((t) => t.isWord), weights: [] } };
});
const vocabulary: VocabularyEntry[] = Array.from({ length: 20_000 }, (_, i) => ({
  normalizedWord: word(),
  word: "",
  status: i % 3 ? "known" : "saved",
  meanings: [],
  lookupCount: 1,
  firstSeenAt: 1,
  lastSeenAt: 1,
  ...(i % 40 === 0 ? { ignoredAt: 1 } : {}),
}));
const lemmas = (k: string) => (k.endsWith("s") ? [k.slice(0, -1)] : []);
const withStatuses = new StatusIndex(vocabulary, lemmas);
const empty = new StatusIndex([], lemmas);
const noop = () => {};
const lookup = { lookup: null, cancelClose: noop, scheduleClose: noop, hoverOpen: noop, cancelHover: noop, clickWord: noop, toggleSave: noop } as unknown as WordLookup;
const stageRef = { current: null };
const marksOff = { ...DEFAULT_STYLE, savedWordHighlighting: false, wordStatusColors: false };

const render = (style: typeof DEFAULT_STYLE, statuses: StatusIndex) => {
  for (const { cue, prepared } of cues) {
    renderToString(createElement(Captions, { cue, prepared, wordIdx: -1, secondary: null, style, frame: { width: 1280, height: 720 }, bottom: 28, statuses, lookup, stageRef }));
  }
};

describe("200 caption lines", () => {
  bench("reference: status marks off", () => render(marksOff, empty));
  bench("status marks on, 20,000-word vocabulary", () => render(DEFAULT_STYLE, withStatuses));
});
