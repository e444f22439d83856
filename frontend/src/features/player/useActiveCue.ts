import { type RefObject, useCallback, useEffect, useRef, useState } from 'react';
import { type Cue, activeCueIndex, activeWordFromSpans, activeWordFromWeights, wordSpans } from '../../lib/subtitles';
import type { PreparedCue } from './useSubtitles';

declare global {
  interface Window {
    /** When set by a measuring script, the per-frame work of the player is added up here. */
    __LUMAREAD_FRAME_STATS__?: { frames: number; totalMs: number; maxMs: number };
  }
}

/**
 * The cue and word being spoken: every frame while playing (the word from timings, else estimated
 * from its weight), and from the position while paused (the word only from timings). A looped cue
 * sends playback back to its start at its end.
 */
export function useActiveCue(opts: {
  videoRef: RefObject<HTMLVideoElement | null>;
  cues: Cue[];
  prepared: PreparedCue[];
  spans: ReturnType<typeof wordSpans>[];
  loopIdx: number | null;
  playing: boolean;
  position: number;
}) {
  const { videoRef, cues, prepared, spans, loopIdx, playing, position } = opts;
  const [cueIdx, setCueIdx] = useState(-1);
  const [wordIdx, setWordIdx] = useState(-1);
  const live = useRef({ cues, prepared, spans, loopIdx, cueIdx, wordIdx });
  live.current = { cues, prepared, spans, loopIdx, cueIdx, wordIdx };

  /** Recomputes the active cue and word at time t; `estimate` allows the weight estimate. */
  const updateActive = useCallback(
    (time: number, estimate: boolean) => {
      const L = live.current;
      const n = activeCueIndex(L.cues, time);
      let w = -1;
      if (n >= 0) {
        const p = L.prepared[n]!;
        const sp = L.spans[n]!;
        if (p.words.length > 0) {
          if (sp.length > 0) w = activeWordFromSpans(sp, time, p.words.length);
          else w = estimate ? activeWordFromWeights(L.cues[n]!, p.weights, time) : n === L.cueIdx ? L.wordIdx : -1;
        }
      }
      if (n !== L.cueIdx) setCueIdx(n);
      if (w !== L.wordIdx) setWordIdx(w);
      if (L.loopIdx !== null) {
        const c = L.cues[L.loopIdx];
        const el = videoRef.current;
        if (c && el && time >= c.endSec - 0.04) el.currentTime = c.startSec;
      }
    },
    [videoRef],
  );

  useEffect(() => {
    if (!playing) return;
    let raf = 0;
    const tick = () => {
      const el = videoRef.current;
      if (el) {
        const stats = window.__LUMAREAD_FRAME_STATS__;
        const t0 = stats ? performance.now() : 0;
        updateActive(el.currentTime, true);
        if (stats) {
          const dt = performance.now() - t0;
          stats.frames++;
          stats.totalMs += dt;
          if (dt > stats.maxMs) stats.maxMs = dt;
        }
      }
      raf = requestAnimationFrame(tick);
    };
    raf = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(raf);
  }, [playing, updateActive, videoRef]);

  useEffect(() => {
    if (!playing) updateActive(position, false);
  }, [position, playing, cues, spans, updateActive]);

  const reset = useCallback(() => {
    setCueIdx(-1);
    setWordIdx(-1);
  }, []);

  return { cueIdx, wordIdx, reset };
}
