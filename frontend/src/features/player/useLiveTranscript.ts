import { useEffect, useMemo, useState } from 'react';
import type { DesktopApi } from '../../api/desktopApi';
import type { TranscribeProgress } from '../../api/types';
import { runStore } from '../../lib/runs';
import { type LiveTranscript, applyPartial, applyReport, emptyLive, liveView, needsPartial } from './liveTranscript';

/**
 * The done part of the video's running transcription: asked for when the player opens (a run
 * may already be going) and again after each piece the run announces.
 */
export function useLiveTranscript(api: DesktopApi, videoId: string): LiveTranscript | null {
  const [state, setState] = useState(() => emptyLive(videoId));
  const current = state.videoId === videoId ? state : emptyLive(videoId);

  useEffect(() => {
    setState(emptyLive(videoId));
    if (!videoId || !api.nativeAvailable) return;
    let cancelled = false;
    const off = api.subscribeEvents({
      onDesktopEvent: (ev) => {
        if (ev.type !== 'asr.transcribe') return;
        const p = ev.payload as TranscribeProgress | null;
        if (p && typeof p === 'object' && typeof p.stage === 'string') setState((s) => applyReport(s, p));
      },
    });
    // Opened during a run: what is done so far, and the run's progress for the status line.
    api.getTranscriptionPartial(videoId).then(
      (p) => {
        if (cancelled || !p) return;
        const report = { ...p };
        delete report.srt;
        delete report.words;
        if (!runStore.get(videoId)?.transcribe) runStore.apply({ type: 'asr.transcribe', payload: report, timestamp: Date.now() });
        setState((s) => applyPartial(s, p));
      },
      () => undefined,
    );
    return () => {
      cancelled = true;
      off();
    };
  }, [api, videoId]);

  // A piece announced: fetch the done part again.
  const wanted = needsPartial(current) ? (current.run?.piecesDone ?? 0) : 0;
  useEffect(() => {
    if (!wanted) return;
    let cancelled = false;
    api.getTranscriptionPartial(videoId).then(
      (p) => !cancelled && setState((s) => applyPartial(s, p)),
      () => undefined,
    );
    return () => {
      cancelled = true;
    };
  }, [api, videoId, wanted]);

  return useMemo(() => liveView(current), [current]);
}
