import { describe, expect, it } from 'vitest';
import type { TranscribeProgress } from '../../api/types';
import { applyPartial, applyReport, emptyLive, liveView, needsPartial } from './liveTranscript';

const ID = 'vid_0123456789ab';
const srt = (n: number) =>
  Array.from({ length: n }, (_, i) => `${i + 1}\n00:00:0${i},000 --> 00:00:0${i},900\nline ${i + 1}\n`).join('\n');
const report = (over: Partial<TranscribeProgress> = {}): TranscribeProgress => ({ videoId: ID, stage: 'transcribing', percent: 20, ...over });
const partial = (piecesDone: number, cues: number, doneMs: number) => ({ ...report({ piecesDone, doneMs }), srt: srt(cues), words: [] });

describe('the done part of a running transcription', () => {
  it('shows a line before the first piece, then each piece as it is fetched', () => {
    let s = applyReport(emptyLive(ID), report({ percent: 17.6 }));
    expect(liveView(s)).toEqual({ cues: [], timings: [], doneSec: 0, percent: 17 });
    s = applyReport(s, report({ percent: 40, piecesDone: 1, doneMs: 3000 }));
    expect(needsPartial(s)).toBe(true);
    s = applyPartial(s, partial(1, 2, 3000));
    expect(needsPartial(s)).toBe(false);
    expect(liveView(s)?.cues.map((c) => c.text)).toEqual(['line 1', 'line 2']);
    expect(liveView(s)?.doneSec).toBe(3);
    // An answer older than what is shown changes nothing; a newer report keeps its figures.
    s = applyReport(s, report({ percent: 70, piecesDone: 2, doneMs: 6000 }));
    s = applyPartial(s, partial(1, 1, 3000));
    expect(liveView(s)).toMatchObject({ doneSec: 3, percent: 70 });
    expect(liveView(s)?.cues).toHaveLength(2);
    s = applyPartial(s, partial(2, 5, 6000));
    expect(liveView(s)).toMatchObject({ doneSec: 6, percent: 70 });
    expect(liveView(s)?.cues).toHaveLength(5);
    // Another video's report is not this run's.
    expect(applyReport(s, { ...report({ stage: 'canceled' }), videoId: 'vid_other000000' })).toBe(s);
  });

  it.each(['canceled', 'failed', 'queued'])('drops everything when the run is %s', (stage) => {
    const s = applyPartial(applyReport(emptyLive(ID), report({ piecesDone: 1 })), partial(1, 2, 3000));
    expect(liveView(applyReport(s, report({ stage, percent: 0 })))).toBeNull();
  });

  it('keeps the done part once the track is saved, until a new run starts', () => {
    let s = applyPartial(applyReport(emptyLive(ID), report({ piecesDone: 1 })), partial(1, 2, 3000));
    s = applyReport(s, report({ stage: 'ready', percent: 100 }));
    expect(liveView(s)).toMatchObject({ doneSec: Infinity, percent: null });
    expect(liveView(s)?.cues).toHaveLength(2);
    s = applyReport(s, report({ stage: 'extracting', percent: 15 }));
    expect(liveView(s)).toEqual({ cues: [], timings: [], doneSec: 0, percent: 15 });
    // Opened when nothing runs.
    expect(liveView(applyPartial(emptyLive(ID), null))).toBeNull();
  });
});
