import { type RefObject, useCallback, useEffect, useRef, useState } from 'react';
import { readPlayerVolume, writePlayerVolume } from '../../lib/settings';
import { type Cue, activeCueIndex, previousCueIndex } from '../../lib/subtitles';

export interface Volume {
  volume: number;
  muted: boolean;
}

/**
 * The media element's playback as state, and the ways to drive it: play and pause, seeking
 * (clamped to the duration), jumping to a cue, looping a cue, volume and mute (stored on every
 * change), the rate. Volume, mute and rate apply to each new video.
 */
export function usePlayback(opts: {
  videoRef: RefObject<HTMLVideoElement | null>;
  cues: Cue[];
  /** Changes when another video is loaded into the element. */
  video: unknown;
  /** Playback paused or ended (at its end). */
  onStopped: (atEnd: boolean) => void;
  /** Each time update while playing. */
  onTick: () => void;
}) {
  const { videoRef } = opts;
  const [playing, setPlaying] = useState(false);
  const [position, setPosition] = useState(0);
  const [duration, setDuration] = useState(0);
  const [buffered, setBuffered] = useState(0);
  const [hasData, setHasData] = useState(false);
  const [loopIdx, setLoopIdx] = useState<number | null>(null);
  const [vol, setVol] = useState<Volume>(readPlayerVolume);
  const [rate, setRate] = useState(1);
  // play() was refused (the web view's autoplay policy, most often): the big play button must show.
  const [refused, setRefused] = useState(false);
  const live = useRef({ cues: opts.cues, loopIdx, duration, onStopped: opts.onStopped, onTick: opts.onTick });
  live.current = { cues: opts.cues, loopIdx, duration, onStopped: opts.onStopped, onTick: opts.onTick };

  useEffect(() => {
    const el = videoRef.current;
    if (!el) return;
    el.volume = vol.volume;
    el.muted = vol.muted;
    el.playbackRate = rate;
  }, [vol, rate, opts.video, videoRef]);

  const play = useCallback(() => {
    const el = videoRef.current;
    if (!el) return;
    setRefused(false);
    el.play()?.catch((e: unknown) => {
      const name = e instanceof Error || e instanceof DOMException ? e.name : '';
      // A pause or a new source interrupted this call: nothing was refused.
      if (name === 'AbortError') return;
      console.warn(`lumaread: play() refused: ${name || String(e)}`);
      setRefused(true);
      setPlaying(false);
      // Some engines report "play" before refusing; leave the element in the paused state it shows.
      if (!el.paused) el.pause();
    });
  }, [videoRef]);
  const togglePlay = useCallback(() => {
    const el = videoRef.current;
    if (!el) return;
    if (el.paused) play();
    else el.pause();
  }, [play, videoRef]);

  const seekTo = useCallback(
    (time: number) => {
      const el = videoRef.current;
      if (!el) return;
      const d = Number.isFinite(el.duration) ? el.duration : live.current.duration;
      const v = Math.max(0, d > 0 ? Math.min(d, time) : time);
      el.currentTime = v;
      setPosition(v);
    },
    [videoRef],
  );

  /** Seeks to the cue's start and plays; a running loop moves to that cue. */
  const jumpToCue = useCallback(
    (i: number) => {
      const c = live.current.cues[i];
      if (!c) return;
      if (live.current.loopIdx !== null) setLoopIdx(i);
      seekTo(c.startSec);
      play();
    },
    [seekTo, play],
  );

  /** Loops the active cue, or the previous one between cues; a second call ends the loop. */
  const toggleLoop = useCallback(() => {
    if (live.current.loopIdx !== null) {
      setLoopIdx(null);
      return;
    }
    const time = videoRef.current?.currentTime ?? 0;
    const n = activeCueIndex(live.current.cues, time);
    const i = n >= 0 ? n : previousCueIndex(live.current.cues, time);
    if (i >= 0) setLoopIdx(i);
  }, [videoRef]);

  const changeVolume = useCallback((next: Volume) => {
    setVol(next);
    writePlayerVolume(next);
  }, []);
  const toggleMute = useCallback(() => {
    setVol((cur) => {
      const next = cur.muted ? { volume: cur.volume <= 0.01 ? 0.7 : cur.volume, muted: false } : { ...cur, muted: true };
      writePlayerVolume(next);
      return next;
    });
  }, []);

  /** Forgets the previous video's playback. */
  const reset = useCallback(() => {
    setLoopIdx(null);
    setPlaying(false);
    setPosition(0);
    setDuration(0);
    setBuffered(0);
    setHasData(false);
    setRefused(false);
  }, []);

  const readBuffered = () => {
    const el = videoRef.current;
    if (el?.buffered.length) setBuffered(el.buffered.end(el.buffered.length - 1));
  };

  /** Handlers for the media element. */
  const media = {
    onLoadedData: () => setHasData(true),
    onPlay: () => setPlaying(true),
    onPlaying: () => {
      setHasData(true);
      setRefused(false);
    },
    onPause: () => {
      setPlaying(false);
      live.current.onStopped(false);
    },
    onEnded: () => {
      setPlaying(false);
      live.current.onStopped(true);
    },
    onTimeUpdate: () => {
      const el = videoRef.current;
      if (!el) return;
      setPosition(el.currentTime);
      readBuffered();
      if (!el.paused) live.current.onTick();
    },
    onSeeked: () => setPosition(videoRef.current?.currentTime ?? 0),
    onProgress: readBuffered,
  };

  return {
    playing,
    setPlaying,
    position,
    setPosition,
    duration,
    setDuration,
    buffered,
    hasData,
    refused,
    loopIdx,
    setLoopIdx,
    vol,
    rate,
    setRate,
    play,
    togglePlay,
    seekTo,
    jumpToCue,
    toggleLoop,
    changeVolume,
    toggleMute,
    reset,
    media,
  };
}

export type Playback = ReturnType<typeof usePlayback>;
