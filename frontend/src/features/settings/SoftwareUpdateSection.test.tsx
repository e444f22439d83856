import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useReducer } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DesktopApi } from '../../api/desktopApi';
import type { UpdateState } from '../../api/types';
import { setLanguagePreference } from '../../i18n';
import { resetStorageMemory } from '../../lib/storage';
import { ShellContext, type ShellContextValue } from '../../shell/context';
import { type ShellState, initialShellState, shellReducer } from '../../shell/state';
import { SoftwareUpdateSection } from './SoftwareUpdateSection';

const state = (over: Partial<UpdateState>): UpdateState => ({ revision: 1, stage: 'idle', currentVersion: '0.1.1', canAutoInstall: false, autoCheck: true, ...over });

function mount(api: Partial<DesktopApi>, initial: Partial<ShellState>) {
  let dispatchUpdate: (u: UpdateState) => void = () => {};
  function Host() {
    const [s, dispatch] = useReducer(shellReducer, { ...initialShellState(), ...initial });
    dispatchUpdate = (update) => dispatch({ type: 'update', update });
    const ctx = { api: { nativeAvailable: true, ...api } as DesktopApi, state: s, dispatch, reloadVideos: vi.fn() } as unknown as ShellContextValue;
    return (
      <ShellContext.Provider value={ctx}>
        <SoftwareUpdateSection />
      </ShellContext.Provider>
    );
  }
  render(<Host />);
  return { push: (u: UpdateState) => act(() => dispatchUpdate(u)) };
}

const byId = (id: string) => screen.getByTestId(id);
const query = (id: string) => screen.queryByTestId(id);

beforeEach(() => {
  localStorage.clear();
  resetStorageMemory();
  setLanguagePreference('en');
});
afterEach(cleanup);

describe('Software Update section', () => {
  const notes = 'Faster subtitles.';
  it.each([
    ['no state yet', null, 'v0.1.0', 'Current version', 'app-update-check', false],
    ['idle', state({}), 'v0.1.1', 'Current version', 'app-update-check', false],
    ['checking', state({ stage: 'checking' }), 'v0.1.1', 'Checking…', 'app-update-check', false],
    ['up to date', state({ stage: 'up_to_date', latestVersion: '0.1.1' }), 'v0.1.1', 'Up to date', 'app-update-check', false],
    ['available', state({ stage: 'available', latestVersion: '0.2.0', releaseNotes: notes }), 'v0.1.1', 'Update v0.2.0 available', 'app-update-download', true],
    ['downloading', state({ stage: 'downloading', latestVersion: '0.2.0', percent: 42.4, releaseNotes: notes }), 'v0.1.1', 'Downloading v0.2.0…', 'app-update-cancel', true],
    ['downloaded', state({ stage: 'downloaded', latestVersion: '0.2.0', percent: 100, releaseNotes: notes }), 'v0.1.1', 'v0.2.0 is ready to install', 'app-update-install', true],
    ['installing', state({ stage: 'installing', latestVersion: '0.2.0', releaseNotes: notes }), 'v0.1.1', 'Installing through your system’s package installer…', 'app-update-installing', false],
    ['installed', state({ stage: 'installed', latestVersion: '0.2.0', installOutcome: 'installed', installer: 'pkcon' }), 'v0.1.1', 'v0.2.0 is installed; restart to use it', 'app-update-restart', false],
    ['install cancelled', state({ stage: 'downloaded', latestVersion: '0.2.0', installOutcome: 'cancelled' }), 'v0.1.1', 'Installation of v0.2.0 was cancelled', 'app-update-install', false],
    ['opened in a software centre', state({ stage: 'downloaded', latestVersion: '0.2.0', installOutcome: 'opened', installer: 'gnome-software' }), 'v0.1.1', 'v0.2.0 was opened in GNOME Software; finish the installation there', 'app-update-install', false],
    ['install failed', state({ stage: 'error', latestVersion: '0.2.0', installOutcome: 'failed', downloadedPath: '/u.deb', error: '安装更新失败: E: broken' }), 'v0.1.1', 'Current version', 'app-update-install', false],
    ['available through the package manager', state({ stage: 'available', latestVersion: '0.2.0', viaPackageManager: true, releaseNotes: notes }), 'v0.1.1', 'Update v0.2.0 is available through your package manager', 'app-update-check', true],
    ['error', state({ stage: 'error', error: '检查更新失败: HTTP 503' }), 'v0.1.1', 'Current version', 'app-update-check', false],
    ['not configured', state({ configured: false }), 'v0.1.1', 'Updates come from your system’s package manager', 'app-update-check', false],
  ] as const)('%s', (_name, update, version, status, action, showsNotes) => {
    mount({}, { update: update as UpdateState | null });
    expect(byId('app-update-version').textContent).toBe(version);
    expect(byId('app-update-status').textContent).toBe(status);
    expect(query(action)).not.toBeNull();
    expect(query('app-update-notes') !== null).toBe(showsNotes);
  });

  it('shows the stage error translated, a progress percentage, and the installer action by canAutoInstall', () => {
    const { push } = mount({}, { update: state({ revision: 2, stage: 'error', error: '检查更新失败: HTTP 503' }) });
    expect(byId('app-update-error').textContent).toBe('Update check failed: HTTP 503');
    push(state({ revision: 3, stage: 'downloading', latestVersion: '0.2.0', percent: 42.4 }));
    expect(query('app-update-error')).toBeNull();
    expect(byId('app-update-progress').dataset.percent).toBe('42');
    expect(byId('app-update-progress').textContent).toContain('42%');
    push(state({ revision: 4, stage: 'downloaded', latestVersion: '0.2.0' }));
    expect(byId('app-update-install').textContent).toBe('Install update');
    push(state({ revision: 5, stage: 'downloaded', latestVersion: '0.2.0', canAutoInstall: true }));
    expect(byId('app-update-install').textContent).toBe('Install & Restart');
    // A stale copy does not go back.
    push(state({ revision: 4, stage: 'available', latestVersion: '0.2.0' }));
    expect(query('app-update-install')).not.toBeNull();
  });

  it('a build without an update server cannot check and has no automatic-check switch', () => {
    mount({}, { update: state({ configured: false }) });
    expect((byId('app-update-check') as HTMLButtonElement).disabled).toBe(true);
    expect(query('app-update-auto')).toBeNull();
  });

  it('with no installer available shows the command to run, with a copy button', async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const command = 'sudo apt install /home/u/.local/share/lumaread/updates/0.2.0/update.deb';
    const checkAppUpdate = vi.fn(() => Promise.resolve(state({ revision: 3, stage: 'installed', latestVersion: '0.2.0', installOutcome: 'installed' })));
    mount({ checkAppUpdate }, { update: state({ stage: 'downloaded', latestVersion: '0.2.0', installOutcome: 'manual', installCommand: command }) });
    expect(byId('app-update-status').textContent).toBe('No package installer is available. Run this command in a terminal to install v0.2.0:');
    expect(byId('app-update-command').querySelector('code')?.textContent).toBe(command);
    fireEvent.click(byId('app-update-copy'));
    expect(writeText).toHaveBeenCalledWith(command);
    await waitFor(() => expect(byId('app-update-copy').textContent).toBe('Copied'));
    // Once the user ran it, a check finds the new version and offers the restart.
    fireEvent.click(byId('app-update-recheck'));
    await waitFor(() => expect(query('app-update-restart')).not.toBeNull());
    expect(checkAppUpdate).toHaveBeenCalledWith(true);
  });

  it('after an installation offers the restart into the new version', async () => {
    const restartAppAfterUpdate = vi.fn(() => Promise.resolve());
    mount({ restartAppAfterUpdate }, { update: state({ stage: 'installed', latestVersion: '0.2.0', installOutcome: 'installed', installer: 'pkexec' }) });
    expect(byId('app-update-installed-by').textContent).toBe('Installed by APT');
    fireEvent.click(byId('app-update-restart'));
    await waitFor(() => expect(restartAppAfterUpdate).toHaveBeenCalled());
  });

  it('runs the stage actions and shows a failing one translated', async () => {
    const checkAppUpdate = vi.fn(() => Promise.resolve(state({ revision: 2, stage: 'available', latestVersion: '0.2.0' })));
    const downloadAppUpdate = vi.fn(() => Promise.reject(new Error('更新包校验失败（SHA-256 不匹配）')));
    const openAppUpdateDownloadPage = vi.fn(() => Promise.resolve());
    mount({ checkAppUpdate, downloadAppUpdate, openAppUpdateDownloadPage }, { update: state({}) });
    fireEvent.click(byId('app-update-check'));
    await waitFor(() => expect(query('app-update-download')).not.toBeNull());
    expect(checkAppUpdate).toHaveBeenCalledWith(true);
    fireEvent.click(byId('app-update-manual'));
    expect(openAppUpdateDownloadPage).toHaveBeenCalled();
    await waitFor(() => expect((byId('app-update-download') as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(byId('app-update-download'));
    await waitFor(() => expect(byId('app-update-error').textContent).toBe('The update package failed verification (SHA-256 mismatch)'));
  });

  it('the automatic check switch is on unless the state says otherwise, and stores the choice', async () => {
    const setAutoCheckAppUpdates = vi.fn((on: boolean) => Promise.resolve(state({ revision: 2, autoCheck: on })));
    mount({ setAutoCheckAppUpdates }, { update: null });
    expect(byId('app-update-auto').getAttribute('aria-checked')).toBe('true');
    fireEvent.click(byId('app-update-auto'));
    await waitFor(() => expect(byId('app-update-auto').getAttribute('aria-checked')).toBe('false'));
    expect(setAutoCheckAppUpdates).toHaveBeenCalledWith(false);
  });
});
