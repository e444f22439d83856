import { useState } from 'react';
import type { UpdateState } from '../../api/types';
import { translateError, useLocale, useT } from '../../i18n';
import { useShell } from '../../shell/context';
import { Row, Section, Switch } from './parts';
import { installerName, softwareUpdateView } from './softwareUpdate';
import './softwareUpdate.css';

/** "Software Update": the application's own version, its update state and the actions of each stage. */
export function SoftwareUpdateSection() {
  const t = useT();
  const locale = useLocale();
  const { api, state, dispatch } = useShell();
  const update = state.update;
  const view = softwareUpdateView(update, state.runtime?.version);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const native = api.nativeAvailable;

  const accept = (s: UpdateState | null | undefined) => {
    if (s && typeof s === 'object' && 'stage' in s) dispatch({ type: 'update', update: s });
  };
  // One action at a time; its failure stays under the row until the next one.
  const run = async (fn: () => Promise<unknown>) => {
    setBusy(true);
    setMessage(null);
    try {
      accept((await fn()) as UpdateState | undefined);
    } catch (e) {
      setMessage(translateError(e, locale));
    } finally {
      setBusy(false);
    }
  };
  const [statusKey, statusParams] = view.status;
  const error = message ?? (view.stageError ? translateError(view.stageError, locale) : null);
  const percent = update?.percent ?? 0;

  let actions;
  switch (view.action) {
    case 'progress':
      actions = (
        <div className="update-progress" data-testid="app-update-progress" data-percent={percent > 0 ? Math.round(percent) : ''}>
          <span className={'progress-track' + (percent > 0 ? '' : ' indeterminate')}>
            <span className="progress-fill" style={percent > 0 ? { width: `${percent}%` } : undefined} />
          </span>
          {percent > 0 && <span className="update-progress-label">{Math.round(percent)}%</span>}
          <button type="button" className="button small" data-testid="app-update-cancel" onClick={() => void run(() => api.cancelAppUpdateDownload())}>
            {t('取消')}
          </button>
        </div>
      );
      break;
    case 'installing':
      actions = (
        <span className="tool-status" data-testid="app-update-installing">
          {t('正在更新…')}
        </span>
      );
      break;
    case 'install':
      actions = (
        <button type="button" className="button small primary" data-testid="app-update-install" disabled={!native || busy} onClick={() => void run(() => api.installAppUpdate())}>
          {update?.canAutoInstall ? t('安装并重启') : t('安装更新')}
        </button>
      );
      break;
    case 'restart':
      actions = (
        <button type="button" className="button small primary" data-testid="app-update-restart" disabled={!native || busy} onClick={() => void run(() => api.restartAppAfterUpdate())}>
          {t('立即重启')}
        </button>
      );
      break;
    case 'download':
      actions = (
        <>
          <button type="button" className="button small" data-testid="app-update-manual" disabled={!native} onClick={() => void run(() => api.openAppUpdateDownloadPage())}>
            {t('手动下载')}
          </button>
          <button type="button" className="button small primary" data-testid="app-update-download" disabled={!native || busy} onClick={() => void run(() => api.downloadAppUpdate())}>
            {t('下载更新')}
          </button>
        </>
      );
      break;
    default:
      actions = (
        <button
          type="button"
          className="button small"
          data-testid="app-update-check"
          disabled={!native || busy || !view.configured || update?.stage === 'checking'}
          onClick={() => void run(() => api.checkAppUpdate(true))}
        >
          {update?.stage === 'checking' ? t('正在检查…') : t('检查更新')}
        </button>
      );
  }

  return (
    <Section
      title={t('软件更新')}
      testId="general-update"
      footnote={t('更新清单经过签名验证，更新包经过 SHA-256 校验后才交给系统的软件包安装程序。你的单词本和本地视频不会受影响。')}
    >
      <div className="settings-row update-row" data-testid="app-update-row" data-stage={update?.stage ?? ''}>
        <div className="settings-row-text">
          <span className="settings-row-label">
            Lumaread <span className="tool-badge" data-testid="app-update-version">v{view.version}</span>
          </span>
          <span className="settings-row-hint" data-testid="app-update-status">
            {t(statusKey, statusParams)}
          </span>
        </div>
        <div className="settings-row-control">{actions}</div>
      </div>
      {view.command && (
        <div className="update-command" data-testid="app-update-command">
          <code>{view.command}</code>
          <button
            type="button"
            className="button small"
            data-testid="app-update-copy"
            onClick={() => {
              const text = view.command ?? '';
              void navigator.clipboard
                ?.writeText(text)
                .then(() => setCopied(true))
                .catch(() => setCopied(false));
            }}
          >
            {copied ? t('已复制') : t('复制')}
          </button>
          {/* After running it, a check finds the new version installed. */}
          <button type="button" className="button small" data-testid="app-update-recheck" disabled={!native || busy} onClick={() => void run(() => api.checkAppUpdate(true))}>
            {t('检查更新')}
          </button>
        </div>
      )}
      {update?.stage === 'installed' && update.installer && (
        <p className="settings-row-hint update-installed-by" data-testid="app-update-installed-by">
          {t('由 {installer} 安装', { installer: installerName(update.installer) })}
        </p>
      )}
      {view.notes && (
        <div className="update-notes" data-testid="app-update-notes">
          <span className="update-notes-title">{t('更新说明')}</span>
          <p>{view.notes}</p>
        </div>
      )}
      {error && (
        <p className="settings-error update-error" role="alert" data-testid="app-update-error">
          {error}
        </p>
      )}
      {/* A build without an update server never checks: no switch to pretend otherwise. */}
      {view.configured && (
        <Row label={t('自动检查更新')}>
          <Switch
            checked={update?.autoCheck !== false}
            label={t('自动检查更新')}
            testId="app-update-auto"
            onChange={(on) => void run(() => api.setAutoCheckAppUpdates(on))}
          />
        </Row>
      )}
    </Section>
  );
}
