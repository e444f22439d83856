import { useCallback, useEffect, useRef, useState } from 'react';
import type { DesktopApi } from '../../api/desktopApi';
import { currentTranslationTarget } from '../../api/operations';
import { translateError, useLocale, useT } from '../../i18n';
import { isPlainObject, readJSON, writeJSON } from '../../lib/storage';
import type { Cue } from '../../lib/subtitles';

const STORE_KEY = 'lumaread.desktop.lineExplanations.v1';
const KEEP = 200;
export const EXPLAIN_PROGRESS_EVENT = 'ai.explain.progress';

type Kept = Record<string, { text: string; at: number }>;
const readKept = (): Kept => readJSON<Kept>(STORE_KEY, {}, (v) => (isPlainObject(v) ? (v as Kept) : undefined));

/** The key an explanation is kept under: the video, the line's time and text, the language. */
export function explanationKey(videoId: string, cue: Cue, language: string): string {
  return `${videoId}|${cue.startSec.toFixed(2)}|${language}|${cue.text}`;
}

export function keptExplanation(key: string): string | null {
  const t = readKept()[key]?.text;
  return typeof t === 'string' ? t : null;
}

/** Keeps an explanation, dropping the oldest beyond the last KEEP. */
export function keepExplanation(key: string, text: string, now = Date.now()): void {
  const kept: Kept = { ...readKept(), [key]: { text, at: now } };
  const keys = Object.keys(kept).sort((a, b) => (kept[b]?.at ?? 0) - (kept[a]?.at ?? 0));
  for (const k of keys.slice(KEEP)) delete kept[k];
  writeJSON(STORE_KEY, kept);
}

interface State {
  key: string;
  line: string;
  text: string;
  streaming: boolean;
  error: string | null;
}

/** "Explain this line": streams the explanation of the current line and keeps it per line. */
export function useExplain(api: DesktopApi, videoId: string) {
  const locale = useLocale();
  const [state, setState] = useState<State | null>(null);
  const pending = useRef<string | null>(null);

  useEffect(
    () =>
      api.subscribeEvents({
        onDesktopEvent: (e) => {
          if (e.type !== EXPLAIN_PROGRESS_EVENT) return;
          const p = e.payload as { requestId?: string; text?: string };
          if (!p || p.requestId !== pending.current || typeof p.text !== 'string') return;
          const text = p.text;
          setState((s) => (s && s.streaming ? { ...s, text } : s));
        },
      }),
    [api],
  );

  const explain = useCallback(
    async (cues: Cue[], i: number, word: string | undefined, fresh = false) => {
      const cue = cues[i];
      if (!cue) return;
      const language = currentTranslationTarget();
      const key = explanationKey(videoId, cue, language);
      const kept = fresh ? null : keptExplanation(key);
      if (kept) {
        setState({ key, line: cue.text, text: kept, streaming: false, error: null });
        return;
      }
      const requestId = `${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 8)}`;
      pending.current = requestId;
      setState({ key, line: cue.text, text: '', streaming: true, error: null });
      try {
        const r = await api.explainLine(requestId, {
          line: cue.text,
          before: cues.slice(Math.max(0, i - 2), i).map((c) => c.text),
          after: cues.slice(i + 1, i + 3).map((c) => c.text),
          word,
          language,
        });
        if (pending.current !== requestId) return;
        keepExplanation(key, r.text);
        setState({ key, line: cue.text, text: r.text, streaming: false, error: null });
      } catch (e) {
        if (pending.current !== requestId) return;
        setState((s) => ({ key, line: cue.text, text: s?.text ?? '', streaming: false, error: translateError(e, locale) }));
      } finally {
        if (pending.current === requestId) pending.current = null;
      }
    },
    [api, videoId, locale],
  );

  const close = useCallback(() => {
    pending.current = null;
    setState(null);
  }, []);

  return { state, explain, close };
}

export type Explain = ReturnType<typeof useExplain>;

export function ExplainPanel({ explain, onAgain }: { explain: Explain; onAgain: () => void }) {
  const t = useT();
  const s = explain.state;
  if (!s) return null;
  return (
    <div className="explain-panel" role="region" aria-label={t('解释这一句')} data-testid="explain-panel" onClick={(e) => e.stopPropagation()}>
      <div className="explain-head">
        <strong>{t('解释这一句')}</strong>
        <button className="icon-button small" aria-label={t('关闭')} title={t('关闭')} onClick={explain.close}>
          ×
        </button>
      </div>
      <p className="explain-line">{s.line}</p>
      {s.text && (
        <div className="explain-text" data-testid="explain-text" aria-live="polite">
          {s.text}
        </div>
      )}
      {s.streaming && !s.text && <p className="muted">{t('正在解释…')}</p>}
      {s.error && (
        <p className="explain-error" role="alert" data-testid="explain-error">
          {s.error}
        </p>
      )}
      {!s.streaming && (
        <div className="dictation-actions">
          <button className="button small" data-testid="explain-again" onClick={onAgain}>
            {t('重新解释')}
          </button>
        </div>
      )}
    </div>
  );
}
