import { normalizeWord } from './wordKey';

/**
 * Subtitle text handling shared by the player and the words page: parsing SRT and WebVTT into
 * cues, splitting cue text into word tokens, finding the active cue and word, cue navigation.
 */

export interface Cue {
  index: number;
  startSec: number;
  endSec: number;
  text: string;
}

export interface Token {
  text: string;
  isWord: boolean;
  normalized: string;
}

/** One word of a generated track's word-timing file (milliseconds). */
export interface TimedWord {
  t: string;
  s: number;
  e: number;
}

export interface WordTimingCue {
  s: number;
  e: number;
  w: TimedWord[];
}

export interface WordSpan {
  s: number;
  e: number;
}

// Hours take any number of digits; without hours the minutes may pass 99 ("120:00.000").
const TIME = String.raw`(?:(\d+):(\d{2})|(\d{2,})):(\d{2})[,.](\d{3})`;
const TIMING = new RegExp(`^${TIME}\\s*-->\\s*${TIME}`);
const INDEX = /^\d+$/;

const ENTITIES: Record<string, string> = {
  '&amp;': '&',
  '&apos;': "'",
  '&#39;': "'",
  '&quot;': '"',
  '&lt;': '<',
  '&gt;': '>',
  '&nbsp;': ' ',
};

function seconds(m: RegExpExecArray, at: number): number {
  const minutes = m[at + 1] ?? m[at + 2]!;
  return Number(m[at] ?? 0) * 3600 + Number(minutes) * 60 + Number(m[at + 3]) + Number(m[at + 4]) / 1000;
}

/**
 * Splits a block where a later timing line follows cue text without a blank line (some
 * generated captions do this): that line starts a new cue, together with a numeric index
 * just before it.
 */
function splitAtTimingLines(lines: string[], at: number): string[][] {
  const out: string[][] = [];
  let from = 0;
  for (let i = at + 1; i < lines.length; i++) {
    if (!TIMING.test(lines[i]!)) continue;
    const cut = i - 1 > at && INDEX.test(lines[i - 1]!) ? i - 1 : i;
    out.push(lines.slice(from, i));
    if (cut < i) out[out.length - 1]!.pop();
    from = cut;
    at = i;
  }
  out.push(lines.slice(from));
  return out;
}

/** Removes styling: override groups, tags and the common entities; one line of single spaces. */
export function cleanCueText(text: string): string {
  return text
    .replace(/\{\\[^}]*\}/g, '')
    .replace(/<[^>]*>/g, '')
    .replace(/&(?:amp|apos|#39|quot|lt|gt|nbsp);/g, (m) => ENTITIES[m] ?? m)
    .replace(/\s+/g, ' ')
    .trim();
}

// Repeated lines closer than this are one cue that the source split (rolling captions).
const MERGE_GAP_SEC = 0.25;

/** Parses SRT or WebVTT text into cues sorted by start time. */
export function parseSubtitles(input: string): Cue[] {
  if (!input) return [];
  const text = input.replace(/^\uFEFF/, '').replace(/\r\n?/g, '\n');
  const out: Cue[] = [];
  const blocks: string[][] = [];
  for (const block of text.split(/\n{2,}/)) {
    const lines = block
      .split('\n')
      .map((l) => l.trim())
      .filter((l) => l !== '');
    const at = lines.slice(0, 2).findIndex((l) => TIMING.test(l));
    if (at >= 0) blocks.push(...splitAtTimingLines(lines, at));
  }
  for (const lines of blocks) {
    const at = lines.slice(0, 2).findIndex((l) => TIMING.test(l));
    const m = at < 0 ? null : TIMING.exec(lines[at]!);
    if (!m) continue;
    const start = seconds(m, 1);
    const end = seconds(m, 6);
    if (!Number.isFinite(start) || !Number.isFinite(end) || end <= start) continue;
    const body = cleanCueText(lines.slice(at + 1).join(' '));
    if (!body) continue;
    const prev = out[out.length - 1];
    if (prev && prev.text === body && start - prev.endSec <= MERGE_GAP_SEC + 1e-9) {
      prev.endSec = Math.max(prev.endSec, end);
      continue;
    }
    out.push({ index: 0, startSec: start, endSec: end, text: body });
  }
  out.sort((a, b) => a.startSec - b.startSec);
  out.forEach((c, i) => (c.index = i));
  return out;
}

// Latin-script letters (with combining marks: "café" may arrive decomposed), joined by inner
// apostrophes, right single quotes or hyphens: the letters the vocabulary key keeps.
// Letters glued to digits ("2nd", "1960s", "mp3") make no dictionary word, and no piece of one is
// clickable.
const WORD = /(?<![\p{Nd}\p{Script=Latin}\p{M}])\p{Script=Latin}[\p{Script=Latin}\p{M}]*(?:['’-]\p{Script=Latin}[\p{Script=Latin}\p{M}]*)*(?![\p{Nd}\p{Script=Latin}\p{M}])/gu;
const ASCII_WORD = /^[A-Za-z'’-]+$/;

/** Splits a cue's text into words and the pieces between them. */
export function tokenize(text: string): Token[] {
  const out: Token[] = [];
  const push = (piece: string, word: boolean) => {
    if (!piece) return;
    // An ASCII word's vocabulary key is its lower case with ’ as '; only other words need the
    // general normaliser's Unicode work.
    const normalized = !word ? '' : ASCII_WORD.test(piece) ? piece.replace(/’/g, "'").toLowerCase() : normalizeWord(piece);
    out.push({ text: piece, isWord: normalized !== '', normalized });
  };
  let last = 0;
  for (const m of text.matchAll(WORD)) {
    push(text.slice(last, m.index), false);
    push(m[0], true);
    last = m.index + m[0].length;
  }
  push(text.slice(last), false);
  return out;
}

export function countWordTokens(text: string): number {
  let n = 0;
  for (const tok of tokenize(text)) if (tok.isWord) n++;
  return n;
}

// A cue counts as started slightly early and stays a little after its end, so that the line
// does not flicker off between two cues that touch.
const LEAD_SEC = 0.04;
const TAIL_SEC = 0.08;

/** Index of the cue shown at time t, or −1. */
export function activeCueIndex(cues: readonly Cue[], t: number): number {
  let lo = 0;
  let hi = cues.length - 1;
  let found = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (cues[mid]!.startSec <= t + LEAD_SEC) {
      found = mid;
      lo = mid + 1;
    } else hi = mid - 1;
  }
  if (found < 0) return -1;
  return t <= cues[found]!.endSec + TAIL_SEC ? found : -1;
}

const RESTART_AFTER_SEC = 1.2;

/** Target of "previous sentence" from time t (also the loop's fallback cue). −1 for no cues. */
export function previousCueIndex(cues: readonly Cue[], t: number): number {
  if (cues.length === 0) return -1;
  const n = activeCueIndex(cues, t);
  if (n >= 0) return t - cues[n]!.startSec > RESTART_AFTER_SEC ? n : Math.max(0, n - 1);
  for (let i = cues.length - 1; i >= 0; i--) if (cues[i]!.startSec < t) return i;
  return 0;
}

/** Target of "next sentence" from time t. −1 for no cues. */
export function nextCueIndex(cues: readonly Cue[], t: number): number {
  if (cues.length === 0) return -1;
  const last = cues.length - 1;
  const n = activeCueIndex(cues, t);
  if (n >= 0) return Math.min(last, n + 1);
  for (let i = 0; i <= last; i++) if (cues[i]!.startSec > t + 0.05) return i;
  return last;
}

/** "m:ss" or "h:mm:ss". */
export function formatTime(sec: number): string {
  const total = Number.isFinite(sec) && sec > 0 ? Math.floor(sec) : 0;
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  const two = (n: number) => String(n).padStart(2, '0');
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${m}:${two(s)}`;
}

/** Reads the bridge's word-timing JSON; anything that is not an array gives none. */
export function parseWordTimings(value: unknown): WordTimingCue[] {
  if (!Array.isArray(value)) return [];
  const out: WordTimingCue[] = [];
  for (const c of value) {
    if (!c || typeof c !== 'object') continue;
    const { s, e, w } = c as Record<string, unknown>;
    if (typeof s !== 'number' || typeof e !== 'number') continue;
    const words: TimedWord[] = [];
    if (Array.isArray(w)) {
      for (const x of w) {
        if (x && typeof x === 'object' && typeof x.t === 'string' && typeof x.s === 'number' && typeof x.e === 'number') {
          words.push({ t: x.t, s: x.s, e: x.e });
        }
      }
    }
    out.push({ s, e, w: words });
  }
  return out;
}

/** One span per word token of the cue: a timed entry holding several words is shared equally. */
export function wordSpans(cue: WordTimingCue): WordSpan[] {
  const out: WordSpan[] = [];
  for (const w of cue.w) {
    const n = countWordTokens(w.t);
    if (n === 0) continue;
    if (n === 1) {
      out.push({ s: w.s, e: w.e });
      continue;
    }
    const step = Math.max(1, w.e - w.s) / n;
    for (let i = 0; i < n; i++) out.push({ s: w.s + i * step, e: w.s + (i + 1) * step });
  }
  return out;
}

/** The word-timing cue that belongs to subtitle cue n, or null. */
export function findTimingCue(timings: readonly WordTimingCue[], cue: Cue, n: number): WordTimingCue | null {
  const same = timings[n];
  if (same && Math.abs(same.s / 1000 - cue.startSec) <= 0.65) return same;
  const mid = ((cue.startSec + cue.endSec) / 2) * 1000;
  for (const c of timings) if (c.s - 250 <= mid && mid <= c.e + 250) return c;
  return null;
}

/** Index of the spoken word from word spans at time t (seconds), or −1. */
export function activeWordFromSpans(spans: readonly WordSpan[], t: number, wordCount: number): number {
  if (spans.length === 0 || wordCount <= 0) return -1;
  const ms = t * 1000;
  if (ms < spans[0]!.s - 40) return -1;
  let i = 0;
  while (i + 1 < spans.length && spans[i + 1]!.s - 20 <= ms) i++;
  return Math.min(i, wordCount - 1);
}

export interface CueWeights {
  weights: number[];
  total: number;
}

/** Longer words take longer to say: each word weighs its length, at least 2. */
export function cueWeights(tokens: readonly Token[]): CueWeights {
  const weights: number[] = [];
  let total = 0;
  for (const tok of tokens) {
    if (!tok.isWord) continue;
    const w = Math.max(2, tok.text.length);
    weights.push(w);
    total += w;
  }
  return { weights, total };
}

/** Index of the spoken word estimated from the position inside the cue, or −1 without words. */
export function activeWordFromWeights(cue: Cue, w: CueWeights, t: number): number {
  if (w.weights.length === 0 || w.total <= 0) return -1;
  const progress = Math.min(0.9999, Math.max(0, (t - cue.startSec) / Math.max(0.15, cue.endSec - cue.startSec)));
  let acc = 0;
  for (let i = 0; i < w.weights.length; i++) {
    acc += w.weights[i]!;
    if (acc / w.total > progress) return i;
  }
  return w.weights.length - 1;
}
