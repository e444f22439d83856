import { type RefObject, useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';

const CONTROLS_HIDE_MS = 2600;

/**
 * The control bar hides 2.6 s after the last pointer move while playing, unless something holds it
 * (a seek drag, the lookup, a menu, the pointer on the bar). Moves along the picture's edges do
 * not count (they are the way to the window's resize handles).
 */
export function useControlsAutoHide(opts: {
  stageRef: RefObject<HTMLDivElement | null>;
  videoRef: RefObject<HTMLVideoElement | null>;
  playing: boolean;
  fullscreen: boolean;
  held: boolean;
}) {
  const { stageRef, videoRef, playing, fullscreen, held } = opts;
  const [visible, setVisible] = useState(true);
  const timer = useRef<number | undefined>(undefined);
  const pointerOverControls = useRef(false);

  const poke = useCallback(
    (e?: { clientX: number; clientY: number }) => {
      const stage = stageRef.current;
      if (e && stage && !fullscreen) {
        const r = stage.getBoundingClientRect();
        const nearEdge = e.clientX - r.left < 14 || r.right - e.clientX < 14 || r.bottom - e.clientY < 14;
        if (nearEdge) return;
      }
      setVisible(true);
      window.clearTimeout(timer.current);
      timer.current = window.setTimeout(() => {
        const el = videoRef.current;
        if (el && !el.paused && !held && !pointerOverControls.current) setVisible(false);
      }, CONTROLS_HIDE_MS);
    },
    [fullscreen, held, stageRef, videoRef],
  );
  useEffect(() => {
    if (!playing) setVisible(true);
    else poke();
  }, [playing]); // eslint-disable-line react-hooks/exhaustive-deps

  return { shown: visible || !playing, poke, hide: () => setVisible(false), show: () => setVisible(true), pointerOverControls };
}

/** The picture's size inside the stage (letterboxed by its ratio), for caption scaling. */
export function usePictureFrame(stageRef: RefObject<HTMLDivElement | null>, videoRef: RefObject<HTMLVideoElement | null>, key: unknown) {
  const [frame, setFrame] = useState({ width: 0, height: 0 });
  useLayoutEffect(() => {
    const stage = stageRef.current;
    if (!stage || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(() => {
      const el = videoRef.current;
      const r = stage.getBoundingClientRect();
      let w = r.width;
      let h = r.height;
      if (el && el.videoWidth && el.videoHeight) {
        const ratio = el.videoWidth / el.videoHeight;
        if (w / h > ratio) w = h * ratio;
        else h = w / ratio;
      }
      setFrame({ width: Math.round(w), height: Math.round(h) });
    });
    ro.observe(stage);
    return () => ro.disconnect();
  }, [key, stageRef, videoRef]);
  return frame;
}
