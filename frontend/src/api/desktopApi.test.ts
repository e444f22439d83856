import { afterEach, describe, expect, expectTypeOf, it, vi } from 'vitest';
import { createDesktopApi, NATIVE_UNAVAILABLE } from './desktopApi';
import { fnv1a32, methodId } from './fnv';
import { type OpArgs, type OpResult, operations } from './operations';
import { buildShowcaseData, showcaseResponder } from './showcase';
import { coverUrl, dictionaryPackageUrl, mediaUrl, subtitlesUrl } from './bridgeUrls';
import type { Transport } from './transport';
import type { EnqueueResult, RuntimeInfo, VideoItem } from './types';
import { STORAGE_KEYS as K, resetStorageMemory } from '../lib/storage';

afterEach(() => {
  localStorage.clear();
  resetStorageMemory();
});

function fakeTransport(reply: (id: number, args: unknown[]) => unknown = () => null) {
  const calls: { id: number; args: unknown[] }[] = [];
  const transport: Transport = {
    call: async (id, args) => {
      calls.push({ id, args });
      return reply(id, args);
    },
  };
  return { calls, transport };
}

// Checked by the type checker (npm run typecheck): results must keep their types whether or not
// the operation takes arguments.
it('types each operation by its own arguments and result', () => {
  expectTypeOf<OpResult<'getRuntimeInfo'>>().toEqualTypeOf<RuntimeInfo>();
  expectTypeOf<OpResult<'enqueueDownload'>>().toEqualTypeOf<EnqueueResult>();
  expectTypeOf<OpResult<'importVideoSubtitle'>>().toEqualTypeOf<VideoItem | null>();
  expectTypeOf<OpArgs<'renameVideo'>>().toEqualTypeOf<[videoId: string, title: string]>();
  expectTypeOf<OpResult<'renameVideo'>>().not.toBeNever();
});

describe('method ids', () => {
  it('are 32-bit FNV-1a over UTF-8', () => {
    expect(fnv1a32('')).toBe(0x811c9dc5);
    expect(fnv1a32('a')).toBe(0xe40c292c);
    expect(fnv1a32('foobar')).toBe(0xbf9cf968);
    expect(fnv1a32('é')).not.toBe(fnv1a32('\u00e9'.normalize('NFD')));
    expect(methodId('GetRuntimeInfo')).toBe(fnv1a32('main.DesktopService.GetRuntimeInfo'));
  });

  it('are distinct across the operation table', () => {
    const ids = Object.values(operations).map((o) => methodId(o.method));
    expect(new Set(ids).size).toBe(ids.length);
    expect(ids.length).toBe(91);
  });
});

describe('native calls', () => {
  it('send the method id and the arguments in order with their defaults', async () => {
    localStorage.setItem(K.translationLang, 'ja');
    localStorage.setItem(K.playbackSettings, JSON.stringify({ defaultImmersive: true }));
    const { calls, transport } = fakeTransport();
    const api = createDesktopApi('native', transport);
    await api.enqueueDownload({ url: 'https://example.org/v' });
    await api.openPlayerWindow('abcd1234');
    await api.checkAppUpdate();
    await api.checkToolchainUpdates();
    await api.syncDictionaryPackage('englishJapanese');
    await api.importVideoSubtitle('abcd1234');
    await api.translateVideoSubtitles('abcd1234');
    await api.verifyEmailCode('a@b.c', 'ch1', '123456');
    expect(calls).toEqual([
      {
        id: methodId('EnqueueDownload'),
        args: [
          {
            url: 'https://example.org/v',
            videoId: '',
            title: '',
            channel: '',
            thumbnailUrl: '',
            quality: 'best',
            force: false,
            skipBuiltInSubs: false,
            autoTranscribe: false,
            whisperModelId: '',
            smartSegment: true,
            autoTranslate: false,
            translateTargetLang: 'ja',
          },
        ],
      },
      { id: methodId('OpenPlayerWindow'), args: ['abcd1234', false, true] },
      { id: methodId('CheckAppUpdate'), args: [true] },
      { id: methodId('CheckToolchainUpdates'), args: [false] },
      { id: methodId('SyncDictionaryPackage'), args: ['englishJapanese', false] },
      { id: methodId('ImportVideoSubtitle'), args: ['abcd1234', ''] },
      { id: methodId('TranslateVideoSubtitles'), args: ['abcd1234', 'ja'] },
      { id: methodId('VerifyEmailCode'), args: ['a@b.c', 'ch1', '123456'] },
    ]);
  });

  it('decode empty lists and references and pass the service error text unchanged', async () => {
    const { transport } = fakeTransport((id) => {
      if (id === methodId('RenameVideo')) throw new Error('invalid video ID');
      return null;
    });
    const api = createDesktopApi('native', transport);
    expect(await api.listVideos()).toEqual([]);
    expect(await api.getAuthSession()).toBeNull();
    await expect(api.renameVideo('x', 'y')).rejects.toThrow(/^invalid video ID$/);
  });

  it('are never made in a plain browser', async () => {
    const { calls, transport } = fakeTransport();
    const api = createDesktopApi('browser', transport);
    expect(api.nativeAvailable).toBe(false);
    await expect(api.listVideos()).rejects.toThrow(NATIVE_UNAVAILABLE);
    expect(calls).toEqual([]);
  });
});

describe('showcase mode', () => {
  it('answers reads from the demonstration data and offers native actions', async () => {
    const data = buildShowcaseData(1_700_000_000_000);
    const api = createDesktopApi('showcase', null, showcaseResponder(data));
    expect(api.nativeAvailable).toBe(true);
    expect(await api.listVideos()).toHaveLength(data.videos.length);
    expect(new Set((await api.listTasks()).map((t) => t.status))).toEqual(
      new Set(['queued', 'downloading', 'processing', 'completed', 'failed', 'canceled']),
    );
    expect(JSON.parse(await api.getVocabulary())).toHaveLength(data.vocabulary.length);
    await expect(api.saveVocabulary('[]')).resolves.toBeUndefined();
    await expect(api.deleteVideo('x')).rejects.toThrow();
  });
});

describe('subscribeEvents', () => {
  const fire = (name: string, data: unknown) =>
    window.dispatchEvent(new CustomEvent('lumaread:native', { detail: { name, data } }));

  it('routes window-shell events to their handlers with the data checks', () => {
    const api = createDesktopApi('native', fakeTransport().transport);
    const h = {
      onDesktopEvent: vi.fn(),
      onOpenVideo: vi.fn(),
      onPlayerLoadVideo: vi.fn(),
      onPlayerHidden: vi.fn(),
      onFilesImported: vi.fn(),
      onLocalVideosImported: vi.fn(),
    };
    const off = api.subscribeEvents(h);
    fire('desktop:event', { type: 'task.updated', payload: {} });
    fire('desktop:event', { type: 7 });
    fire('desktop:open_video', '');
    fire('desktop:open_video', 'abcd');
    fire('player:load_video', 'efgh');
    fire('player:hidden', null);
    fire('desktop:files_imported', 'three');
    fire('desktop:files_imported', 3);
    fire('desktop:local_videos_imported', []);
    fire('desktop:local_videos_imported', ['loc_1']);
    off();
    fire('player:hidden', null);
    expect(h.onDesktopEvent).toHaveBeenCalledTimes(1);
    expect(h.onOpenVideo.mock.calls).toEqual([['abcd']]);
    expect(h.onPlayerLoadVideo.mock.calls).toEqual([['efgh']]);
    expect(h.onPlayerHidden).toHaveBeenCalledTimes(1);
    expect(h.onFilesImported.mock.calls).toEqual([[1], [3]]);
    expect(h.onLocalVideosImported.mock.calls).toEqual([[['loc_1']]]);
  });

  it('registers nothing in showcase mode', () => {
    const api = createDesktopApi('showcase', null, () => undefined);
    const onPlayerHidden = vi.fn();
    api.subscribeEvents({ onPlayerHidden });
    fire('player:hidden', null);
    expect(onPlayerHidden).not.toHaveBeenCalled();
  });
});

it('builds bridge URLs from a base with trailing slashes', () => {
  const base = 'http://127.0.0.1:48215//';
  expect(mediaUrl(base, 'a b/c')).toBe('http://127.0.0.1:48215/v1/media/a%20b%2Fc');
  expect(coverUrl(base, 'abcd')).toBe('http://127.0.0.1:48215/v1/cover/abcd');
  expect(coverUrl(base, 'abcd', true)).toMatch(/^data:image\/svg\+xml/);
  expect(subtitlesUrl(base, 'abcd')).toBe('http://127.0.0.1:48215/v1/subtitles/abcd?format=vtt');
  expect(subtitlesUrl(base, 'abcd', { format: 'srt', lang: 'zh-Hans', file: 'video.zh Hans.srt' })).toBe(
    'http://127.0.0.1:48215/v1/subtitles/abcd?format=srt&lang=zh-Hans&file=video.zh%20Hans.srt',
  );
  expect(dictionaryPackageUrl(base, 'englishKorean')).toBe('http://127.0.0.1:48215/v1/dictionaries/englishKorean');
});
