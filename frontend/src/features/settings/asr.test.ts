import { describe, expect, it } from 'vitest';
import { renderMessage } from '../../i18n';
import { asrErrorText, barWidth } from './asr';

const t = (key: string, params?: Record<string, string | number>) => renderMessage('en', key, params);

describe('asrErrorText', () => {
  it.each([
    ['context canceled', null],
    ['download Tiny: context canceled', null],
    ['model is already downloading', 'This model is already downloading'],
    ['unknown whisper model "Tiny"', 'Unknown speech recognition model'],
    ['download Large v3 Turbo (压缩版): HTTP 503', 'Model download failed (HTTP 503); try again later or switch the download source'],
    ['download Tiny: unexpected Content-Range "bytes 0-9/10"', 'The download source sent data that does not match the part already downloaded; please try again'],
    ['download Tiny: GET https://h/x: could not connect', 'Cannot reach the model download source; check your network or switch the download source'],
    ['GET https://h/ggml-tiny.bin: no data received for 60s', 'The download was interrupted; downloading again resumes where it stopped'],
    ['write model file: write /m/ggml-tiny.bin.part: no space left on device', 'Cannot save the model file (disk full or no write permission)'],
    ['create models dir: mkdir /m: permission denied', 'Cannot save the model file (disk full or no write permission)'],
    ['请先在「设置 → 语音识别」中下载一个 Whisper 模型', 'Download a Whisper model in “Settings → Speech Recognition” first'],
    ['download Base: incomplete body (2000 of 5000 bytes)', 'The download source sent an incomplete file; try again or switch the download source'],
    ['download Tiny: empty response', 'The download source sent an incomplete file; try again or switch the download source'],
    ['something else', 'something else'],
  ])('%s', (native, shown) => {
    expect(asrErrorText(new Error(native), t, 'en')).toBe(shown);
  });
});

describe('barWidth', () => {
  it('keeps a running bar visible and within the track', () => {
    expect([barWidth(0), barWidth(1.5), barWidth(42), barWidth(130), barWidth(Number.NaN)]).toEqual([2, 2, 42, 100, 2]);
  });
});
