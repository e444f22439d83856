import { memo } from 'react';
import type { DownloadTask } from '../../api/types';
import { type Locale, type TFunction, describeError } from '../../i18n';
import { Icon } from '../../shell/icons';
import { ACTIVE, STATUS_KEYS, clampPercent, shortenError, showsPercent, taskThumbnail } from './logic';

/** A download or import in the task grid: its progress, its status and what can be done with it. */
export const TaskCard = memo(function TaskCard(props: {
  task: DownloadTask;
  t: TFunction;
  locale: Locale;
  onCancel: () => void;
  onDelete: () => void;
  onRetry: () => void;
}) {
  const { task, t } = props;
  const thumb = taskThumbnail(task);
  const pct = clampPercent(task.progress);
  const active = ACTIVE.has(task.status);
  const withPercent = showsPercent(task);
  const statusText =
    task.stage === 'installing_toolchain'
      ? t('准备工具')
      : task.stage === 'retrying'
        ? t('网络不稳定，正在重试…')
        : STATUS_KEYS[task.status]
          ? t(STATUS_KEYS[task.status]!)
          : task.status;
  const err = task.errorMessage?.trim();
  let right: { text: string; title?: string } | null = null;
  if (err) {
    // What failed and what to do; the downloader's own line stays in the tooltip.
    const described = describeError(err, props.locale);
    right = {
      text: described.details ? described.message : shortenError(described.message),
      title: described.details ? `${described.message}\n${t('详细信息')}: ${described.details}` : described.message,
    };
  }
  else if (task.status === 'downloading') right = { text: [task.speed, task.eta].filter(Boolean).join(' · ') };
  else if (task.quality === 'local') right = { text: t('本地') };
  else if (task.channel) right = { text: task.channel };
  return (
    <div className={`lib-card task-card status-${task.status}`} data-testid="task-card" data-status={task.status}>
      <div className="cover dimmed">
        {thumb ? <img src={thumb} alt="" loading="lazy" /> : <span className="cover-placeholder">{task.videoId}</span>}
        <div className="task-overlay">
          {task.status === 'queued' && <span className="dots" role="img" aria-label={t('排队中')} />}
          {active && withPercent && (
            <span className="ring" style={{ ['--pct' as string]: `${pct}%` }} data-testid="task-percent">
              {Math.round(pct)}%
            </span>
          )}
          {task.status === 'processing' && !withPercent && <span className="spinner" />}
          {(task.status === 'failed' || task.status === 'canceled') && (
            <button className="button small primary" onClick={props.onRetry}>
              {t('重试')}
            </button>
          )}
        </div>
        <button
          className="corner-button"
          title={active ? t('取消') : t('删除')}
          aria-label={active ? t('取消') : t('删除')}
          onClick={active ? props.onCancel : props.onDelete}
        >
          <Icon name="close" size={14} />
        </button>
      </div>
      {(task.status === 'downloading' || task.status === 'processing') && (
        <div className={'progress' + (withPercent ? '' : ' indeterminate')}>
          <div className="progress-bar" style={{ width: withPercent ? `${pct}%` : undefined }} />
        </div>
      )}
      <div className="card-title" title={task.title || task.url}>
        {task.title || task.url}
      </div>
      <div className="card-sub">
        <span data-testid="task-status">{statusText}</span>
        {right && (
          <span className={'muted ellipsis' + (err ? ' task-error' : '')} title={right.title}>
            {right.text}
          </span>
        )}
      </div>
    </div>
  );
});
