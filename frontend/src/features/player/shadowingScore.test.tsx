import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DesktopApi } from '../../api/desktopApi';
import type { Cue } from '../../lib/subtitles';
import { ShadowingPanel, scoreHeard, useShadowing } from './Shadowing';

afterEach(cleanup);

// A recorder that hands over a few bytes when stopped.
class FakeRecorder {
  state = 'inactive';
  mimeType = 'audio/webm;codecs=opus';
  ondataavailable: ((e: { data: Blob }) => void) | null = null;
  onstop: (() => void) | null = null;
  start() {
    this.state = 'recording';
  }
  stop() {
    this.state = 'inactive';
    this.ondataavailable?.({ data: new Blob([new Uint8Array([0x1a, 0x45, 0xdf, 0xa3])], { type: this.mimeType }) });
    this.onstop?.();
  }
}

beforeEach(() => {
  vi.stubGlobal('MediaRecorder', FakeRecorder);
  Object.defineProperty(navigator, 'mediaDevices', { configurable: true, value: { getUserMedia: async () => ({ getTracks: () => [] }) } });
  URL.createObjectURL = () => 'blob:recording';
  URL.revokeObjectURL = () => undefined;
});

const line: Cue = { index: 0, startSec: 1, endSec: 3, text: 'The cat sat on the mat.' };

function Harness({ api }: { api: DesktopApi }) {
  const s = useShadowing({ videoRef: { current: null }, playLine: () => undefined, api });
  return (
    <>
      <button data-testid="rec" onClick={() => void s.record(line)} />
      <ShadowingPanel shadowing={s} />
    </>
  );
}

async function recordOnce() {
  await act(async () => fireEvent.click(screen.getByTestId('rec')));
  await act(async () => fireEvent.click(screen.getByTestId('shadowing-stop')));
}

describe('the offline score of shadowing', () => {
  it('compares what the model heard with the line, as dictation does', () => {
    expect(scoreHeard('The cat sat on the mat.', 'the cat sat on a mat')).toEqual({
      percent: 83,
      marks: [
        { word: 'The', status: 'ok' },
        { word: 'cat', status: 'ok' },
        { word: 'sat', status: 'ok' },
        { word: 'on', status: 'ok' },
        { word: 'the', status: 'wrong' },
        { word: 'mat.', status: 'ok' },
      ],
    });
    expect(scoreHeard('The cat sat.', '').percent).toBe(0);
  });

  it('sends the recording as a data: URL and shows the score, the marks and what was heard', async () => {
    const transcribeRecording = vi.fn(async () => ({ text: 'The cat sat on a mat.', model: 'tiny' }));
    render(<Harness api={{ nativeAvailable: true, transcribeRecording } as unknown as DesktopApi} />);
    await recordOnce();
    await act(async () => fireEvent.click(screen.getByTestId('shadowing-score')));
    await waitFor(() => expect(screen.getByTestId('shadowing-percent').textContent).toBe('83% right'));
    const [, audio] = transcribeRecording.mock.calls[0] as unknown as [string, string];
    expect(audio).toMatch(/^data:audio\/webm;codecs=opus;base64,GkXfow==$/);
    expect(screen.getByTestId('shadowing-marks').querySelectorAll('[data-status=wrong]')).toHaveLength(1);
    expect(screen.getByTestId('shadowing-heard').textContent).toBe('Heard: The cat sat on a mat.');
  });

  it('translates a native failure, and a cancel stops the run and drops its answer', async () => {
    let release: (v: { text: string; model: string }) => void = () => undefined;
    const transcribeRecording = vi
      .fn()
      .mockRejectedValueOnce(new Error('请先在「设置 → 语音识别」中下载一个 Whisper 模型'))
      .mockImplementationOnce(() => new Promise((r) => (release = r)));
    const cancelRecordingTranscription = vi.fn(async () => true);
    render(<Harness api={{ nativeAvailable: true, transcribeRecording, cancelRecordingTranscription } as unknown as DesktopApi} />);
    await recordOnce();
    await act(async () => fireEvent.click(screen.getByTestId('shadowing-score')));
    await waitFor(() => expect(screen.getByTestId('shadowing-score-error').textContent).toBe('Download a Whisper model in “Settings → Speech Recognition” first'));

    await act(async () => fireEvent.click(screen.getByTestId('shadowing-score')));
    await waitFor(() => screen.getByTestId('shadowing-scoring'));
    await act(async () => fireEvent.click(screen.getByTestId('shadowing-score-cancel')));
    const [id] = transcribeRecording.mock.calls[1] as unknown as [string];
    expect(cancelRecordingTranscription).toHaveBeenCalledWith(id);
    await act(async () => release({ text: 'late answer', model: 'tiny' }));
    expect(screen.queryByTestId('shadowing-result')).toBeNull();
    expect(screen.queryByTestId('shadowing-scoring')).toBeNull();
  });

  it('offers no score without the native side', async () => {
    render(<Harness api={{ nativeAvailable: false } as unknown as DesktopApi} />);
    await recordOnce();
    expect(screen.queryByTestId('shadowing-score')).toBeNull();
  });
});
