import { useState } from 'react';
import type { UpdateState } from '../api/types';
import { useT } from '../i18n';
import { UPDATE_CARD_STAGES } from './state';
import type { DesktopApi } from '../api/desktopApi';
import { Icon } from './icons';

export function shouldShowUpdateCard(update: UpdateState | null, onUpdatesScreen: boolean, reviewOpen: boolean, dismissed: string | null): boolean {
  return Boolean(
    update &&
      UPDATE_CARD_STAGES.has(update.stage) &&
      !onUpdatesScreen &&
      !reviewOpen &&
      update.latestVersion &&
      update.latestVersion !== dismissed,
  );
}

export function UpdateCard(props: {
  api: DesktopApi;
  update: UpdateState | null;
  /** The screen that shows the update state is open. */
  onUpdatesScreen: boolean;
  reviewOpen: boolean;
  /** The version put off with "Later", and how to put one off. */
  dismissed: string | null;
  onDismiss: (version: string) => void;
  onFailure: () => void;
}) {
  const t = useT();
  const { dismissed } = props;
  const [busy, setBusy] = useState(false);
  const { update } = props;
  if (!update || !shouldShowUpdateCard(update, props.onUpdatesScreen, props.reviewOpen, dismissed)) return null;
  const version = update.latestVersion ?? '';
  const percent = Math.max(4, Math.min(100, update.percent ?? 0));
  const run = (fn: () => Promise<unknown>) => {
    if (busy) return;
    setBusy(true);
    fn()
      .catch(() => props.onFailure())
      .finally(() => setBusy(false));
  };
  let title: string;
  switch (update.stage) {
    case 'downloading':
      title = `v${version}`;
      break;
    case 'downloaded':
      // After a hand-off that installed nothing, say what happened instead of "ready".
      if (update.installOutcome === 'manual') title = t('v{version} 需要在终端中安装（命令见“设置”）', { version });
      else if (update.installOutcome === 'cancelled') title = t('v{version} 的安装已取消', { version });
      else if (update.installOutcome === 'opened') title = t('请在软件包安装程序中完成 v{version} 的安装', { version });
      else title = t('v{version} 已可安装', { version });
      break;
    case 'installing':
      title = t('正在通过系统的软件包安装程序安装…');
      break;
    case 'installed':
      title = t('v{version} 已安装，重启后即可使用', { version });
      break;
    default:
      title = update.viaPackageManager ? t('v{version} 可通过系统的软件包管理器更新', { version }) : t('发现新版本 v{version}', { version });
  }
  return (
    <div className="update-card" data-testid="update-card" data-stage={update.stage}>
      <div className="update-card-head">
        <span className="update-card-title">{title}</span>
        {update.stage === 'downloading' && <span className="update-card-percent">{Math.round(update.percent ?? 0)}%</span>}
        {update.stage !== 'installing' && update.stage !== 'downloading' && (
          <button className="icon-button small" data-testid="update-card-later" title={t('稍后')} aria-label={t('稍后')} onClick={() => props.onDismiss(version)}>
            <Icon name="close" size={14} />
          </button>
        )}
      </div>
      {(update.stage === 'downloading' || update.stage === 'installing') && (
        <div className="progress" aria-hidden="true">
          <div className="progress-bar" style={{ width: `${update.stage === 'installing' ? 100 : percent}%` }} />
        </div>
      )}
      {update.stage === 'downloading' && (
        // Not held back by the running download: the download call lasts until it ends.
        <button className="button ghost small" data-testid="update-card-cancel" onClick={() => void props.api.cancelAppUpdateDownload().catch(() => props.onFailure())}>
          {t('取消')}
        </button>
      )}
      {update.stage === 'available' && !update.viaPackageManager && (
        <button className="button primary small" data-testid="update-card-download" disabled={busy} onClick={() => run(() => props.api.downloadAppUpdate())}>
          {t('立即更新')}
        </button>
      )}
      {update.stage === 'downloaded' && update.installOutcome !== 'manual' && update.installOutcome !== 'opened' && (
        <button className="button primary small" data-testid="update-card-install" disabled={busy} onClick={() => run(() => props.api.installAppUpdate())}>
          {update.canAutoInstall ? t('安装并重启') : t('安装更新')}
        </button>
      )}
      {update.stage === 'installed' && (
        <button className="button primary small" data-testid="update-card-restart" disabled={busy} onClick={() => run(() => props.api.restartAppAfterUpdate())}>
          {t('立即重启')}
        </button>
      )}
    </div>
  );
}
