import { beforeEach, describe, expect, it } from 'vitest';
import type { DesktopApi } from '../../api/desktopApi';
import type { ASRStatus, DownloadTask, VideoItem, WhisperModel } from '../../api/types';
import { resetStorageMemory } from '../../lib/storage';
import { LibraryAutomation } from './automation';

const model = (id: string, downloaded = false, recommended = false) => ({ id, name: id, sizeLabel: '1 MB', downloaded, recommended }) as WhisperModel;

/** A desktop API double that records calls; `downloads` controls the model download. */
function fakeApi(opts: { asr: ASRStatus; videos?: string[]; tasks?: DownloadTask[]; failTranscribe?: string[]; notEnglish?: string[] }) {
  const calls: [string, ...unknown[]][] = [];
  let release: (ok: boolean) => void = () => {};
  const downloadDone = new Promise<boolean>((r) => (release = r));
  const api = {
    getASRStatus: async () => (calls.push(['getASRStatus']), opts.asr),
    downloadASRModel: async (id: string) => {
      calls.push(['downloadASRModel', id]);
      if (!(await downloadDone)) throw new Error('语音识别失败: network');
      return opts.asr;
    },
    setActiveASRModel: async (id: string) => {
      calls.push(['setActiveASRModel', id]);
      throw new Error('ignored');
    },
    listVideos: async () => (opts.videos ?? []).map((videoId) => ({ videoId }) as VideoItem),
    listTasks: async () => opts.tasks ?? [],
    transcribeVideoWithOptions: async (id: string, o: unknown) => {
      calls.push(['transcribe', id, o]);
      if (opts.failTranscribe?.includes(id)) throw new Error('音频提取失败: boom');
      if (opts.notEnglish?.includes(id)) throw new Error('asr_not_english: de');
      return { videoId: id } as VideoItem;
    },
    translateVideoSubtitles: async (id: string, target: string) => (calls.push(['translate', id, target]), { videoId: id } as VideoItem),
  } as unknown as DesktopApi;
  return { api, calls, release: (ok: boolean) => release(ok) };
}

function automation(api: DesktopApi) {
  const events: string[] = [];
  const a = new LibraryAutomation({
    api,
    navigateToLibrary: () => events.push('navigate'),
    setAsr: () => events.push('asr'),
    reloadVideos: async () => void events.push('reload'),
    sleep: async () => {},
  });
  return { a, events };
}

beforeEach(() => {
  localStorage.clear();
  resetStorageMemory();
});

describe('automatic transcription of imported files', () => {
  it('asks once for two imports without a model, downloads it once and transcribes both in turn', async () => {
    const f = fakeApi({ asr: { activeModel: '', models: [model('base'), model('turbo', false, true)] } as ASRStatus, videos: ['loc_a', 'loc_b'] });
    const { a, events } = automation(f.api);
    await a.onLocalVideosImported(['loc_a']);
    await a.onLocalVideosImported(['loc_b']);
    expect(a.getState().modelDialog?.videoIds).toEqual(['loc_a', 'loc_b']);
    expect(events[0]).toBe('navigate');

    const ids = a.getState().modelDialog!.videoIds;
    const first = a.downloadThenTranscribe(ids, 'turbo');
    const second = a.downloadThenTranscribe(['loc_b'], 'turbo'); // joins the running download
    expect(a.getState().modelDialog).toBeNull();
    expect(a.getState().waiting).toEqual({ loc_a: { modelId: 'turbo', percent: 0 }, loc_b: { modelId: 'turbo', percent: 0 } });
    a.onModelProgress('turbo', 42);
    a.onModelProgress('other', 99);
    expect(a.getState().waiting.loc_a?.percent).toBe(42);
    f.release(true);
    await Promise.all([first, second]);

    expect(f.calls.filter((c) => c[0] === 'downloadASRModel')).toEqual([['downloadASRModel', 'turbo']]);
    const transcribed = f.calls.filter((c) => c[0] === 'transcribe').map((c) => c[1]);
    expect(transcribed.slice(0, 2)).toEqual(['loc_a', 'loc_b']);
    expect(f.calls.find((c) => c[0] === 'transcribe')?.[2]).toEqual({ modelId: 'turbo', smartSegment: true });
    expect(a.getState().waiting).toEqual({});
    expect(a.getState().notice).toBeNull();
  });

  it('uses a downloaded model at once, translates when asked, and goes on after a failure', async () => {
    localStorage.setItem('lumaread.desktop.downloadPrefs.v1', JSON.stringify({ translateToZh: true, smartSegment: false }));
    localStorage.setItem('lumaread.desktop.translationLang.v1', 'ja');
    const f = fakeApi({
      asr: { activeModel: 'small', models: [model('base', true), model('small', true)] } as ASRStatus,
      videos: ['loc_a', 'loc_b'],
      failTranscribe: ['loc_a'],
    });
    const { a, events } = automation(f.api);
    await a.onLocalVideosImported(['loc_a', 'loc_b']);
    expect(f.calls.filter((c) => c[0] === 'transcribe')).toEqual([
      ['transcribe', 'loc_a', { modelId: 'small', smartSegment: false }],
      ['transcribe', 'loc_b', { modelId: 'small', smartSegment: false }],
    ]);
    expect(f.calls.filter((c) => c[0] === 'translate')).toEqual([['translate', 'loc_b', 'ja']]);
    expect(String((a.getState().notice?.message as Error).message)).toContain('音频提取失败');
    expect(events.at(-1)).toBe('reload');
  });

  it('leaves a video in another language to the failure notice that offers it, and goes on', async () => {
    const f = fakeApi({
      asr: { activeModel: 'small', models: [model('small', true)] } as ASRStatus,
      videos: ['loc_a', 'loc_b'],
      notEnglish: ['loc_a'],
    });
    const { a } = automation(f.api);
    await a.onLocalVideosImported(['loc_a', 'loc_b']);
    expect(f.calls.filter((c) => c[0] === 'transcribe').map((c) => c[1])).toEqual(['loc_a', 'loc_b']);
    expect(a.getState().notice).toBeNull();
  });

  it('offers a retry when the model download fails and skips videos that never arrive', async () => {
    const f = fakeApi({ asr: { activeModel: '', models: [model('base')] } as ASRStatus, videos: [], tasks: [] });
    const { a } = automation(f.api);
    const run = a.downloadThenTranscribe(['loc_x'], 'base');
    f.release(false);
    await run;
    expect(a.getState().waiting).toEqual({});
    expect(a.getState().notice?.retry).toBeTypeOf('function');
    // a video with no import task running is given up at once
    await a.transcribe(['loc_x'], 'base');
    expect(f.calls.some((c) => c[0] === 'transcribe')).toBe(false);
  });
});
