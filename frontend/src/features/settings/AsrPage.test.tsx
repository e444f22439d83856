import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useReducer } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { DesktopApi } from '../../api/desktopApi';
import type { ASRStatus, DesktopEvent } from '../../api/types';
import { initLanguage, setLanguagePreference } from '../../i18n';
import { resetStorageMemory } from '../../lib/storage';
import { ShellContext, type ShellContextValue } from '../../shell/context';
import { type ShellAction, initialShellState, shellReducer } from '../../shell/state';
import { AsrPage } from './AsrPage';

const CATALOGUE: [string, string, string, number, number][] = [
  ['tiny', 'Tiny', '77.7 MB', 5, 1],
  ['base', 'Base', '148 MB', 5, 2],
  ['small', 'Small', '487.6 MB', 4, 3],
  ['medium', 'Medium', '1.53 GB', 3, 4],
  ['large-v3-turbo-q5_0', 'Large v3 Turbo (压缩版)', '574 MB', 4, 5],
  ['large-v3-turbo', 'Large v3 Turbo', '1.62 GB', 3, 5],
  ['large-v3', 'Large v3', '3.1 GB', 2, 5],
  ['small.en', 'Small (English)', '487.6 MB', 4, 4],
];

// Behaves like the native manager: downloads wait until the test finishes or fails them.
function fakeApi(opts: { engine?: boolean; downloaded?: string[] } = {}) {
  const downloaded = new Set(opts.downloaded ?? []);
  let active = 'large-v3-turbo-q5_0';
  let mirror = 'huggingface';
  let vad = true;
  let threadsSetting = 0;
  const calls: string[] = [];
  const running = new Map<string, { resolve: () => void; reject: (e: Error) => void }>();
  const status = (): ASRStatus => ({
    activeModel: active,
    mirror,
    engineAvailable: opts.engine ?? true,
    modelsDir: '/data/models/whisper',
    models: CATALOGUE.map(([id, name, sizeLabel, speedScore, accuracyScore]) => ({
      id,
      name,
      fileName: `ggml-${id}.bin`,
      sizeLabel,
      speedScore,
      accuracyScore,
      recommended: id === 'large-v3-turbo-q5_0' || undefined,
      englishOnly: id.endsWith('.en') || undefined,
      downloaded: downloaded.has(id),
      downloading: running.has(id),
      progress: 0,
    })),
    vad: { enabled: vad, downloaded: true, downloading: false, progress: 0 },
    threads: threadsSetting || 5,
    threadsSetting,
    threadsMax: 8,
    threadsAuto: 5,
  });
  const api = {
    nativeAvailable: true,
    getASRStatus: async () => status(),
    setActiveASRModel: async (id: string) => {
      calls.push(`active ${id}`);
      active = id;
      return status();
    },
    setASRVadEnabled: async (on: boolean) => {
      calls.push(`vad ${on}`);
      vad = on;
      return status();
    },
    setASRThreads: async (n: number) => {
      calls.push(`threads ${n}`);
      threadsSetting = n;
      return status();
    },
    setASRMirror: async (m: string) => {
      calls.push(`mirror ${m}`);
      mirror = m;
      return status();
    },
    downloadASRModel: (id: string) => {
      calls.push(`download ${id}`);
      return new Promise<ASRStatus>((resolve, reject) => {
        running.set(id, {
          resolve: () => {
            running.delete(id);
            downloaded.add(id);
            resolve(status());
          },
          reject: (e) => {
            running.delete(id);
            reject(e);
          },
        });
      });
    },
    cancelASRModelDownload: async (id: string) => {
      calls.push(`cancel ${id}`);
      running.get(id)?.reject(new Error('context canceled'));
    },
    deleteASRModel: async (id: string) => {
      calls.push(`delete ${id}`);
      downloaded.delete(id);
      return status();
    },
  } as unknown as DesktopApi;
  return { api, calls, running };
}

let dispatchEvent: (e: DesktopEvent) => void = () => undefined;

function Harness({ api }: { api: DesktopApi }) {
  const [state, dispatch] = useReducer(shellReducer, initialShellState());
  dispatchEvent = (event) => dispatch({ type: 'event', event } as ShellAction);
  const ctx = { api, state, dispatch } as unknown as ShellContextValue;
  return (
    <ShellContext.Provider value={ctx}>
      <AsrPage />
    </ShellContext.Provider>
  );
}

const row = (id: string) => screen.getByTestId(`asr-model-${id}`);

beforeEach(() => {
  localStorage.clear();
  resetStorageMemory();
  initLanguage();
  setLanguagePreference('en');
});
afterEach(cleanup);

describe('Speech recognition page', () => {
  it('lists the models with descriptions, scores and the engine pill', async () => {
    const { api } = fakeApi({ engine: false, downloaded: ['base'] });
    render(<Harness api={api} />);
    await screen.findByTestId('asr-model-tiny');
    expect(screen.getByTestId('asr-engine-missing').textContent).toBe('whisper-cli not found');
    const q5 = row('large-v3-turbo-q5_0');
    expect(q5.textContent).toContain('Large v3 Turbo (Quantized)');
    expect(q5.textContent).toContain('Recommended');
    expect(q5.textContent).toContain('Best balance of accuracy and speed; recommended default.');
    expect(row('large-v3').querySelectorAll('.asr-dot.on')).toHaveLength(2 + 5);
    // The active model is not downloaded, so no radio is checked; a downloaded model offers Delete.
    expect(screen.queryAllByRole('radio', { checked: true }).filter((r) => r.classList.contains('asr-radio'))).toHaveLength(0);
    expect(screen.getByTestId('asr-delete-base')).toBeTruthy();
    expect(screen.getByTestId('asr-download-tiny')).toBeTruthy();
  });

  it('confirms a model that is not downloaded, shows its progress and selects it when done', async () => {
    const { api, calls, running } = fakeApi({ downloaded: ['base'] });
    render(<Harness api={api} />);
    fireEvent.click(await screen.findByTestId('asr-model-small'));
    const dialog = screen.getByTestId('asr-confirm');
    expect(dialog.textContent).toContain('Download Small');
    expect(dialog.textContent).toContain('This model is not downloaded yet (~487.6 MB). It will be selected automatically once finished.');
    fireEvent.click(screen.getByTestId('asr-confirm-download'));
    await waitFor(() => expect(running.has('small')).toBe(true));

    act(() => dispatchEvent({ type: 'asr.progress', payload: { modelId: 'small', percent: 1, downloadedBytes: 5, totalBytes: 500, done: false }, timestamp: 1 }));
    const bar = screen.getByTestId('asr-progress-small');
    expect(bar.textContent).toContain('1%');
    expect((bar.querySelector('.progress-fill') as HTMLElement).style.width).toBe('2%');
    act(() => dispatchEvent({ type: 'asr.progress', payload: { modelId: 'small', percent: 42.7, downloadedBytes: 210, totalBytes: 500, done: false }, timestamp: 2 }));
    expect(screen.getByTestId('asr-progress-small').textContent).toContain('42%');
    expect(screen.getByTestId('asr-cancel-small')).toBeTruthy();

    await act(async () => running.get('small')?.resolve());
    await waitFor(() => expect(calls).toContain('active small'));
    expect(screen.getByRole('radio', { name: 'Small' }).getAttribute('aria-checked')).toBe('true');
    expect(screen.queryByTestId('asr-progress-small')).toBeNull();

    // Choosing a downloaded model makes it active at once.
    fireEvent.click(row('base'));
    await waitFor(() => expect(screen.getByRole('radio', { name: 'Base' }).getAttribute('aria-checked')).toBe('true'));
    expect(screen.queryByTestId('asr-confirm')).toBeNull();
  });

  it('does not select a finished download when another model was chosen meanwhile', async () => {
    const { api, calls, running } = fakeApi({ downloaded: ['base'] });
    render(<Harness api={api} />);
    fireEvent.click(await screen.findByTestId('asr-model-medium'));
    fireEvent.click(screen.getByTestId('asr-confirm-download'));
    await waitFor(() => expect(running.has('medium')).toBe(true));
    fireEvent.click(row('base'));
    await waitFor(() => expect(calls).toContain('active base'));
    await act(async () => running.get('medium')?.resolve());
    await waitFor(() => expect(screen.getByTestId('asr-delete-medium')).toBeTruthy());
    expect(calls).not.toContain('active medium');
  });

  it('keeps a cancelled download silent and translates other failures', async () => {
    const { api, calls, running } = fakeApi();
    render(<Harness api={api} />);
    fireEvent.click(await screen.findByTestId('asr-download-tiny'));
    await waitFor(() => expect(running.has('tiny')).toBe(true));
    fireEvent.click(screen.getByTestId('asr-cancel-tiny'));
    await waitFor(() => expect(screen.getByTestId('asr-download-tiny')).toBeTruthy());
    expect(calls).toEqual(['download tiny', 'cancel tiny']);
    expect(screen.queryByTestId('asr-error')).toBeNull();

    fireEvent.click(screen.getByTestId('asr-download-base'));
    await waitFor(() => expect(running.has('base')).toBe(true));
    await act(async () => running.get('base')?.reject(new Error('download Base: HTTP 404')));
    expect((await screen.findByTestId('asr-error')).textContent).toBe(
      'Model download failed (HTTP 404); try again later or switch the download source',
    );
  });

  it('marks English-only models and sets voice-activity detection and threads', async () => {
    const { api, calls } = fakeApi();
    render(<Harness api={api} />);
    await screen.findByTestId('asr-model-small.en');
    expect(screen.getByTestId('asr-english-small.en').textContent).toBe('English only, more accurate for English');
    expect(screen.queryByTestId('asr-english-small')).toBeNull();

    const vad = screen.getByTestId('asr-vad');
    expect(vad.getAttribute('aria-checked')).toBe('true');
    fireEvent.click(vad);
    await waitFor(() => expect(screen.getByTestId('asr-vad').getAttribute('aria-checked')).toBe('false'));

    const threads = screen.getByTestId('asr-threads') as HTMLSelectElement;
    expect(threads.value).toBe('0');
    expect(threads.options[0]!.textContent).toBe('Automatic (5)');
    expect(threads.options).toHaveLength(9);
    fireEvent.change(threads, { target: { value: '3' } });
    await waitFor(() => expect((screen.getByTestId('asr-threads') as HTMLSelectElement).value).toBe('3'));
    expect(calls).toEqual(['vad false', 'threads 3']);
  });

  it('follows a failed background download and switches the mirror', async () => {
    const { api, calls } = fakeApi();
    render(<Harness api={api} />);
    await screen.findByTestId('asr-model-tiny');
    act(() => dispatchEvent({ type: 'asr.progress', payload: { modelId: 'tiny', percent: 10, downloadedBytes: 1, totalBytes: 10, done: false }, timestamp: 1 }));
    expect(screen.getByTestId('asr-progress-tiny')).toBeTruthy();
    act(() => dispatchEvent({ type: 'asr.model.download', payload: { modelId: 'tiny', percent: 0, downloadedBytes: 0, totalBytes: 0, done: false, error: 'canceled' }, timestamp: 2 }));
    expect(screen.queryByTestId('asr-progress-tiny')).toBeNull();

    fireEvent.click(screen.getByTestId('asr-mirror-hf-mirror'));
    await waitFor(() => expect(screen.getByTestId('asr-mirror-hf-mirror').getAttribute('aria-checked')).toBe('true'));
    expect(calls).toEqual(['mirror hf-mirror']);
  });
});
