import { forwardRef, useEffect, useImperativeHandle, useRef, useState } from "react";
import { bridgeUrls, desktopApi, type WordMoment as Moment } from "../../api";
import { useT } from "../../i18n";
import { useShell } from "../../shell/context";

export interface WordMomentHandle {
  play: () => void;
}

/**
 * The moment a word was saved from, out of the local video: the picture at the middle of the line
 * and its sound, played from the line's start to its end (a little padding on both sides).
 */
export const WordMoment = forwardRef<WordMomentHandle, { wordKey: string }>(function WordMoment({ wordKey }, ref) {
  const t = useT();
  const shell = useShell();
  const bridgeUrl = shell.state.runtime?.bridgeUrl ?? "";
  const [moment, setMoment] = useState<Moment | null>(null);
  const video = useRef<HTMLVideoElement>(null);
  const stopAt = useRef<number | null>(null);

  useEffect(() => {
    setMoment(null);
    if (desktopApi.mode !== "native" || !bridgeUrl) return;
    let live = true;
    desktopApi.getWordMoment(wordKey).then(
      (m) => live && setMoment(m),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [wordKey, bridgeUrl]);

  const play = () => {
    const el = video.current;
    if (!el || !moment) return;
    el.currentTime = Math.max(0, moment.startMs / 1000 - 0.25);
    stopAt.current = moment.endMs / 1000 + 0.25;
    void el.play().catch(() => {});
  };
  useImperativeHandle(ref, () => ({ play }));

  if (!moment || !bridgeUrl) return null;
  const mid = (moment.startMs + moment.endMs) / 2000;
  return (
    <div className="word-moment" data-testid="word-moment" onClick={(e) => e.stopPropagation()}>
      <video
        ref={video}
        className="word-moment-video"
        src={`${bridgeUrls.media(bridgeUrl, moment.videoId)}#t=${mid.toFixed(2)}`}
        preload="metadata"
        playsInline
        onTimeUpdate={(e) => {
          const el = e.currentTarget;
          if (stopAt.current !== null && el.currentTime >= stopAt.current) {
            el.pause();
            stopAt.current = null;
          }
        }}
      />
      <button className="button small" data-testid="play-moment" onClick={play}>
        {t("播放原声（V）")}
      </button>
    </div>
  );
});
