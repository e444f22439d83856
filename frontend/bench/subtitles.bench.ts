// Parsing and tokenising a two-hour SRT (2,000 cues). Run: npx vitest bench --run bench/subtitles.bench.ts
import { bench, describe } from 'vitest';
import { parseSubtitles, tokenize } from '../src/lib/subtitles';

const pad = (n: number, w = 2) => String(n).padStart(w, '0');
const stamp = (ms: number) => `${pad(Math.floor(ms / 3_600_000))}:${pad(Math.floor(ms / 60_000) % 60)}:${pad(Math.floor(ms / 1000) % 60)},${pad(ms % 1000, 3)}`;
const lines = [
  "I don't think we've <i>ever</i> met before, have we?",
  'Rock’n’roll was a well-known thing &amp; everyone loved it.',
  'So the question is: where do we go from here, New York or Boston?',
];
const srt = Array.from({ length: 2000 }, (_, i) => {
  const start = i * 3600;
  return `${i + 1}\n${stamp(start)} --> ${stamp(start + 3000)}\n${lines[i % 3]}\nsecond line ${i}`;
}).join('\n\n');

describe('two-hour SRT, 2,000 cues', () => {
  bench('parse', () => {
    parseSubtitles(srt);
  });
  bench('parse and tokenise every cue', () => {
    for (const c of parseSubtitles(srt)) tokenize(c.text);
  });
});
