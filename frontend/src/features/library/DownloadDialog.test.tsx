import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLanguagePreference } from '../../i18n';
import { resetStorageMemory } from '../../lib/storage';
import { ShellContext, type ShellContextValue } from '../../shell/context';
import { initialShellState } from '../../shell/state';
import { DownloadDialog } from './DownloadDialog';

function mount(api: Record<string, unknown>, url: string) {
  const onStart = vi.fn(async () => {});
  const onClose = vi.fn();
  const reloadTasks = vi.fn(async () => {});
  const base = {
    nativeAvailable: true,
    hasUsableAIProvider: async () => true,
    getASRStatus: async () => ({ models: [], activeModel: '' }),
  };
  const ctx = { api: { ...base, ...api }, state: initialShellState(), dispatch: () => {}, reloadTasks, navigate: () => {} } as unknown as ShellContextValue;
  render(
    <ShellContext.Provider value={ctx}>
      <DownloadDialog target={{ url }} onClose={onClose} onStart={onStart} />
    </ShellContext.Provider>,
  );
  return { onStart, onClose, reloadTasks };
}

beforeEach(() => {
  localStorage.clear();
  resetStorageMemory();
  setLanguagePreference('en');
});
afterEach(cleanup);

describe('download dialog, playlist links', () => {
  const listing = {
    title: 'Lessons',
    entries: [
      { url: 'https://www.youtube.com/watch?v=aaaaaaaaaaa', title: 'One', durationSec: 61 },
      { url: 'https://www.youtube.com/watch?v=bbbbbbbbbbb', title: 'Two', durationSec: 3725 },
      { url: 'https://www.youtube.com/watch?v=ccccccccccc', title: 'Three', durationSec: 0 },
    ],
  };

  it('offers the videos with their durations and queues each chosen one as its own task', async () => {
    const enqueueDownload = vi.fn(async () => ({ task: {}, alreadyReady: false, reusedExisting: false }));
    const { onStart, onClose, reloadTasks } = mount({ listPlaylist: vi.fn(async () => listing), enqueueDownload }, 'https://www.youtube.com/playlist?list=PL1');
    await waitFor(() => expect(screen.getAllByTestId('playlist-entry')).toHaveLength(3));
    expect(screen.getByTestId('playlist-picker').textContent).toContain('1:02:05');
    expect(screen.getByTestId('download-start').textContent).toBe('Download 3 videos');
    fireEvent.click(screen.getAllByTestId('playlist-entry')[1]!);
    expect(screen.getByTestId('download-start').textContent).toBe('Download 2 videos');
    await act(async () => fireEvent.click(screen.getByTestId('download-start')));
    expect(enqueueDownload.mock.calls.map((c) => (c as unknown as [{ url: string; title: string }])[0])).toMatchObject([
      { url: listing.entries[0]!.url, title: 'One' },
      { url: listing.entries[2]!.url, title: 'Three' },
    ]);
    expect(onStart).not.toHaveBeenCalled();
    expect(reloadTasks).toHaveBeenCalled();
    expect(onClose).toHaveBeenCalled();
  });

  it('a list that cannot be read falls back to the single link; a watch link inside a playlist is one video', async () => {
    const listPlaylist = vi.fn(async () => Promise.reject(new Error('yt-dlp failed: ERROR: [youtube:tab] PL0: This playlist does not exist')));
    const { onStart } = mount({ listPlaylist }, 'https://www.youtube.com/playlist?list=PL0');
    await waitFor(() => expect(screen.getByTestId('playlist-error')).toBeTruthy());
    expect(screen.getByTestId('download-start').textContent).toBe('Download');
    await act(async () => fireEvent.click(screen.getByTestId('download-start')));
    expect(onStart).toHaveBeenCalledTimes(1);
    cleanup();

    const never = vi.fn();
    mount({ listPlaylist: never }, 'https://www.youtube.com/watch?v=aaaaaaaaaaa&list=PL1');
    expect(screen.queryByTestId('playlist-picker')).toBeNull();
    expect(never).not.toHaveBeenCalled();
  });
});
