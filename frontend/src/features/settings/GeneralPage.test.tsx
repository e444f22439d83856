import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useReducer } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DesktopApi } from '../../api/desktopApi';
import type { BinaryStatus, RuntimeInfo, ToolchainStatus } from '../../api/types';
import { setLanguagePreference } from '../../i18n';
import { resetStorageMemory } from '../../lib/storage';
import { ShellContext, type ShellContextValue } from '../../shell/context';
import { type ShellState, initialShellState, shellReducer } from '../../shell/state';
import { GeneralPage } from './GeneralPage';

const bin = (name: string, available: boolean): BinaryStatus => ({ name, available, path: '', source: available ? 'managed' : 'missing', version: available ? '1.0' : '', updateAvailable: false });
const status = (yt: boolean, ff: boolean): ToolchainStatus => ({ managedBinDir: '/b', ytDlp: bin('yt-dlp', yt), ffmpeg: bin('ffmpeg', ff), ffprobe: bin('ffprobe', ff), ready: yt && ff });
const runtime = (libraryDir: string): RuntimeInfo => ({ version: '0.1.1', platform: 'linux/amd64', bridgeUrl: '', bridgePort: 0, bridgeToken: '', libraryDir, defaultLibraryDir: '/home/u/lib', managedBinDir: '/b' });

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

function mount(api: Partial<DesktopApi>, initial: Partial<ShellState>) {
  const reloadVideos = vi.fn(() => Promise.resolve());
  function Host() {
    const [state, dispatch] = useReducer(shellReducer, { ...initialShellState(), ...initial });
    const base = { nativeAvailable: true, getDownloadSettings: () => Promise.resolve(null), listSystemTools: () => Promise.resolve([]) };
    const ctx = { api: { ...base, ...api } as unknown as DesktopApi, state, dispatch, reloadVideos } as unknown as ShellContextValue;
    return (
      <ShellContext.Provider value={ctx}>
        <GeneralPage />
      </ShellContext.Provider>
    );
  }
  render(<Host />);
  return { reloadVideos };
}

const within = (testId: string) => screen.getByTestId(testId);

beforeEach(() => {
  localStorage.clear();
  resetStorageMemory();
  setLanguagePreference('en');
});
afterEach(cleanup);

describe('General page, runtime components', () => {
  it('asks for a status without forcing when it has none, and shows a failed check', async () => {
    const checkToolchainUpdates = vi.fn((force?: boolean) => (force ? Promise.reject(new Error('offline')) : Promise.resolve(status(true, false))));
    mount({ checkToolchainUpdates }, { toolchain: null });
    await waitFor(() => expect(within('tool-ffmpeg').dataset.state).toBe('missing'));
    expect(checkToolchainUpdates).toHaveBeenCalledWith(false);
    fireEvent.click(within('tools-check'));
    expect(within('tools-check').textContent).toBe('Checking…');
    await waitFor(() => expect(within('tools-message').textContent).toBe('Update check failed'));
    expect(checkToolchainUpdates).toHaveBeenLastCalledWith(true);
  });

  it('keeps other actions disabled while one tool installs and shows its error translated', async () => {
    const install = deferred<ToolchainStatus>();
    const installFFmpeg = vi.fn(() => install.promise);
    mount({ installFFmpeg, checkToolchainUpdates: vi.fn() }, { toolchain: status(false, false) });
    fireEvent.click(within('tool-ffmpeg').querySelector('[data-testid=tool-action]')!);
    expect(within('tool-ffmpeg').dataset.state).toBe('busy');
    expect(within('tool-ffmpeg').textContent).toContain('Installing…');
    expect((within('tool-yt-dlp').querySelector('[data-testid=tool-action]') as HTMLButtonElement).disabled).toBe(true);
    expect((within('tools-check') as HTMLButtonElement).disabled).toBe(true);
    expect((within('tools-install-all') as HTMLButtonElement).disabled).toBe(true);
    await act(async () => install.reject(new Error('ffmpeg_install_failed: checksum mismatch')));
    expect(within('tools-message').textContent).toBe('Failed to install FFmpeg automatically: checksum mismatch');
    expect(within('tool-ffmpeg').dataset.state).toBe('missing');
  });

  it('"Install all" installs yt-dlp, then FFmpeg, only those missing', async () => {
    const calls: string[] = [];
    const api = {
      installYtDlp: vi.fn(async () => (calls.push('yt-dlp'), bin('yt-dlp', true))),
      getToolchainStatus: vi.fn(async () => status(true, false)),
      installFFmpeg: vi.fn(async () => (calls.push('ffmpeg'), status(true, true))),
      checkToolchainUpdates: vi.fn(),
    };
    mount(api, { toolchain: status(false, false) });
    fireEvent.click(within('tools-install-all'));
    await waitFor(() => expect(within('tool-ffmpeg').dataset.state).toBe('ready'));
    expect(calls).toEqual(['yt-dlp', 'ffmpeg']);
    expect(screen.queryByTestId('tools-install-all')).toBeNull();
  });
});

describe('General page, update checks and the runtime', () => {
  const withDeno = (latest: Partial<BinaryStatus>, deno: Partial<BinaryStatus>): ToolchainStatus => ({
    ...status(true, true),
    ytDlp: { ...bin('yt-dlp', true), ...latest },
    deno: { ...bin('deno', false), ...deno },
  });

  it.each([
    ['nothing newer', withDeno({ latestVersion: '1.0' }, {}), 'All components are up to date'],
    ['one update', withDeno({ latestVersion: '2.0', updateAvailable: true }, {}), 'Updates available: 1'],
    ['no source answered', withDeno({}, {}), 'Could not reach the update servers. Check your internet connection and try again.'],
  ])('"Check updates" says what it found: %s', async (_n, answer, text) => {
    mount({ checkToolchainUpdates: vi.fn(async () => answer) }, { toolchain: status(true, true) });
    fireEvent.click(within('tools-check'));
    await waitFor(() => expect(within('tools-message').textContent).toBe(text));
  });

  it('the runtime has its own row; a failed install says what to do and keeps the native text as details', async () => {
    const native = "download deno: GET https://github.com/denoland/deno/releases/latest/download/x.zip: Couldn't resolve host name";
    const installDeno = vi.fn(() => Promise.reject(new Error(native)));
    mount({ installDeno, checkToolchainUpdates: vi.fn() }, { toolchain: withDeno({}, {}) });
    expect(within('tool-deno').dataset.state).toBe('missing');
    await act(async () => fireEvent.click(within('tool-deno').querySelector('[data-testid=tool-action]')!));
    expect(installDeno).toHaveBeenCalled();
    expect(within('tools-message').textContent).toContain('Could not install Deno: the download site cannot be reached.');
    expect(within('tools-message-details').textContent).toBe(`Details: ${native}`);
  });
});

describe('General page, download settings', () => {
  it('loads the stored choices, saves each change at once and lists the system’s tools', async () => {
    const stored = { cookiesBrowser: '', cookiesProfile: '', rateLimit: '', jsRuntime: 'deno', autoResume: false, useSystemTools: false };
    const setDownloadSettings = vi.fn(async (s: typeof stored) => s);
    const getToolchainStatus = vi.fn(async () => status(true, true));
    mount(
      {
        getDownloadSettings: vi.fn(async () => stored),
        setDownloadSettings,
        getToolchainStatus,
        listSystemTools: vi.fn(async () => [{ ...bin('yt-dlp', true), path: '/usr/bin/yt-dlp', source: 'system' as const }, bin('deno', false)]),
        checkToolchainUpdates: vi.fn(),
      },
      { runtime: runtime('/home/u/lib'), toolchain: status(true, true) },
    );
    await waitFor(() => expect((within('cookies-browser') as HTMLSelectElement).disabled).toBe(false));
    expect(within('system-tools-list').textContent).toContain('yt-dlp: v1.0 · /usr/bin/yt-dlp');
    expect(within('system-tools-list').textContent).toContain('deno: Not found on the system');
    await act(async () => fireEvent.change(within('cookies-browser'), { target: { value: 'firefox' } }));
    expect(setDownloadSettings).toHaveBeenLastCalledWith({ ...stored, cookiesBrowser: 'firefox' });
    const profile = within('cookies-profile') as HTMLInputElement;
    fireEvent.change(profile, { target: { value: ' work ' } });
    await act(async () => fireEvent.blur(profile));
    expect(setDownloadSettings).toHaveBeenLastCalledWith({ ...stored, cookiesBrowser: 'firefox', cookiesProfile: 'work' });
    await act(async () => fireEvent.click(within('use-system-tools')));
    expect(setDownloadSettings).toHaveBeenLastCalledWith(expect.objectContaining({ useSystemTools: true }));
    expect(getToolchainStatus).toHaveBeenCalled();
  });
});

describe('General page, library folder', () => {
  it('a cancelled picker changes nothing; a refusal shows under the path; a change reloads the videos', async () => {
    const chooseLibraryFolder = vi.fn<() => Promise<RuntimeInfo | null>>();
    const { reloadVideos } = mount({ chooseLibraryFolder, checkToolchainUpdates: vi.fn() }, { runtime: runtime('/home/u/lib/'), toolchain: status(true, true) });
    expect(screen.queryByTestId('library-reset')).toBeNull(); // the default, trailing slash aside
    chooseLibraryFolder.mockResolvedValueOnce(null);
    await act(async () => fireEvent.click(within('library-change')));
    expect(within('library-path').textContent).toBe('/home/u/lib/');
    expect(reloadVideos).not.toHaveBeenCalled();
    chooseLibraryFolder.mockRejectedValueOnce(new Error('所选文件夹位于只读磁盘上'));
    await act(async () => fireEvent.click(within('library-change')));
    expect(within('library-error').textContent).toBe('The selected folder is on a read-only disk.');
    expect(within('library-path').textContent).toBe('/home/u/lib/');
    chooseLibraryFolder.mockResolvedValueOnce(runtime('/media/videos'));
    await act(async () => fireEvent.click(within('library-change')));
    expect(within('library-path').textContent).toBe('/media/videos');
    expect(screen.queryByTestId('library-error')).toBeNull();
    expect(screen.getByTestId('library-reset')).toBeTruthy();
    expect(reloadVideos).toHaveBeenCalledTimes(1);
  });
});

describe('General page, subtitle fonts', () => {
  it('a typed custom font is stored normalised without losing the field; a font chosen in another window shows at once', () => {
    mount({ checkToolchainUpdates: vi.fn() }, { toolchain: status(true, true) });
    const select = within('primary-font').querySelector('select')!;
    fireEvent.change(select, { target: { value: '__custom__' } });
    const field = within('primary-font').querySelector('input')!;
    field.focus();
    fireEvent.change(field, { target: { value: 'My Font' } });
    expect(within('primary-font').querySelector('input')).toBe(field);
    const stored = JSON.parse(localStorage.getItem('lumaread.desktop.subtitleStyle.v2')!);
    expect(stored).toMatchObject({ preset: 'custom', fontFamily: '"My Font", sans-serif' });
    expect(document.querySelector<HTMLElement>('.font-preview-primary')!.style.fontFamily).toContain('My Font');

    const menlo = 'Menlo, "SF Mono", Consolas, monospace';
    localStorage.setItem('lumaread.desktop.subtitleStyle.v2', JSON.stringify({ ...stored, fontFamily: menlo }));
    act(() => void window.dispatchEvent(new StorageEvent('storage', { key: 'lumaread.desktop.subtitleStyle.v2' })));
    expect(within('primary-font').querySelector('select')!.value).toBe(menlo);
    expect(within('primary-font').querySelector('input')).toBeNull();
    expect(document.querySelector<HTMLElement>('.font-preview-primary')!.style.fontFamily).toContain('Menlo');
  });
});
