import { afterEach, describe, expect, it, vi } from 'vitest';
import { dispatchNativeEvent, holdNativeEvents, takeHeldEvents } from '../api/desktopApi';
import { NATIVE_EVENT } from '../api/transport';
import type { Session, VideoItem } from '../api/types';
import { shellHooks } from './hooks';
import { finishNativeLoad, seedState, startNativeLoad } from './nativeLoad';
import { type ShellAction, initialShellState } from './state';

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
