import { useEffect } from 'react';
import type { DesktopApi } from '../../api/desktopApi';
import { type Locale, type TFunction, translateError } from '../../i18n';
import { Icon } from '../../shell/icons';
import { batchText, followRuns, runStore, useVideoRuns } from '../../lib/runs';

/**
 * A video card's translation run: its batches or "queued" with Cancel while it goes on, and how it
 * ended when it failed or left lines untranslated (the post-download hook's runs too), with Retry.
 * A running transcription gets its Cancel here; its progress stays in the card's own badge.
 */
export function RunBadge(props: { api: DesktopApi; videoId: string; t: TFunction; locale: Locale; transcribing: boolean }) {
  const { api, videoId, t } = props;
  useEffect(() => followRuns(api.subscribeEvents), [api]);
  const run = useVideoRuns(videoId)?.translate;
  const stop = (e: { stopPropagation: () => void }) => e.stopPropagation();

  if (run && (run.stage === 'queued' || run.stage === 'translating')) {
    const text = run.stage === 'queued' ? t('等待其他任务完成…') : t('正在翻译… {progress}', { progress: batchText(run) }).trim();
    return (
      <span className="badge processing run-badge" data-testid="run-badge" data-stage={run.stage} onClick={stop}>
        {text}
        <button type="button" className="run-badge-button" data-testid="run-cancel" title={t('取消翻译')} aria-label={t('取消翻译')} onClick={() => void api.cancelTranslation(videoId).catch(() => undefined)}>
          <Icon name="close" size={12} />
        </button>
      </span>
    );
  }
  if (run && (run.stage === 'failed' || run.stage === 'incomplete')) {
    const head = run.stage === 'incomplete' ? t('翻译未完成') : run.auto ? t('自动翻译失败') : t('翻译失败');
    const detail = run.error ? translateError(run.error, props.locale) : '';
    const retry = () => {
      runStore.dismiss(videoId, 'translate');
      void api.translateVideoSubtitles(videoId, run.target).catch(() => undefined);
    };
    return (
      <span className="badge run-badge failed" data-testid="run-badge" data-stage={run.stage} title={detail} onClick={stop}>
        <span className="run-badge-text">{head}</span>
        <button type="button" className="button small primary" data-testid="run-retry" onClick={retry}>
          {t('重试')}
        </button>
        <button type="button" className="run-badge-button" title={t('关闭')} aria-label={t('关闭')} onClick={() => runStore.dismiss(videoId, 'translate')}>
          <Icon name="close" size={12} />
        </button>
      </span>
    );
  }
  if (props.transcribing) {
    return (
      <button type="button" className="run-badge-button run-cancel-corner" data-testid="run-cancel-transcription" title={t('取消语音识别')} aria-label={t('取消语音识别')} onClick={(e) => (stop(e), void api.cancelTranscription(videoId).catch(() => undefined))}>
        <Icon name="close" size={12} />
      </button>
    );
  }
  return null;
}
