import { describe, expect, it } from 'vitest';
import type { DownloadTask } from '../../api/types';
import { INTERRUPTED_MESSAGE, formatDuration, interruptedCount, isPlaylistURL } from './downloads';

describe('playlist links', () => {
  it.each([
    ['https://www.youtube.com/playlist?list=PL123', true],
    ['https://m.youtube.com/playlist?list=PL123', true],
    ['https://www.youtube.com/playlist', false],
    ['https://www.youtube.com/@SomeChannel', true],
    ['https://www.youtube.com/@SomeChannel/videos', true],
    ['https://www.youtube.com/channel/UC123/streams', true],
    // one video inside a playlist keeps being one video
    ['https://www.youtube.com/watch?v=dQw4w9WgXcQ&list=PL123', false],
    ['https://youtu.be/dQw4w9WgXcQ?list=PL123', false],
    ['https://www.youtube.com/shorts/abc', false],
    ['https://example.com/playlist?list=1', false],
    ['not a url', false],
  ])('%s', (url, want) => expect(isPlaylistURL(url)).toBe(want));

  it('formats durations', () => {
    expect(formatDuration(61)).toBe('1:01');
    expect(formatDuration(3725)).toBe('1:02:05');
    expect(formatDuration(0)).toBe('');
  });
});

describe('interrupted tasks', () => {
  it('counts only the rows start-up marked as stopped by closing', () => {
    const task = (status: string, errorMessage = ''): DownloadTask => ({ id: status + errorMessage, videoId: 'v', url: '', title: '', status, stage: '', progress: 0, createdAt: 0, updatedAt: 0, errorMessage }) as DownloadTask;
    expect(interruptedCount([task('failed', INTERRUPTED_MESSAGE), task('failed', 'yt-dlp failed: x'), task('queued'), task('failed', INTERRUPTED_MESSAGE)])).toBe(2);
  });
});
