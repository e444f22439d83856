import type { UpdateState } from '../../api/types';

/** What the Software Update section shows for an update state. */
export interface SoftwareUpdateView {
  /** The running version, for the "v{version}" badge. */
  version: string;
  /** Catalogue key of the status line and its placeholders. */
  status: [key: string, params?: Record<string, string>];
  notes: string | null;
  /** Untranslated error text of the stage "error". */
  stageError: string | null;
  action: 'progress' | 'installing' | 'install' | 'download' | 'check';
  /** The update server is known; a build without one never checks. */
  configured: boolean;
}

const NOTES_STAGES = new Set(['available', 'downloading', 'downloaded']);

export function softwareUpdateView(update: UpdateState | null, runtimeVersion: string | undefined): SoftwareUpdateView {
  const version = update?.currentVersion || runtimeVersion || '0.1.0';
  const latest = update?.latestVersion ?? '';
  const stage = update?.stage ?? '';
  const configured = update?.configured !== false;
  let status: SoftwareUpdateView['status'];
  switch (stage) {
    case 'checking':
      status = ['正在检查…'];
      break;
    case 'downloading':
      status = ['正在下载 v{version}…', { version: latest }];
      break;
    case 'downloaded':
      status = ['v{version} 已可安装', { version: latest }];
      break;
    case 'installing':
      status = ['正在安装更新并重启…'];
      break;
    case 'available':
      status = ['发现新版本 v{version}', { version: latest }];
      break;
    case 'up_to_date':
      status = ['已是最新'];
      break;
    default:
      status = configured ? ['当前版本'] : ['此版本未配置更新服务器'];
  }
  const action: SoftwareUpdateView['action'] =
    stage === 'downloading' ? 'progress' : stage === 'installing' ? 'installing' : stage === 'downloaded' ? 'install' : stage === 'available' ? 'download' : 'check';
  const notes = NOTES_STAGES.has(stage) && update?.releaseNotes?.trim() ? update.releaseNotes.trim() : null;
  const stageError = stage === 'error' && update?.error ? update.error : null;
  return { version, status, notes, stageError, action, configured };
}
