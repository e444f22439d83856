import { useEffect } from 'react';
import type { DesktopApi } from '../../api/desktopApi';
import { useT } from '../../i18n';
import { batchText, followRuns, useVideoRuns } from '../../lib/runs';

/**
 * The player's view of the video's long run: a translation's batches or a transcription's stage,
 * "queued" while it waits for another run, and a Cancel button. Shown while the run goes on.
 */
export function RunStatus(props: { api: DesktopApi; videoId: string; busy: 'whisper' | 'import' | 'translate' | null }) {
  const t = useT();
  const { api, videoId, busy } = props;
  useEffect(() => followRuns(api.subscribeEvents), [api]);
  const runs = useVideoRuns(videoId);
  const tr = runs?.translate;
  const tx = runs?.transcribe;
  const translating = busy === 'translate' || (tr && (tr.stage === 'queued' || tr.stage === 'translating'));
  const transcribing = busy === 'whisper' || (tx && tx.stage !== 'failed');
  if (!translating && !transcribing) return null;

  let text: string;
  let percent: number | null = null;
  if (translating) {
    text = tr?.stage === 'queued' ? t('等待其他任务完成…') : t('正在翻译… {progress}', { progress: batchText(tr) }).trim();
    percent = tr && tr.stage !== 'queued' ? tr.percent : null;
  } else {
    text = tx?.stage === 'queued' ? t('等待其他任务完成…') : t('正在生成字幕…');
    percent = tx && tx.stage !== 'queued' ? tx.percent : null;
  }
  const cancel = () => void (translating ? api.cancelTranslation(videoId) : api.cancelTranscription(videoId)).catch(() => undefined);
  return (
    <div className="player-run" data-testid="player-run" role="status">
      <span className="player-run-text">{text}</span>
      <div className={'player-run-bar' + (percent === null ? ' indeterminate' : '')}>
        <div style={{ width: percent === null ? undefined : `${Math.max(2, Math.min(100, percent))}%` }} />
      </div>
      <button type="button" className="button small" data-testid="player-run-cancel" onClick={cancel}>
        {translating ? t('取消翻译') : t('取消语音识别')}
      </button>
    </div>
  );
}
