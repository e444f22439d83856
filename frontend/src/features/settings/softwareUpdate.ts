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
  action: 'progress' | 'installing' | 'install' | 'download' | 'check' | 'restart';
  /** The update server is known; a build without one never checks. */
  configured: boolean;
  /** The command to run in a terminal when no package installer could run. */
  command: string | null;
}

const NOTES_STAGES = new Set(['available', 'downloading', 'downloaded']);

/** The package installers by program, as the user knows them. */
const INSTALLER_NAMES: Record<string, string> = {
  pkcon: 'PackageKit',
  'gnome-software': 'GNOME Software',
  'plasma-discover': 'Discover',
  'gdebi-gtk': 'GDebi',
  pkexec: 'APT',
};

export function installerName(program: string | undefined): string {
  return (program && INSTALLER_NAMES[program]) || program || '';
}

export function softwareUpdateView(update: UpdateState | null, runtimeVersion: string | undefined): SoftwareUpdateView {
  const version = update?.currentVersion || runtimeVersion || '0.1.0';
  const latest = update?.latestVersion ?? '';
  const stage = update?.stage ?? '';
  const configured = update?.configured !== false;
  const outcome = update?.installOutcome ?? '';
  const viaPackageManager = update?.viaPackageManager === true;
  let status: SoftwareUpdateView['status'];
  switch (stage) {
    case 'checking':
      status = ['正在检查…'];
      break;
    case 'downloading':
      status = ['正在下载 v{version}…', { version: latest }];
      break;
    case 'downloaded':
      // After a hand-off that installed nothing the package is not simply "ready".
      if (outcome === 'manual') status = ['没有可用的安装程序，请在终端中运行以下命令安装 v{version}：', { version: latest }];
      else if (outcome === 'cancelled') status = ['v{version} 的安装已取消', { version: latest }];
      else if (outcome === 'opened') status = ['已在 {installer} 中打开 v{version}，请在那里完成安装', { version: latest, installer: installerName(update?.installer) }];
      else status = ['v{version} 已可安装', { version: latest }];
      break;
    case 'installing':
      status = ['正在通过系统的软件包安装程序安装…'];
      break;
    case 'installed':
      status = ['v{version} 已安装，重启后即可使用', { version: latest }];
      break;
    case 'available':
      status = viaPackageManager ? ['v{version} 可通过系统的软件包管理器更新', { version: latest }] : ['发现新版本 v{version}', { version: latest }];
      break;
    case 'up_to_date':
      status = ['已是最新'];
      break;
    default:
      status = configured ? ['当前版本'] : ['更新由系统的软件包管理器提供'];
  }
  const hasPackage = Boolean(update?.downloadedPath);
  let action: SoftwareUpdateView['action'];
  if (stage === 'downloading') action = 'progress';
  else if (stage === 'installing') action = 'installing';
  else if (stage === 'installed') action = 'restart';
  else if (stage === 'downloaded' || (stage === 'error' && outcome === 'failed' && hasPackage)) action = 'install';
  else if (stage === 'available' && !viaPackageManager) action = 'download';
  else action = 'check';
  const notes = NOTES_STAGES.has(stage) && update?.releaseNotes?.trim() ? update.releaseNotes.trim() : null;
  const stageError = stage === 'error' && update?.error ? update.error : null;
  const command = stage === 'downloaded' && outcome === 'manual' && update?.installCommand ? update.installCommand : null;
  return { version, status, notes, stageError, action, configured, command };
}
