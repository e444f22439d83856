import { afterEach, describe, expect, it, vi } from 'vitest';
import { dispatchNativeEvent, holdNativeEvents, takeHeldEvents } from '../api/desktopApi';
import { NATIVE_EVENT } from '../api/transport';
import type { Session, VideoItem } from '../api/types';
import { shellHooks } from './hooks';
import { STORAGE_KEYS } from '../lib/storage';
import { FIRST_VIDEOS, finishNativeLoad, seedState, startNativeLoad } from './nativeLoad';
import { type ShellAction, initialShellState, shellReducer } from './state';

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const session: Session = { sessionToken: 'tok', expiresAt: 0, user: { id: 'u1' } } as Session;

function fakeApi() {
  const calls = {
    runtime: deferred<unknown>(),
    videos: deferred<VideoItem[]>(),
    session: deferred<Session | null>(),
  };
  const api = {
    mode: 'browser' as const,
    getRuntimeInfo: () => calls.runtime.promise,
    listVideos: () => calls.videos.promise,
    listTasks: () => Promise.resolve([]),
    getToolchainStatus: () => Promise.reject(new Error('down')),
    getASRStatus: () => Promise.resolve({}),
    getAppUpdateState: () => Promise.resolve({ revision: 1 }),
    getAuthSession: () => calls.session.promise,
  };
  return { api: api as unknown as Parameters<typeof startNativeLoad>[0], calls };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('start-up load before the first render', () => {
  it('puts the answers that came into the first state and dispatches only the rest, follow-ups at mount', async () => {
    const { api, calls } = fakeApi();
    const arrived = vi.fn();
    const off = shellHooks.sessionArrived.add(arrived);
    const load = startNativeLoad(api);
    calls.videos.resolve([{ videoId: 'v1' } as VideoItem]);
    calls.session.resolve(session);
    await flush();

    const { state, seeded } = seedState(initialShellState(), load);
    expect(state.videos.map((v) => v.videoId)).toEqual(['v1']);
    expect(state.session?.user?.id).toBe('u1');
    expect(state.accountChecked).toBe(true);
    expect(state.toolchain).toBeNull(); // a failed call changes nothing
    expect(state.runtime).toBeNull(); // not answered yet
    expect(arrived).not.toHaveBeenCalled(); // nothing mounted to hear it yet

    const dispatched: ShellAction[] = [];
    const done = finishNativeLoad(load, seeded, (a) => dispatched.push(a));
    await flush();
    expect(arrived).toHaveBeenCalledTimes(1);
    expect(dispatched).toEqual([]);
    calls.runtime.resolve({ platform: 'linux/amd64', bridgeUrl: 'http://127.0.0.1:1' });
    await done;
    expect(dispatched.map((a) => a.type)).toEqual(['runtime']);
    off();
  });

  it('without a head start dispatches every answer, the session before the account counts as checked', async () => {
    const { api, calls } = fakeApi();
    const load = startNativeLoad(api);
    const types: string[] = [];
    const done = finishNativeLoad(load, new Set(), (a) => types.push(a.type));
    calls.session.reject(new Error('offline'));
    calls.videos.resolve([]);
    calls.runtime.resolve({ platform: 'linux/amd64', bridgeUrl: '' });
    await done;
    expect(types.sort()).toEqual(['accountChecked', 'asr', 'runtime', 'tasks', 'update', 'videos']);
  });
});

describe('the library in the first answer', () => {
  afterEach(() => localStorage.clear());
  const video = (id: string) => ({ videoId: id }) as VideoItem;

  it.each([
    // [stored sort, stored direction, page asked for (null: the whole list)]
    [null, null, [0, FIRST_VIDEOS, 'recent', 'desc']],
    ['duration', 'asc', [0, FIRST_VIDEOS, 'duration', 'asc']],
    ['size', 'desc', [0, FIRST_VIDEOS, 'size', 'desc']],
    // Orders the native side cannot reproduce exactly: collation, comprehension figures.
    ['title', 'asc', null],
    ['known', 'desc', null],
  ])('sort %s %s asks for %j', async (sort, dir, page) => {
    if (sort) localStorage.setItem(STORAGE_KEYS.libraryVideosSort, sort);
    if (dir) localStorage.setItem(STORAGE_KEYS.libraryVideosSortDir, dir);
    const { api: base } = fakeApi();
    const listVideosPage = vi.fn(() => Promise.resolve({ total: 5000, videos: [video('a'), video('b')] }));
    const listVideos = vi.fn(() => Promise.resolve([video('a')]));
    const api = { ...base, mode: 'native' as const, listVideosPage, listVideos };
    const load = startNativeLoad(api);
    await flush();
    const { state } = seedState(initialShellState(), load);
    if (page) {
      expect(listVideosPage).toHaveBeenCalledWith(...page);
      expect(listVideos).not.toHaveBeenCalled();
      expect(state.videos.map((v) => v.videoId)).toEqual(['a', 'b']);
      expect(state.videosPending).toBe(4998);
    } else {
      expect(listVideosPage).not.toHaveBeenCalled();
      expect(state.videosPending).toBe(0);
    }
  });

  it('an answer that is no page (a shell without the method) takes the whole list', async () => {
    const { api: base } = fakeApi();
    const api = { ...base, mode: 'native' as const, listVideosPage: () => Promise.resolve(null), listVideos: () => Promise.resolve([video('a'), video('b')]) };
    const load = startNativeLoad(api);
    await flush();
    const { state } = seedState(initialShellState(), load);
    expect(state.videos.map((v) => v.videoId)).toEqual(['a', 'b']);
    expect(state.videosPending).toBe(0);
  });

  it('the whole list ends the wait; events in between change the first screenful', () => {
    let state = shellReducer(initialShellState(), { type: 'videosFirst', videos: [video('a'), video('b')], total: 3 });
    expect(state.videosPending).toBe(1);
    state = shellReducer(state, { type: 'event', event: { type: 'video.deleted', payload: { videoId: 'a' }, timestamp: 1 } });
    expect(state.videos.map((v) => v.videoId)).toEqual(['b']);
    state = shellReducer(state, { type: 'videos', videos: [video('b'), video('c')] });
    expect(state.videosPending).toBe(0);
    expect(state.videos.map((v) => v.videoId)).toEqual(['b', 'c']);
  });
});

describe('events held until the main window subscribes', () => {
  afterEach(() => void takeHeldEvents());
  const send = (name: string, data: unknown) => window.dispatchEvent(new CustomEvent(NATIVE_EVENT, { detail: { name, data } }));

  it('keeps every event in order once, and stops holding when taken', () => {
    holdNativeEvents();
    send('desktop:event', { type: 'task.updated', payload: { id: 'a' } });
    send('desktop:open_video', 'v9');
    const seen: string[] = [];
    for (const d of takeHeldEvents()) {
      dispatchNativeEvent(d, { onDesktopEvent: (e) => seen.push(e.type), onOpenVideo: (id) => seen.push(id) });
    }
    expect(seen).toEqual(['task.updated', 'v9']);
    send('desktop:open_video', 'later');
    expect(takeHeldEvents()).toEqual([]);
  });
});
