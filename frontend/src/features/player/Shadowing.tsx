import { useCallback, useEffect, useRef, useState } from 'react';
import type { DesktopApi } from '../../api/desktopApi';
import { translateError, useLocale, useT } from '../../i18n';
import type { Cue } from '../../lib/subtitles';
import { Marks } from './Drills';
import { type WordMark, compareDictation, dictationScore } from './drills';

type Phase = 'idle' | 'recording' | 'recorded' | 'playing-mine' | 'playing-original';

/** The offline score of one recording: what the speech model heard against the line. */
export type ShadowScore =
  | { state: 'scoring'; requestId: string }
  | { state: 'scored'; heard: string; marks: WordMark[]; percent: number }
  | { state: 'failed'; error: unknown };

/** The recording as a data: URL, the form the native side takes. */
function blobToDataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(String(r.result));
    r.onerror = () => reject(r.error ?? new Error('read failed'));
    r.readAsDataURL(blob);
  });
}

/** The speech model's words against the line's, scored as dictation is. */
export function scoreHeard(line: string, heard: string): { marks: WordMark[]; percent: number } {
  const marks = compareDictation(line, heard);
  return { marks, percent: dictationScore(marks) };
}

/**
 * Shadowing: record yourself saying the line (the web view's microphone), then hear yours and the
 * original back to back. The recording stops by itself a while after the line's own length.
 */
export function useShadowing(opts: {
  videoRef: React.RefObject<HTMLVideoElement | null>;
  playLine: (cue: Cue, onEnd: () => void) => void;
  /** The native side, for the offline score; without it there is none. */
  api?: DesktopApi;
}) {
  const [phase, setPhase] = useState<Phase>('idle');
  const [score, setScore] = useState<ShadowScore | null>(null);
  const recording = useRef<Blob | null>(null);
  const scoreRun = useRef(0);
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

  const running = useRef<string | null>(null);
  const cancelScore = useCallback(() => {
    scoreRun.current++;
    if (running.current) void live.current.api?.cancelRecordingTranscription(running.current).catch(() => undefined);
    running.current = null;
    setScore(null);
  }, []);

  const record = useCallback(async (line: Cue) => {
    setError(null);
    cancelScore();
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
        recording.current = blob;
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

  // Offline: the active speech model transcribes the recording; a newer recording or a close drops the answer.
  const scoreIt = useCallback(async () => {
    const api = live.current.api;
    const blob = recording.current;
    if (!api || !blob || !cue) return;
    const run = ++scoreRun.current;
    const requestId = `shadow-${Date.now()}-${run}`;
    running.current = requestId;
    setScore({ state: 'scoring', requestId });
    try {
      const { text } = await api.transcribeRecording(requestId, await blobToDataUrl(blob));
      if (run === scoreRun.current) setScore({ state: 'scored', heard: text, ...scoreHeard(cue.text, text) });
    } catch (error) {
      if (run === scoreRun.current) setScore({ state: 'failed', error });
    } finally {
      if (running.current === requestId) running.current = null;
    }
  }, [cue]);

  const close = useCallback(() => {
    cancelScore();
    stop();
    release();
    setPhase('idle');
    setCue(null);
    setError(null);
  }, [stop, cancelScore]);

  return {
    phase,
    cue,
    error,
    clip,
    audio,
    record,
    stop,
    playMine,
    playOriginal,
    both,
    close,
    score,
    canScore: !!opts.api?.nativeAvailable,
    scoreIt,
    cancelScore,
    open: phase !== 'idle' || error !== null,
  };
}

export type Shadowing = ReturnType<typeof useShadowing>;

export function ShadowingPanel({ shadowing }: { shadowing: Shadowing }) {
  const t = useT();
  const locale = useLocale();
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
          {s.canScore && s.score?.state !== 'scoring' && (
            <button className="button small" data-testid="shadowing-score" title={t('用已安装的语音识别模型离线识别你的录音，并与这一句逐词比较')} onClick={() => void s.scoreIt()}>
              {t('评分')}
            </button>
          )}
        </div>
      )}
      {s.score?.state === 'scoring' && (
        <div className="dictation-actions" data-testid="shadowing-scoring">
          <span>{t('正在识别你的录音…')}</span>
          <button className="button small" data-testid="shadowing-score-cancel" onClick={s.cancelScore}>
            {t('取消')}
          </button>
        </div>
      )}
      {s.score?.state === 'scored' && (
        <div data-testid="shadowing-result">
          <p className="dictation-score" data-testid="shadowing-percent">
            {t('答对 {count}%', { count: s.score.percent })}
          </p>
          <Marks marks={s.score.marks} testId="shadowing-marks" />
          <p className="muted" lang="en" data-testid="shadowing-heard">
            {t('识别结果：{text}', { text: s.score.heard || '—' })}
          </p>
        </div>
      )}
      {s.score?.state === 'failed' && (
        <p className="explain-error" role="alert" data-testid="shadowing-score-error">
          {translateError(s.score.error, locale)}
        </p>
      )}
      {s.clip && <audio ref={s.audio} src={s.clip} data-testid="shadowing-audio" preload="auto" />}
    </div>
  );
}
