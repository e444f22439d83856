import { useEffect, useRef, useState } from 'react';
import type { DesktopApi } from '../../api/desktopApi';
import type { GlossaryEntry, TranslationSettings } from '../../api/types';
import { useT } from '../../i18n';

export const TIMEOUT_MIN = 10;
export const TIMEOUT_MAX = 900;
const SAVE_DELAY_MS = 400;

/** A time-out typed by the user, within what the native side accepts. */
export function clampTimeout(n: number): number {
  if (!Number.isFinite(n)) return 180;
  return Math.min(TIMEOUT_MAX, Math.max(TIMEOUT_MIN, Math.round(n)));
}

/** Rows the native side keeps: a term, its translation trimmed; empty terms go. */
export function cleanGlossary(rows: GlossaryEntry[]): GlossaryEntry[] {
  return rows.map((r) => ({ term: r.term.trim(), translation: r.translation.trim() })).filter((r) => r.term !== '');
}

/**
 * The translation settings beside the providers: how long one exchange with a local or custom
 * endpoint may take, and the glossary sent with every request. Edits are saved shortly after typing.
 */
export function TranslationSettingsPanel(props: { api: DesktopApi; onError: (e: unknown) => void }) {
  const t = useT();
  const { api } = props;
  const [settings, setSettings] = useState<TranslationSettings | null>(null);
  const [timeoutText, setTimeoutText] = useState('');
  const timer = useRef<number | undefined>(undefined);

  useEffect(() => {
    let live = true;
    api.getTranslationSettings().then(
      (s) => {
        if (!live) return;
        setSettings({ localTimeoutSec: s.localTimeoutSec, glossary: s.glossary ?? [] });
        setTimeoutText(String(s.localTimeoutSec));
      },
      (e) => live && props.onError(e),
    );
    return () => {
      live = false;
      window.clearTimeout(timer.current);
    };
  }, [api]); // eslint-disable-line react-hooks/exhaustive-deps

  if (!settings) return null;

  const save = (next: TranslationSettings) => {
    setSettings(next);
    window.clearTimeout(timer.current);
    timer.current = window.setTimeout(() => {
      void api
        .saveTranslationSettings({ localTimeoutSec: clampTimeout(next.localTimeoutSec), glossary: cleanGlossary(next.glossary) })
        .catch(props.onError);
    }, SAVE_DELAY_MS);
  };
  const rows = settings.glossary;
  const editRow = (i: number, patch: Partial<GlossaryEntry>) => save({ ...settings, glossary: rows.map((r, j) => (j === i ? { ...r, ...patch } : r)) });

  return (
    <section className="ai-translation-settings" data-testid="ai-translation-settings">
      <h3>{t('翻译设置')}</h3>
      <div className="ai-field">
        <label htmlFor="ai-local-timeout">{t('本地与自定义服务的等待时间')}</label>
        <div className="ai-field-line">
          <input
            id="ai-local-timeout"
            className="text-field"
            data-testid="ai-local-timeout"
            type="number"
            min={TIMEOUT_MIN}
            max={TIMEOUT_MAX}
            value={timeoutText}
            onChange={(e) => {
              setTimeoutText(e.target.value);
              const n = Number(e.target.value);
              if (e.target.value !== '' && Number.isFinite(n)) save({ ...settings, localTimeoutSec: clampTimeout(n) });
            }}
            onBlur={() => setTimeoutText(String(clampTimeout(Number(timeoutText))))}
          />
          <span>{t('秒')}</span>
        </div>
        <span className="settings-row-hint">{t('本地模型较慢时可调大：每次请求最多等待这么多秒。')}</span>
      </div>
      <div className="ai-field">
        <label>{t('术语表')}</label>
        <span className="settings-row-hint">{t('人名和术语按这里的译法翻译，每次翻译请求都会带上。')}</span>
        {rows.map((r, i) => (
          <div className="ai-field-line" key={i} data-testid="ai-glossary-row">
            <input className="text-field" aria-label={t('原文')} placeholder={t('原文')} spellCheck={false} value={r.term} onChange={(e) => editRow(i, { term: e.target.value })} />
            <input className="text-field" aria-label={t('译文')} placeholder={t('译文')} value={r.translation} onChange={(e) => editRow(i, { translation: e.target.value })} />
            <button type="button" className="button small" onClick={() => save({ ...settings, glossary: rows.filter((_, j) => j !== i) })}>
              {t('移除')}
            </button>
          </div>
        ))}
        <div>
          <button type="button" className="button small" data-testid="ai-glossary-add" onClick={() => save({ ...settings, glossary: [...rows, { term: '', translation: '' }] })}>
            {t('添加术语')}
          </button>
        </div>
      </div>
    </section>
  );
}
