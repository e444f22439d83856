import { useEffect, useRef, useState } from 'react';
import { onArrowKeys, useModalFocus } from '../../lib/a11y';
import { currentTranslationTarget } from '../../api/operations';
import type { ASRStatus, Playlist } from '../../api/types';
import { describeError, useLocale, useT } from '../../i18n';
import { TRANSLATION_TARGETS, type TranslationTarget } from '../../lib/languages';
import { writeTranslationPreference } from '../../lib/settings';
import { useShell } from '../../shell/context';
import {
  type DownloadPrefs,
  type DownloadTarget,
  type Quality,
  QUALITIES,
  speechModelLabel,
  chooseModel,
  enqueueInput,
  readDownloadPrefs,
  writeDownloadPrefs,
} from './logic';
import { formatDuration, isPlaylistURL } from './downloads';

const QUALITY_TEXT: Record<Quality, [label: string, note: string]> = {
  '1080p': ['1080p', '推荐'],
  '720p': ['720p', '节省空间'],
  best: ['最佳画质', '4K 等'],
  audio: ['仅音频', 'm4a'],
};

/** A provider usable for translation: enabled, with its key filled in when it needs one. */
export function DownloadDialog(props: {
  target: DownloadTarget;
  onClose: () => void;
  onStart: (target: DownloadTarget, quality: string, prefs: DownloadPrefs, force: boolean) => Promise<void>;
}) {
  const t = useT();
  const shell = useShell();
  const { api } = shell;
  const [prefs, setPrefs] = useState<DownloadPrefs>(readDownloadPrefs);
  const [target, setTarget] = useState<string>(currentTranslationTarget);
  const [asr, setAsr] = useState<ASRStatus | null>(shell.state.asr);
  // null until the native side answers: translation stays offered meanwhile.
  const [translationReady, setTranslationReady] = useState<boolean | null>(null);
  const [busy, setBusy] = useState(false);
  const dialog = useRef<HTMLDivElement>(null);
  const picked = useRef<HTMLButtonElement>(null);
  useModalFocus(dialog, picked);
  const locale = useLocale();
  // A playlist or channel link: its videos, each queued as a task of its own.
  const playlistLink = api.nativeAvailable && isPlaylistURL(props.target.url);
  const [playlist, setPlaylist] = useState<Playlist | null>(null);
  const [playlistError, setPlaylistError] = useState<string | null>(null);
  const [chosen, setChosen] = useState<Set<string>>(new Set());
  const [queueError, setQueueError] = useState<string | null>(null);
  // When the list cannot be read, the link is downloaded as one video, as before.
  const asPlaylist = playlistLink && !playlistError;

  useEffect(() => {
    if (!playlistLink) return;
    let live = true;
    api.listPlaylist(props.target.url).then(
      (p) => {
        if (!live) return;
        setPlaylist(p);
        setChosen(new Set(p.entries.map((e) => e.url)));
      },
      (e: unknown) => live && setPlaylistError(describeError(e, locale).message || null),
    );
    return () => {
      live = false;
    };
  }, [api, playlistLink, props.target.url, locale]);

  useEffect(() => {
    if (!api.nativeAvailable) return;
    let live = true;
    api.hasUsableAIProvider().then((ok) => live && setTranslationReady(ok), () => {});
    api.getASRStatus().then((s) => live && setAsr(s), () => {});
    return () => {
      live = false;
    };
  }, [api]);

  const models = asr?.models ?? [];
  const modelId = chooseModel(models, prefs.whisperModelId, asr?.activeModel ?? '');
  const model = models.find((m) => m.id === modelId);

  const update = (patch: Partial<DownloadPrefs>) => {
    const next = { ...prefs, ...patch };
    setPrefs(next);
    writeDownloadPrefs(next, target);
  };

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') props.onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [props]);

  const start = async () => {
    setBusy(true);
    try {
      const usePrefs = { ...prefs, whisperModelId: modelId, useWhisper: prefs.useWhisper && modelId !== '' };
      if (asPlaylist) {
        await startPlaylist(usePrefs);
        return;
      }
      await props.onStart(props.target, prefs.quality, usePrefs, false);
    } finally {
      setBusy(false);
    }
  };

  const startPlaylist = async (usePrefs: DownloadPrefs) => {
    const entries = (playlist?.entries ?? []).filter((e) => chosen.has(e.url));
    let failure: unknown = null;
    for (const e of entries) {
      try {
        await api.enqueueDownload(
          enqueueInput({ url: e.url, title: e.title, channel: e.channel }, prefs.quality, usePrefs, currentTranslationTarget(), false),
        );
      } catch (err) {
        failure = failure ?? err;
      }
    }
    await shell.reloadTasks();
    if (failure) setQueueError(describeError(failure, locale).message);
    else props.onClose();
  };

  const toggle = (url: string, on: boolean) =>
    setChosen((prev) => {
      const next = new Set(prev);
      if (on) next.add(url);
      else next.delete(url);
      return next;
    });

  const openSettings = (page: 'asr' | 'ai') => {
    props.onClose();
    shell.navigate(page);
  };

  const canTranslate = translationReady !== false;

  return (
    <div className="lib-modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && props.onClose()}>
      <div ref={dialog} className="lib-modal download-dialog" role="dialog" aria-modal="true" aria-labelledby="download-title" data-testid="download-dialog">
        <h2 id="download-title">{t('下载视频')}</h2>
        <p className="download-url" title={props.target.url}>
          {props.target.url}
        </p>
        {playlistLink && (
          <div className="playlist-picker" data-testid="playlist-picker">
            <strong>{playlist?.title || t('这个链接是一个播放列表')}</strong>
            {!playlist && !playlistError && <p className="muted">{t('正在读取播放列表…')}</p>}
            {playlistError && (
              <p className="settings-error" role="alert" data-testid="playlist-error">
                {playlistError}
              </p>
            )}
            {playlist && (
              <>
                <div className="playlist-actions">
                  <span className="muted">{t('选择要下载的视频')}</span>
                  <button className="button small" onClick={() => setChosen(new Set(playlist.entries.map((e) => e.url)))}>
                    {t('全选')}
                  </button>
                  <button className="button small" onClick={() => setChosen(new Set())}>
                    {t('全不选')}
                  </button>
                </div>
                <ul className="playlist-entries">
                  {playlist.entries.map((e) => (
                    <li key={e.url}>
                      <label className="option-row">
                        <input type="checkbox" data-testid="playlist-entry" checked={chosen.has(e.url)} onChange={(ev) => toggle(e.url, ev.target.checked)} />
                        <span className="ellipsis" title={e.title || e.url}>
                          {e.title || e.url}
                        </span>
                        <span className="muted">{formatDuration(e.durationSec)}</span>
                      </label>
                    </li>
                  ))}
                </ul>
                {queueError && (
                  <p className="settings-error" role="alert">
                    {queueError}
                  </p>
                )}
                {playlist.truncated && <p className="muted">{t('只显示前 {count} 个视频', { count: playlist.entries.length })}</p>}
              </>
            )}
          </div>
        )}
        <div className="quality-cards" role="radiogroup" aria-label={t('画质')} onKeyDown={(e) => onArrowKeys(e, 'radio')}>
          {QUALITIES.map((q) => (
            <button
              key={q}
              ref={prefs.quality === q ? picked : undefined}
              role="radio"
              aria-checked={prefs.quality === q}
              tabIndex={prefs.quality === q ? 0 : -1}
              className={'quality-card' + (prefs.quality === q ? ' selected' : '')}
              data-quality={q}
              onClick={() => update({ quality: q })}
            >
              <strong>{q === '1080p' || q === '720p' ? q : t(QUALITY_TEXT[q][0])}</strong>
              <span className="muted">{q === 'audio' ? 'm4a' : t(QUALITY_TEXT[q][1])}</span>
            </button>
          ))}
        </div>

        <label className="option-row">
          <input type="checkbox" checked={prefs.useBuiltInSubs} onChange={(e) => update({ useBuiltInSubs: e.target.checked })} />
          <span>
            <strong>{t('内置字幕')}</strong>
            <span className="muted">{t('视频自带英文字幕时直接使用，否则进行转写。')}</span>
          </span>
        </label>

        <label className="option-row">
          <input type="checkbox" data-testid="opt-whisper" checked={prefs.useWhisper} onChange={(e) => update({ useWhisper: e.target.checked })} />
          <span>
            <strong>{t('语音识别')}</strong>
            <span className="muted">{t('在本地离线转写英文，无需上传音频。')}</span>
          </span>
        </label>
        {prefs.useWhisper && (
          <div className="option-sub">
            {models.length === 0 ? (
              <p className="muted">
                {t('请先下载 Whisper 模型以启用本地语音识别。')}{' '}
                <button className="button small" onClick={() => openSettings('asr')}>
                  {t('设置')}
                </button>
              </p>
            ) : (
              <>
                <select className="text-field" data-testid="model-select" aria-label={t('模型')} value={modelId} onChange={(e) => update({ whisperModelId: e.target.value })}>
                  {models.map((m) => (
                    <option key={m.id} value={m.id}>
                      {speechModelLabel(m)}
                      {m.downloaded ? '' : `（${t('未下载')} · ${m.sizeLabel}）`}
                    </option>
                  ))}
                </select>
                {model && !model.downloaded && <p className="muted">{t('该模型将与视频一同下载，二者就绪后自动转写。')}</p>}
                <label className="option-row">
                  <input type="checkbox" checked={prefs.smartSegment} onChange={(e) => update({ smartSegment: e.target.checked })} />
                  <span>
                    <strong>{t('智能分句')}</strong>
                    <span className="muted">{t('在自然停顿和标点处把长句切分为简洁的 1–2 行字幕。')}</span>
                  </span>
                </label>
              </>
            )}
          </div>
        )}

        <label className="option-row">
          <input type="checkbox" checked={prefs.translateToZh} onChange={(e) => update({ translateToZh: e.target.checked })} />
          <span>
            <strong>{t('AI 翻译')}</strong>
            <span className="muted">{t('自动将英文字幕翻译为双语字幕。')}</span>
          </span>
        </label>
        {prefs.translateToZh && (
          <div className="option-sub">
            <select
              className="text-field"
              aria-label={t('翻译语言')}
              value={target}
              onChange={(e) => {
                const v = e.target.value as TranslationTarget;
                setTarget(v);
                writeTranslationPreference(v);
                writeDownloadPrefs(prefs, v);
              }}
            >
              {TRANSLATION_TARGETS.map((l) => (
                <option key={l.code} value={l.code}>
                  {l.name}
                </option>
              ))}
            </select>
            {!canTranslate && (
              <p className="muted">
                {t('请启用一个 AI 服务并填写 API Key 以翻译字幕。')}{' '}
                <button className="button small" onClick={() => openSettings('ai')}>
                  {t('设置')}
                </button>
              </p>
            )}
          </div>
        )}

        {shell.state.toolchain && !shell.state.toolchain.ready && <p className="muted">{t('开始前将自动安装所需的下载工具。')}</p>}

        <div className="lib-modal-actions">
          <button className="button" onClick={props.onClose}>
            {t('取消')}
          </button>
          <button
            className="button primary"
            data-testid="download-start"
            disabled={busy || (asPlaylist && chosen.size === 0)}
            onClick={() => void start()}
          >
            {busy ? t('正在添加…') : asPlaylist ? t('下载 {count} 个视频', { count: chosen.size }) : t('下载')}
          </button>
        </div>
      </div>
    </div>
  );
}
