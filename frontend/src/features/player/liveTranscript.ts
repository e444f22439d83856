/**
 * The done part of a running transcription, as the player shows it while a long video is
 * transcribed piece by piece: the cues of the finished pieces and, beyond them, a "transcribing…"
 * line. Pure: fed with the native side's reports and the done part it hands out.
 */
import type { TranscribeProgress, TranscriptionPartial } from '../../api/types';
import { type Cue, type WordTimingCue, parseSubtitles, parseWordTimings } from '../../lib/subtitles';

export interface LiveState {
  videoId: string;
  /** The latest report of the run; null when none runs (or it ended without a track). */
  run: TranscribeProgress | null;
  /** The done part: pieces done, its cues and word timings, where it ends. */
  piecesDone: number;
  cues: Cue[];
  timings: WordTimingCue[];
  doneSec: number;
  /** The run saved its track: the done part stays until the track itself is shown. */
  finished: boolean;
}

export const emptyLive = (videoId: string): LiveState => ({ videoId, run: null, piecesDone: 0, cues: [], timings: [], doneSec: 0, finished: false });

const RUNNING = new Set(['extracting', 'transcribing', 'saving']);

/** A report of the video's run ("asr.transcribe"); reports of other videos change nothing. */
export function applyReport(state: LiveState, report: TranscribeProgress): LiveState {
  if (report.videoId !== state.videoId) return state;
  if (report.stage === 'ready') return { ...state, run: null, finished: state.cues.length > 0 };
  // A cancelled or failed run leaves no track: what it had done goes too.
  if (!RUNNING.has(report.stage)) return emptyLive(state.videoId);
  // A new run after a saved one starts from nothing.
  return { ...(state.finished ? emptyLive(state.videoId) : state), run: report };
}

/** Whether the run has announced pieces the state does not hold yet. */
export const needsPartial = (state: LiveState) => (state.run?.piecesDone ?? 0) > state.piecesDone;

/** The done part as the native side handed it out (null: no run goes on). */
export function applyPartial(state: LiveState, partial: TranscriptionPartial | null): LiveState {
  if (!partial) return state.run ? emptyLive(state.videoId) : state;
  if (partial.videoId !== state.videoId || !RUNNING.has(partial.stage)) return state;
  const { srt, words, ...report } = partial;
  // A report newer than this answer keeps its figures.
  const run = state.run && (state.run.piecesDone ?? 0) >= (report.piecesDone ?? 0) ? state.run : report;
  const done = report.piecesDone ?? 0;
  if (done <= state.piecesDone || typeof srt !== 'string') return { ...state, run };
  return { ...state, run, piecesDone: done, cues: parseSubtitles(srt), timings: parseWordTimings(words), doneSec: (report.doneMs ?? 0) / 1000, finished: false };
}

export interface LiveTranscript {
  cues: Cue[];
  timings: WordTimingCue[];
  /** Where the done part ends, in seconds. */
  doneSec: number;
  /** The run's overall percentage; null once the run saved its track. */
  percent: number | null;
}

/** What the player shows of the state; null when there is nothing to show. */
export function liveView(state: LiveState): LiveTranscript | null {
  if (state.run) return { cues: state.cues, timings: state.timings, doneSec: state.doneSec, percent: Math.floor(state.run.percent) };
  if (state.finished) return { cues: state.cues, timings: state.timings, doneSec: Infinity, percent: null };
  return null;
}
