import { act, cleanup, fireEvent, render, renderHook, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { DesktopApi } from '../../api/desktopApi';
import type { WordMeeting } from '../../api';
import { operations } from '../../api/operations';
import { writeSubtitleTrack } from '../../lib/settings';
import { useWordMeetings } from './useWordMeetings';
import { WordPopover } from './WordPopover';
import type { WordLookup } from './useWordLookup';

afterEach(cleanup);

const met: WordMeeting = { videoId: 'vid2', title: 'River walk', startMs: 65_400, endMs: 68_000, text: 'By the river bank.', count: 3 };

describe("the word's other videos", () => {
  it('sends the chosen track of every video with the question', () => {
    writeSubtitleTrack('vid2', 'video.en.srt');
    writeSubtitleTrack('vid3', 'video.en.whisper.srt');
    expect(operations.findWordInLibrary.args(['bank'], 'vid1')).toEqual([['bank'], 'vid1', { vid2: 'video.en.srt', vid3: 'video.en.whisper.srt' }]);
    writeSubtitleTrack('vid3', null);
    expect(operations.findWordInLibrary.args(['bank'], 'vid1')[2]).toEqual({ vid2: 'video.en.srt' });
  });

  it('asks once per word for the open video, with its key and dictionary form, and again for another video', async () => {
    const findWordInLibrary = vi.fn(async () => [met]);
    const api = { nativeAvailable: true, findWordInLibrary } as unknown as DesktopApi;
    const { result, rerender } = renderHook(({ video, keys }) => useWordMeetings(api, video, keys), {
      initialProps: { video: 'vid1', keys: ['banks', 'bank'] },
    });
    await waitFor(() => expect(result.current).toEqual([met]));
    expect(findWordInLibrary).toHaveBeenCalledWith(['banks', 'bank'], 'vid1');
    rerender({ video: 'vid1', keys: [] });
    expect(result.current).toEqual([]);
    rerender({ video: 'vid1', keys: ['banks', 'bank'] });
    expect(result.current).toEqual([met]);
    rerender({ video: 'vid1', keys: ['bank', 'bank'] });
    await waitFor(() => expect(findWordInLibrary).toHaveBeenCalledWith(['bank'], 'vid1'));
    rerender({ video: 'vid9', keys: ['banks', 'bank'] });
    await waitFor(() => expect(findWordInLibrary).toHaveBeenCalledWith(['banks', 'bank'], 'vid9'));
    expect(findWordInLibrary).toHaveBeenCalledTimes(3);
  });

  it('lists them in the lookup, and a click opens that one', async () => {
    const lookup = {
      lookup: { text: 'banks', key: 'banks', sentence: 'Banks close early.', time: 3, anchor: null },
      combined: null,
      status: 'new',
      mode: 'en',
      cancelClose: () => undefined,
      scheduleClose: () => undefined,
      toggleSave: () => undefined,
      setStatus: () => undefined,
    } as unknown as WordLookup;
    const open = vi.fn();
    const { rerender } = render(<WordPopover lookup={lookup} meetings={[]} openMeeting={open} />);
    expect(screen.queryByTestId('lookup-meetings')).toBeNull();
    rerender(<WordPopover lookup={lookup} meetings={[met]} openMeeting={open} />);
    const item = screen.getByTestId('lookup-meeting');
    expect(item.textContent).toContain('River walk · 1:05');
    expect(item.textContent).toContain('By the river bank.');
    await act(async () => fireEvent.click(item));
    expect(open).toHaveBeenCalledWith(met);
  });
});
