import { type RefObject, useCallback, useEffect, useRef, useState } from 'react';
import { type Cue, activeCueIndex } from '../../lib/subtitles';
import { type DrillSettings, SLOW_RATE, lineEndAction, nextRepeat, readDrillSettings, writeDrillSettings } from './drills';

/**
 * Listening drills over the playing video: pause at each line's end, repeat a line N times, one
 * line slower (the rate comes back after it), blind mode and dictation. A line's end is seen when
 * playback crosses it, frame by frame, so a skipped frame does not miss it; a seek is not a crossing.
 */
export function useDrills(opts: {
  videoRef: RefObject<HTMLVideoElement | null>;
  cues: Cue[];
  playing: boolean;
  loopIdx: number | null;
  rate: number;
  setRate: (r: number) => void;
  play: () => void;
  video: unknown;
}) {
  const { videoRef, playing } = opts;
  const [settings, setSettingsState] = useState<DrillSettings>(readDrillSettings);
  const [dictation, setDictation] = useState(false);
  const [revealed, setRevealed] = useState<ReadonlySet<number>>(() => new Set());
  const [answered, setAnswered] = useState<ReadonlySet<number>>(() => new Set());
  /** The line whose dictation is awaited (playback paused at its end). */
  const [dictating, setDictating] = useState<number | null>(null);
  const [slowIdx, setSlowIdx] = useState<number | null>(null);
  const plays = useRef({ idx: -1, n: 0 });
  const restoreRate = useRef<number | null>(null);
  const live = useRef({ ...opts, settings, dictation, slowIdx });
  live.current = { ...opts, settings, dictation, slowIdx };

  // Another video starts with nothing revealed or pending.
  useEffect(() => {
    setRevealed(new Set());
    setAnswered(new Set());
    setDictating(null);
    setSlowIdx(null);
    plays.current = { idx: -1, n: 0 };
    if (restoreRate.current !== null) {
      live.current.setRate(restoreRate.current);
      restoreRate.current = null;
    }
  }, [opts.video]);

  const setSettings = useCallback((change: Partial<DrillSettings>) => {
    setSettingsState((cur) => {
      const next = { ...cur, ...change };
      writeDrillSettings(next);
      return next;
    });
  }, []);

  const lineEnded = useCallback(
    (i: number) => {
      const L = live.current;
      const el = L.videoRef.current;
      const cue = L.cues[i];
      if (!el || !cue) return;
      if (L.slowIdx === i && restoreRate.current !== null) {
        L.setRate(restoreRate.current);
        restoreRate.current = null;
        setSlowIdx(null);
      }
      const n = plays.current.idx === i ? plays.current.n + 1 : 1;
      plays.current = { idx: i, n };
      if (L.settings.blind) setRevealed((s) => (s.has(i) ? s : new Set(s).add(i)));
      const action = lineEndAction(L.settings, n, L.dictation);
      if (action === 'replay') {
        el.currentTime = cue.startSec;
        return;
      }
      plays.current = { idx: -1, n: 0 };
      if (action === 'pause') {
        el.pause();
        if (L.dictation) setDictating(i);
      }
    },
    [],
  );

  useEffect(() => {
    if (!playing) return;
    let raf = 0;
    let lastT = videoRef.current?.currentTime ?? 0;
    const tick = () => {
      const L = live.current;
      const el = L.videoRef.current;
      if (el && L.loopIdx === null) {
        const t = el.currentTime;
        const i = activeCueIndex(L.cues, lastT);
        const cue = i >= 0 ? L.cues[i] : undefined;
        // The line playing a frame ago has reached its end now (a jump of over 1.5 s is a seek).
        if (cue && lastT < cue.endSec - 0.05 && t >= cue.endSec - 0.05 && t - lastT < 1.5) lineEnded(i);
        lastT = el.currentTime;
      }
      raf = requestAnimationFrame(tick);
    };
    raf = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(raf);
  }, [playing, videoRef, lineEnded]);

  /** The line at the playhead, or the one before it between lines. */
  const currentLine = useCallback(() => {
    const L = live.current;
    const t = L.videoRef.current?.currentTime ?? 0;
    const n = activeCueIndex(L.cues, t);
    if (n >= 0) return n;
    for (let i = L.cues.length - 1; i >= 0; i--) if (L.cues[i]!.startSec < t) return i;
    return -1;
  }, []);

  /** Plays the current line once at the slow rate; the rate comes back at its end. */
  const playSlower = useCallback(() => {
    const L = live.current;
    const i = currentLine();
    const el = L.videoRef.current;
    const cue = i >= 0 ? L.cues[i] : undefined;
    if (!el || !cue) return;
    if (restoreRate.current === null) restoreRate.current = L.rate;
    L.setRate(SLOW_RATE);
    el.playbackRate = SLOW_RATE;
    setSlowIdx(i);
    // The slow play is the line's last before the drill goes on.
    plays.current = { idx: i, n: Math.max(0, L.settings.repeat - 1) };
    setDictating(null);
    el.currentTime = cue.startSec;
    L.play();
  }, [currentLine]);

  /** Plays the current line again from its start (dictation's "replay"). */
  const replayLine = useCallback(() => {
    const L = live.current;
    const i = dictating ?? currentLine();
    const el = L.videoRef.current;
    const cue = i >= 0 ? L.cues[i] : undefined;
    if (!el || !cue) return;
    plays.current = { idx: i, n: Math.max(0, L.settings.repeat - 1) };
    setDictating(null);
    el.currentTime = cue.startSec;
    L.play();
  }, [currentLine, dictating]);

  const reveal = useCallback(() => {
    const i = currentLine();
    if (i >= 0) setRevealed((s) => new Set(s).add(i));
  }, [currentLine]);

  const submitDictation = useCallback((i: number) => setAnswered((s) => new Set(s).add(i)), []);

  /** Goes on after a dictation answer: playback resumes from the line's end. */
  const continueAfterDictation = useCallback(() => {
    setDictating(null);
    live.current.play();
  }, []);

  /** Whether the caption of line i is hidden by blind mode or a dictation not yet answered. */
  const hidden = useCallback(
    (i: number) => (dictation && !answered.has(i)) || (settings.blind && !revealed.has(i) && !answered.has(i)),
    [dictation, answered, settings.blind, revealed],
  );

  /** The drills' keys: P pause at line ends, N repeat count, V slower, B blind, H reveal, D dictation. */
  const onKey = useCallback(
    (key: string): boolean => {
      const s = live.current.settings;
      switch (key) {
        case 'p':
          setSettings({ autoPause: !s.autoPause });
          return true;
        case 'n':
          setSettings({ repeat: nextRepeat(s.repeat) });
          return true;
        case 'v':
          playSlower();
          return true;
        case 'b':
          setSettings({ blind: !s.blind });
          return true;
        case 'h':
          reveal();
          return true;
        case 'd':
          setDictation((d) => !d);
          setDictating(null);
          return true;
        default:
          return false;
      }
    },
    [setSettings, playSlower, reveal],
  );

  return {
    settings,
    setSettings,
    dictation,
    setDictation,
    dictating,
    slow: slowIdx !== null,
    hidden,
    playSlower,
    replayLine,
    reveal,
    submitDictation,
    continueAfterDictation,
    onKey,
  };
}

export type Drills = ReturnType<typeof useDrills>;
