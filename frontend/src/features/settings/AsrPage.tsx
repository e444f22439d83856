import { type ReactNode, useEffect, useMemo, useRef, useState } from 'react';
import type { ASRStatus, ModelDownloadProgress } from '../../api/types';
import { useLocale, useT } from '../../i18n';
import { useShell } from '../../shell/context';
import { PageFrame } from '../../shell/PageFrame';
import { onArrowKeys, useEscape, useModalFocus } from '../../lib/a11y';
import { type ModelRowView, asrErrorText, barWidth, modelRows } from './asr';
import { Switch } from './parts';
import './general.css';
import './asr.css';

const MIRRORS = [
  { id: 'huggingface', label: 'Hugging Face' },
  { id: 'hf-mirror', label: 'hf-mirror' },
] as const;

function Dots({ score, label }: { score: number; label: string }) {
  return (
    <span className="asr-score" role="img" aria-label={`${label} ${score}/5`}>
      <span className="asr-score-label">{label}</span>
      {[1, 2, 3, 4, 5].map((i) => (
        <span key={i} className={'asr-dot' + (i <= score ? ' on' : '')} />
      ))}
    </span>
  );
}

export function AsrPage() {
  const t = useT();
  const locale = useLocale();
  const { api, state, dispatch } = useShell();
  const status = state.asr;
  const [pending, setPending] = useState<ReadonlySet<string>>(new Set());
  const [error, setError] = useState<string | null>(null);
  const [confirm, setConfirm] = useState<ModelRowView | null>(null);
  // The model the user last asked to use; a finished download is selected only if it still is.
  const wanted = useRef<string | null>(null);
  // Progress events that were current when this page's own download call ended no longer apply.
  const settled = useRef(new Map<string, ModelDownloadProgress>());

  const stateRef = useRef(state);
  stateRef.current = state;

  const apply = (next: ASRStatus) => dispatch({ type: 'asr', asr: next });
  const fail = (e: unknown) => {
    const text = asrErrorText(e, t, locale);
    if (text) setError(text);
  };

  useEffect(() => {
    api.getASRStatus().then(apply, fail);
  }, [api]);

  // A download finished elsewhere (after an import, say): fetch the status with its new file.
  const doneKey = Object.values(state.modelProgress)
    .filter((p) => p.done)
    .map((p) => p.modelId)
    .sort()
    .join(',');
  useEffect(() => {
    if (doneKey) api.getASRStatus().then(apply, () => undefined);
  }, [doneKey]);

  const rows = useMemo(
    () => modelRows(status, state.modelProgress, pending, (evt) => settled.current.get(evt.modelId) !== evt),
    [status, state.modelProgress, pending],
  );

  const setBusy = (id: string, busy: boolean) =>
    setPending((cur) => {
      const next = new Set(cur);
      if (busy) next.add(id);
      else next.delete(id);
      return next;
    });

  const download = async (id: string, selectAfter: boolean) => {
    setError(null);
    setBusy(id, true);
    let result: ASRStatus | null = null;
    try {
      result = await api.downloadASRModel(id);
    } catch (e) {
      fail(e);
    } finally {
      const evt = stateRef.current.modelProgress[id];
      if (evt) settled.current.set(id, evt);
      setBusy(id, false);
    }
    if (!result) return;
    apply(result);
    if (selectAfter && wanted.current === id) {
      try {
        apply(await api.setActiveASRModel(id));
      } catch {
        // keep the status the download returned
      }
    }
  };
  const cancel = async (id: string) => {
    try {
      await api.cancelASRModelDownload(id);
    } catch (e) {
      fail(e);
    }
  };

  const remove = async (id: string) => {
    setError(null);
    try {
      apply(await api.deleteASRModel(id));
    } catch (e) {
      fail(e);
      api.getASRStatus().then(apply, () => undefined);
    }
  };

  const choose = async (row: ModelRowView) => {
    if (row.downloading) return;
    wanted.current = row.id;
    if (!row.downloaded) {
      setConfirm(row);
      return;
    }
    setError(null);
    try {
      apply(await api.setActiveASRModel(row.id));
    } catch (e) {
      fail(e);
    }
  };

  const setMirror = async (id: 'huggingface' | 'hf-mirror') => {
    setError(null);
    try {
      apply(await api.setASRMirror(id));
    } catch (e) {
      fail(e);
    }
  };

  const setVad = async (on: boolean) => {
    setError(null);
    try {
      apply(await api.setASRVadEnabled(on));
    } catch (e) {
      fail(e);
    }
  };
  const setThreads = async (n: number) => {
    setError(null);
    try {
      apply(await api.setASRThreads(n));
    } catch (e) {
      fail(e);
    }
  };

  const mirror = status?.mirror === 'hf-mirror' ? 'hf-mirror' : 'huggingface';
  const threadsMax = Math.max(1, status?.threadsMax ?? 1);
  const autoThreads = Math.max(1, status?.threadsAuto ?? threadsMax - 1);

  return (
    <PageFrame title={t('语音识别')} testId="page-asr">
      <div className="settings-page">
        <section className="settings-section" data-testid="asr-models">
          <div className="settings-section-head">
            <h3>
              {t('Whisper 模型')}
              {status && !status.engineAvailable && (
                <span className="asr-pill" data-testid="asr-engine-missing">
                  {t('未找到 whisper-cli')}
                </span>
              )}
            </h3>
          </div>
          <div className="settings-card" role="radiogroup" aria-label={t('Whisper 模型')} onKeyDown={(e) => onArrowKeys(e, 'radio', { choose: false })}>
            {rows.map((row) => (
              <div key={row.id} className={'asr-model' + (row.active ? ' active' : '')} data-testid={`asr-model-${row.id}`} onClick={() => void choose(row)}>
                <button
                  type="button"
                  role="radio"
                  aria-checked={row.active}
                  aria-label={row.name}
                  tabIndex={row.active || (!rows.some((r) => r.active) && row === rows[0]) ? 0 : -1}
                  className={'asr-radio' + (row.active ? ' on' : '')}
                  onClick={(e) => {
                    e.stopPropagation();
                    void choose(row);
                  }}
                />
                <div className="asr-model-text">
                  <span className="settings-row-label">
                    {row.name}
                    {row.recommended && <span className="asr-recommended">{t('推荐')}</span>}
                    {row.englishOnly && (
                      <span className="asr-recommended" data-testid={`asr-english-${row.id}`}>
                        {t('仅英语，英语识别更准确')}
                      </span>
                    )}
                  </span>
                  {row.description && <span className="settings-row-hint">{t(row.description)}</span>}
                  <span className="asr-model-meta">
                    <Dots score={row.speedScore} label={t('速度')} />
                    <Dots score={row.accuracyScore} label={t('准确度')} />
                    <span className="asr-size">{row.sizeLabel}</span>
                  </span>
                  {row.downloading && (
                    <span className="asr-progress" data-testid={`asr-progress-${row.id}`}>
                      <span className="progress-track">
                        <span className="progress-fill" style={{ width: `${barWidth(row.percent)}%` }} />
                      </span>
                      <span className="asr-percent">{Math.floor(row.percent)}%</span>
                    </span>
                  )}
                </div>
                <div className="settings-row-control" onClick={(e) => e.stopPropagation()}>
                  {row.downloading ? (
                    <button type="button" className="button small" data-testid={`asr-cancel-${row.id}`} onClick={() => void cancel(row.id)}>
                      {t('取消')}
                    </button>
                  ) : row.downloaded ? (
                    <button type="button" className="button small" data-testid={`asr-delete-${row.id}`} onClick={() => void remove(row.id)}>
                      {t('删除')}
                    </button>
                  ) : (
                    <button type="button" className="button small" data-testid={`asr-download-${row.id}`} onClick={() => void download(row.id, false)}>
                      {t('下载')}
                    </button>
                  )}
                </div>
              </div>
            ))}
          </div>
          {error && (
            <p className="settings-error" role="alert" data-testid="asr-error">
              {error}
            </p>
          )}
        </section>

        {status && (
          <section className="settings-section" data-testid="asr-run-settings">
            <div className="settings-card">
              <div className="settings-row">
                <div className="settings-row-text">
                  <span className="settings-row-label">{t('语音活动检测')}</span>
                  <span className="settings-row-hint">{t('跳过静音和音乐，无人说话处不生成字幕。')}</span>
                </div>
                <div className="settings-row-control">
                  <Switch checked={status.vad?.enabled !== false} label={t('语音活动检测')} testId="asr-vad" onChange={(v) => void setVad(v)} />
                </div>
              </div>
              <div className="settings-row">
                <div className="settings-row-text">
                  <span className="settings-row-label">{t('识别线程数')}</span>
                  <span className="settings-row-hint">{t('默认使用空闲的处理器，留一个给界面。')}</span>
                </div>
                <div className="settings-row-control">
                  <select
                    aria-label={t('识别线程数')}
                    data-testid="asr-threads"
                    value={status.threadsSetting ?? 0}
                    onChange={(e) => void setThreads(Number(e.target.value))}
                  >
                    <option value={0}>{t('自动（{count}）', { count: autoThreads })}</option>
                    {Array.from({ length: threadsMax }, (_, i) => i + 1).map((n) => (
                      <option key={n} value={n}>
                        {n}
                      </option>
                    ))}
                  </select>
                </div>
              </div>
            </div>
          </section>
        )}

        <section className="settings-section" data-testid="asr-download-settings">
          <div className="settings-section-head">
            <h3>{t('下载设置')}</h3>
          </div>
          <div className="settings-card">
            <div className="settings-row">
              <div className="settings-row-text">
                <span className="settings-row-label">{t('模型下载源')}</span>
                <span className="settings-row-hint">{t('下载较慢时可切换到 hf-mirror。')}</span>
              </div>
              <div className="settings-row-control">
                <div className="segmented" role="radiogroup" aria-label={t('模型下载源')} onKeyDown={(e) => onArrowKeys(e, 'radio')}>
                  {MIRRORS.map((m) => (
                    <button key={m.id} type="button" role="radio" aria-checked={mirror === m.id} tabIndex={mirror === m.id ? 0 : -1} className={mirror === m.id ? 'on' : ''} data-testid={`asr-mirror-${m.id}`} onClick={() => void setMirror(m.id)}>
                      {m.label}
                    </button>
                  ))}
                </div>
              </div>
            </div>
          </div>
          <p className="settings-footnote">{t('离线生成带时间轴的字幕。模型越大越准确，但速度更慢、占用磁盘更多。')}</p>
        </section>
      </div>

      {confirm && (
        <div className="asr-modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && setConfirm(null)}>
          <ModalFocus className="asr-modal" onClose={() => setConfirm(null)} label={t('下载 {name}', { name: confirm.name })} testId="asr-confirm">
            <h2>{t('下载 {name}', { name: confirm.name })}</h2>
            <p className="muted">{t('该模型尚未下载（约 {size}）。下载完成后将自动选用。', { size: confirm.sizeLabel })}</p>
            <div className="asr-modal-actions">
              <button type="button" className="button" onClick={() => setConfirm(null)}>
                {t('取消')}
              </button>
              <button
                type="button"
                className="button primary"
                data-testid="asr-confirm-download"
                onClick={() => {
                  const id = confirm.id;
                  setConfirm(null);
                  void download(id, true);
                }}
              >
                {t('立即下载')}
              </button>
            </div>
          </ModalFocus>
        </div>
      )}
    </PageFrame>
  );
}

/** The confirmation's box: a modal dialog that holds focus while it is open. */
function ModalFocus(props: { className: string; label: string; testId: string; onClose: () => void; children: ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  useModalFocus(ref);
  useEscape(props.onClose);
  return (
    <div ref={ref} className={props.className} role="dialog" aria-modal="true" aria-label={props.label} data-testid={props.testId}>
      {props.children}
    </div>
  );
}

export default AsrPage;
