import { describe, expect, it } from 'vitest';
import { describeError } from './describe';

describe('errors shown as what failed and what to do', () => {
  it.each([
    [
      'offline tool install (from a job)',
      "install yt-dlp: resolve yt-dlp checksum: GET https://github.com/yt-dlp/yt-dlp/releases/latest/download/SHA2-256SUMS: Couldn't resolve host name",
      'Could not install yt-dlp: the download site cannot be reached. Check your internet connection and try again, or use the system’s copies.',
    ],
    [
      'offline tool install (from the settings page)',
      'download deno: GET https://github.com/denoland/deno/releases/latest/download/deno-x86_64-unknown-linux-gnu.zip: Could not connect to server',
      'Could not install Deno: the download site cannot be reached. Check your internet connection and try again, or use the system’s copies.',
    ],
    ['a bad status from the release site', 'resolve ffmpeg checksum: checksum HTTP 404', 'Could not install FFmpeg: the download site cannot be reached. Check your internet connection and try again, or use the system’s copies.'],
    ['checksum mismatch', 'verify ffmpeg sha256 mismatch: expected aa, got bb', 'The downloaded FFmpeg failed its checksum check and was not installed. Try again later.'],
    [
      'no build for this system',
      'install ffmpeg: unsupported platform linux/riscv64 for self-managed ffmpeg',
      'FFmpeg cannot be installed automatically on this system. Install it with your system’s package manager, then turn on “Use the system’s copies”.',
    ],
    [
      'the site’s bot check',
      "yt-dlp failed: ERROR: [youtube] dQw4w9WgXcQ: Sign in to confirm you're not a bot. Use --cookies-from-browser or --cookies for the authentication.",
      'The site wants you to sign in to prove you are not a bot. Choose the browser you are signed in with under Settings › General › “Use cookies from”, then retry.',
    ],
    ['site unreachable', 'yt-dlp failed: ERROR: [generic] Unable to download webpage: <urlopen error [Errno -3] Temporary failure in name resolution>', 'The video site cannot be reached. Check your internet connection and retry.'],
    [
      'cookies of a browser that is not there',
      'yt-dlp failed: ERROR: could not find firefox cookies database in "/home/u/.mozilla/firefox"',
      'The browser’s cookies could not be read. Check the browser and profile chosen under Settings › General › “Use cookies from”.',
    ],
    ['unsupported link', 'yt-dlp failed: ERROR: Unsupported URL: https://example.com/', 'The downloader does not support this link.'],
    [
      'speech model offline',
      "download Large v3 Turbo (压缩版): GET https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-large-v3-turbo-q5_0.bin: Couldn't resolve host name",
      'Could not download the speech model: the download source cannot be reached. Check your internet connection, or switch the download source to hf-mirror, and try again.',
    ],
  ])('%s', (_name, native, message) => {
    const d = describeError(new Error(native), 'en');
    expect(d.message).toBe(message);
    expect(d.details).toBe(native);
  });

  it('translates the bot hint and keeps texts it does not know as they are', () => {
    expect(describeError('yt-dlp failed: ERROR: Sign in to confirm you’re not a bot', 'zh').message).toContain('使用以下浏览器的 Cookie');
    expect(describeError('something else entirely', 'en')).toEqual({ message: 'something else entirely', details: '' });
    expect(describeError('Download interrupted when app closed; retry to resume.', 'en').details).toBe('');
  });

  it('a failed version check on a tool row is not a failed download', () => {
    expect(describeError('yt-dlp failed: exit status 1', 'en', { kind: 'tool' })).toEqual({ message: 'yt-dlp failed: exit status 1', details: '' });
    expect(describeError('install deno: download deno: unexpected HTTP 503', 'en', { kind: 'tool' }).message).toContain('Could not install Deno');
  });
});

describe('a site refusal of its own', () => {
  it('keeps the site’s reason, which the card shortens', () => {
    expect(describeError('yt-dlp failed: ERROR: [youtube] dQw4w9WgXcQ: Video unavailable', 'en')).toEqual({
      message: 'yt-dlp failed: ERROR: [youtube] dQw4w9WgXcQ: Video unavailable',
      details: '',
    });
  });
});
