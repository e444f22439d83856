import { useCallback, useEffect, useRef, useState } from 'react';
import { useT } from '../../i18n';
import type { Cue } from '../../lib/subtitles';

type Phase = 'idle' | 'recording' | 'recorded' | 'playing-mine' | 'playing-original';

/**
 * Shadowing: record yourself saying the line (the web view's microphone), then hear yours and the
 * original back to back. The recording stops by itself a while after the line's own length.
 */
export function useShadowing(opts: { videoRef: React.RefObject<HTMLVideoElement | null>; playLine: (cue: Cue, onEnd: () => void) => void }) {
  const [phase, setPhase] = useState<Phase>('idle');
  const [cue, setCue] = useState<Cue | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [clip, setClip] = useState<string | null>(null);
  const recorder = useRef<MediaRecorder | null>(null);
  const stream = useRef<MediaStream | null>(null);
  const timer = useRef<number | null>(null);
  const audio = useRef<HTMLAudioElement | null>(null);
  const live = useRef(opts);
  live.current = opts;

  const release = () => {
    if (timer.current !== null) window.clearTimeout(timer.current);
    timer.current = null;
    stream.current?.getTracks().forEach((t) => t.stop());
    stream.current = null;
  };

  useEffect(
    () => () => {
      release();
      if (clip) URL.revokeObjectURL(clip);
    },
    [clip],
  );

  const stop = useCallback(() => {
    if (recorder.current && recorder.current.state !== 'inactive') recorder.current.stop();
  }, []);

  const record = useCallback(async (line: Cue) => {
    setError(null);
    live.current.videoRef.current?.pause();
    setCue(line);
    try {
      const s = await navigator.mediaDevices.getUserMedia({ audio: true });
      stream.current = s;
      const r = new MediaRecorder(s);
      const chunks: Blob[] = [];
      r.ondataavailable = (e) => e.data.size && chunks.push(e.data);
      r.onstop = () => {
        release();
        const blob = new Blob(chunks, { type: r.mimeType || 'audio/webm' });
        setClip((old) => {
          if (old) URL.revokeObjectURL(old);
          return URL.createObjectURL(blob);
        });
        setPhase('recorded');
      };
      recorder.current = r;
      r.start();
      setPhase('recording');
      const ms = Math.min(30000, Math.max(2000, (line.endSec - line.startSec) * 1500 + 1000));
      timer.current = window.setTimeout(() => r.state !== 'inactive' && r.stop(), ms);
    } catch {
      release();
      setPhase('idle');
      setError('无法使用麦克风。');
    }
  }, []);

  const playMine = useCallback((then?: () => void) => {
    const a = audio.current;
    if (!a || !clip) return;
    setPhase('playing-mine');
    a.onended = () => {
      setPhase('recorded');
      then?.();
    };
    a.currentTime = 0;
    void a.play().catch(() => setPhase('recorded'));
  }, [clip]);

  const playOriginal = useCallback(() => {
    if (!cue) return;
    setPhase('playing-original');
    live.current.playLine(cue, () => setPhase('recorded'));
  }, [cue]);

  const both = useCallback(() => playMine(playOriginal), [playMine, playOriginal]);

  const close = useCallback(() => {
    stop();
    release();
    setPhase('idle');
    setCue(null);
    setError(null);
  }, [stop]);

  return { phase, cue, error, clip, audio, record, stop, playMine, playOriginal, both, close, open: phase !== 'idle' || error !== null };
}

export type Shadowing = ReturnType<typeof useShadowing>;

export function ShadowingPanel({ shadowing }: { shadowing: Shadowing }) {
  const t = useT();
  const s = shadowing;
  if (!s.open) return null;
  return (
    <div className="dictation-panel shadowing-panel" data-testid="shadowing-panel" data-phase={s.phase} onClick={(e) => e.stopPropagation()}>
      <div className="explain-head">
        <strong>{t('跟读')}</strong>
        <button className="icon-button small" aria-label={t('关闭')} title={t('关闭')} onClick={s.close}>
          ×
        </button>
      </div>
      {s.cue && <p className="explain-line">{s.cue.text}</p>}
      {s.error && (
        <p className="explain-error" role="alert">
          {t(s.error)}
        </p>
      )}
      {s.phase === 'recording' && (
        <div className="dictation-actions">
          <span className="shadowing-rec">● {t('正在录音…说出这一句')}</span>
          <button className="button small primary" data-testid="shadowing-stop" onClick={s.stop}>
            {t('停止')}
          </button>
        </div>
      )}
      {s.clip && s.phase !== 'recording' && (
        <div className="dictation-actions">
          <button className="button small" data-testid="shadowing-mine" onClick={() => s.playMine()}>
            {t('听我的')}
          </button>
          <button className="button small" data-testid="shadowing-original" onClick={s.playOriginal}>
            {t('听原声')}
          </button>
          <button className="button small primary" data-testid="shadowing-both" onClick={s.both}>
            {t('先我后原声')}
          </button>
          <button className="button small" data-testid="shadowing-again" onClick={() => s.cue && void s.record(s.cue)}>
            {t('重新录音')}
          </button>
        </div>
      )}
      {s.clip && <audio ref={s.audio} src={s.clip} data-testid="shadowing-audio" preload="auto" />}
    </div>
  );
}
