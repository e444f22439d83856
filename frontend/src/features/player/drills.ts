import { readJSON, writeJSON } from '../../lib/storage';

/** The listening drills' settings, kept across videos. */
export interface DrillSettings {
  /** Pause at the end of each line. */
  autoPause: boolean;
  /** Plays of each line before playback goes on (1 = no repeat). */
  repeat: number;
  /** Captions hidden until the line has played once or is revealed. */
  blind: boolean;
}

export const DRILL_SETTINGS_KEY = 'lumaread.desktop.listeningDrills.v1';
export const REPEAT_STEPS = [1, 2, 3, 5] as const;
export const SLOW_RATE = 0.75;
export const DEFAULT_DRILLS: DrillSettings = { autoPause: false, repeat: 1, blind: false };

export function readDrillSettings(): DrillSettings {
  return readJSON(DRILL_SETTINGS_KEY, DEFAULT_DRILLS, (v) => {
    if (!v || typeof v !== 'object') return undefined;
    const o = v as Record<string, unknown>;
    const repeat = typeof o.repeat === 'number' && (REPEAT_STEPS as readonly number[]).includes(o.repeat) ? o.repeat : 1;
    return { autoPause: o.autoPause === true, repeat, blind: o.blind === true };
  });
}

export function writeDrillSettings(s: DrillSettings): void {
  writeJSON(DRILL_SETTINGS_KEY, s);
}

export function nextRepeat(n: number): number {
  const i = (REPEAT_STEPS as readonly number[]).indexOf(n);
  return REPEAT_STEPS[(i + 1) % REPEAT_STEPS.length]!;
}

/** What happens when a line has played to its end. */
export type LineEndAction = 'replay' | 'pause' | 'continue';

/**
 * The decision at a line's end: replay it until it has been heard `repeat` times, then pause
 * (auto-pause or dictation) or go on. `plays` counts this play.
 */
export function lineEndAction(s: DrillSettings, plays: number, dictation: boolean): LineEndAction {
  if (plays < Math.max(1, s.repeat)) return 'replay';
  return s.autoPause || dictation ? 'pause' : 'continue';
}

export type WordMark = { word: string; status: 'ok' | 'wrong' | 'missing' } | { word: string; status: 'extra' };

const tokenize = (text: string): string[] =>
  text
    .replace(/<[^>]*>/g, ' ')
    .split(/\s+/)
    .map((w) => w.trim())
    .filter((w) => /[\p{L}\p{N}]/u.test(w));

/** Letters and digits only, lower case, curly apostrophes straightened: "Don’t," = "dont". */
export const normalizeToken = (w: string): string => w.toLowerCase().replace(/[’']/g, '').replace(/[^\p{L}\p{N}]/gu, '');

/**
 * The line's words against what the learner typed, in the line's order: each line word "ok"
 * (typed), "wrong" (something else typed in its place) or "missing", and typed words with no place
 * in the line "extra". Longest common subsequence over normalised words.
 */
export function compareDictation(line: string, typed: string): WordMark[] {
  const a = tokenize(line);
  const b = tokenize(typed);
  const na = a.map(normalizeToken);
  const nb = b.map(normalizeToken);
  const L = Array.from({ length: a.length + 1 }, () => new Array<number>(b.length + 1).fill(0));
  for (let i = a.length - 1; i >= 0; i--) {
    for (let j = b.length - 1; j >= 0; j--) {
      L[i]![j] = na[i] === nb[j] ? L[i + 1]![j + 1]! + 1 : Math.max(L[i + 1]![j]!, L[i]![j + 1]!);
    }
  }
  const out: WordMark[] = [];
  let i = 0;
  let j = 0;
  // Unmatched runs between two matches pair up as "wrong"; what is left over is missing or extra.
  let pendingA: string[] = [];
  let pendingB: string[] = [];
  const flush = () => {
    const n = Math.min(pendingA.length, pendingB.length);
    for (let k = 0; k < pendingA.length; k++) out.push({ word: pendingA[k]!, status: k < n ? 'wrong' : 'missing' });
    for (let k = n; k < pendingB.length; k++) out.push({ word: pendingB[k]!, status: 'extra' });
    pendingA = [];
    pendingB = [];
  };
  while (i < a.length || j < b.length) {
    if (i < a.length && j < b.length && na[i] === nb[j]) {
      flush();
      out.push({ word: a[i]!, status: 'ok' });
      i++;
      j++;
    } else if (j < b.length && (i >= a.length || L[i]![j + 1]! >= L[i + 1]![j]!)) {
      pendingB.push(b[j]!);
      j++;
    } else {
      pendingA.push(a[i]!);
      i++;
    }
  }
  flush();
  return out;
}

/** Share of the line's words typed right, 0 to 100. */
export function dictationScore(marks: WordMark[]): number {
  const line = marks.filter((m) => m.status !== 'extra');
  if (!line.length) return 0;
  return Math.round((100 * line.filter((m) => m.status === 'ok').length) / line.length);
}
