/**
 * The long runs of each video as the native side reports them: subtitle translation ("ai.translate")
 * and transcription ("asr.transcribe"). One store per window, fed once from its event stream, so the
 * player and the library card show the same run, its progress, its queued state and how it ended.
 */
import { useSyncExternalStore } from 'react';
import type { DesktopEvent, TranscribeProgress, TranslateProgress } from '../api/types';

export interface VideoRuns {
  translate?: TranslateProgress;
  transcribe?: TranscribeProgress;
}

type Listener = () => void;

/** Stages after which the run is over; "ready" and "canceled" leave nothing to show. */
const CLEARED = new Set(['ready', 'canceled']);
export const RUN_ENDED = new Set(['ready', 'canceled', 'failed', 'incomplete']);

export class RunStore {
  private runs: Record<string, VideoRuns> = {};
  private listeners = new Set<Listener>();

  subscribe = (fn: Listener) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };
  get = (videoId: string): VideoRuns | undefined => this.runs[videoId];

  private put(videoId: string, patch: Partial<VideoRuns>, clear: keyof VideoRuns | null): void {
    const next: VideoRuns = { ...this.runs[videoId], ...patch };
    if (clear) delete next[clear];
    const all = { ...this.runs };
    if (next.translate || next.transcribe) all[videoId] = next;
    else delete all[videoId];
    this.runs = all;
    for (const l of [...this.listeners]) l();
  }

  /** Follows one desktop event; anything else is ignored. */
  apply(ev: DesktopEvent): void {
    const p = ev.payload as Record<string, unknown> | null;
    if (!p || typeof p !== 'object' || typeof p.videoId !== 'string' || typeof p.stage !== 'string') return;
    if (ev.type === 'ai.translate') {
      const run = p as unknown as TranslateProgress;
      this.put(run.videoId, CLEARED.has(run.stage) ? {} : { translate: run }, CLEARED.has(run.stage) ? 'translate' : null);
    } else if (ev.type === 'asr.transcribe') {
      const run = p as unknown as TranscribeProgress;
      this.put(run.videoId, CLEARED.has(run.stage) ? {} : { transcribe: run }, CLEARED.has(run.stage) ? 'transcribe' : null);
    }
  }

  /** Forgets how a run ended (the user dismissed it or starts it again). */
  dismiss(videoId: string, kind: keyof VideoRuns): void {
    if (this.runs[videoId]?.[kind]) this.put(videoId, {}, kind);
  }
}

export const runStore = new RunStore();
let following = false;

/** Feeds the window's store from its event stream, once. */
export function followRuns(subscribe: (h: { onDesktopEvent: (ev: DesktopEvent) => void }) => () => void): void {
  if (following) return;
  following = true;
  subscribe({ onDesktopEvent: (ev) => runStore.apply(ev) });
}

export function useVideoRuns(videoId: string, store: RunStore = runStore): VideoRuns | undefined {
  return useSyncExternalStore(store.subscribe, () => store.get(videoId), () => store.get(videoId));
}

/** "3/10" batches, or "" before the first report. */
export function batchText(run: TranslateProgress | undefined): string {
  if (!run || !(run.total > 0)) return '';
  return `${Math.min(run.done, run.total)}/${run.total}`;
}
