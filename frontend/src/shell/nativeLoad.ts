// The main window's initial native load. The composition root may start it before the first render,
// so that the answers, which come within tens of milliseconds, are already in the first frame instead
// of a second render and frame after mount.
import type { DesktopApi } from '../api/desktopApi';
import type { Session } from '../api/types';
import { readLibrarySort, readLibrarySortDir, writeSessionHint } from '../lib/settings';
import { type Settling, settling } from '../lib/settling';
import { shellHooks } from './hooks';
import { type ShellAction, type ShellState, shellReducer } from './state';

type LoadApi = Pick<
  DesktopApi,
  'mode' | 'getRuntimeInfo' | 'listVideos' | 'listVideosPage' | 'listTasks' | 'getToolchainStatus' | 'getASRStatus' | 'getAppUpdateState' | 'getAuthSession'
>;

/** A start-up call's answer: its state changes (a failed call may change nothing), and what it starts in the mounted window. */
interface LoadAnswer {
  actions: ShellAction[];
  after?: () => void;
}

/** One start-up call; its promise never rejects. */
export type LoadCall = Settling<LoadAnswer>;

export interface NativeLoad {
  calls: LoadCall[];
  all: Promise<unknown>;
}

function call<T>(p: Promise<T>, ok: (v: T) => ShellAction[], opts: { failed?: ShellAction[]; after?: (v: T) => void } = {}): LoadCall {
  const { failed = [], after } = opts;
  return settling(
    p.then(
      (v): LoadAnswer => ({ actions: ok(v), after: after && (() => after(v)) }),
      (): LoadAnswer => ({ actions: failed }),
    ),
  );
}

/**
 * Videos in the first answer of a large library: more than a screenful on a large display (rows in
 * view and the grid's overscan); the rest comes after the first paint.
 */
export const FIRST_VIDEOS = 120;

/**
 * The library's first answer. In the orders the native side sorts exactly as the library screen
 * does, only the first screenful; in the others (title, comprehension) the whole list.
 */
function firstVideos(api: LoadApi): LoadCall {
  const sort = readLibrarySort();
  if (api.mode === 'native' && (sort === 'recent' || sort === 'duration' || sort === 'size')) {
    const first = api.listVideosPage(0, FIRST_VIDEOS, sort, readLibrarySortDir());
    return call(
      first.then((page) => page ?? api.listVideos().then((videos) => ({ total: videos.length, videos }))),
      (page) => [{ type: 'videosFirst', videos: page.videos, total: page.total }],
    );
  }
  return call(api.listVideos(), (videos) => [{ type: 'videos', videos }]);
}

/** Sends the seven start-up calls. */
export function startNativeLoad(api: LoadApi): NativeLoad {
  const session = api.getAuthSession();
  const calls = [
    call(api.getRuntimeInfo(), (runtime) => [{ type: 'runtime', runtime }], {
      // One line for the window shell's own tests (its console goes to stdout there).
      after: (runtime) => {
        if (api.mode === 'native' && runtime) console.info(`lumaread: native ready ${runtime.platform} ${runtime.bridgeUrl}`);
      },
    }),
    firstVideos(api),
    call(api.listTasks(), (tasks) => [{ type: 'tasks', tasks }]),
    call(api.getToolchainStatus(), (toolchain) => [{ type: 'toolchain', toolchain }]),
    call(api.getASRStatus(), (asr) => [{ type: 'asr', asr }]),
    call(api.getAppUpdateState(), (update) => [{ type: 'update', update }]),
    call(session, (s: Session | null) => [{ type: 'session', session: s }], {
      after: (s) => {
        writeSessionHint(s);
        if (s?.sessionToken && s.user?.id) shellHooks.sessionArrived.run(s);
      },
    }),
    // The account counts as checked once the session call has settled either way, after its follow-up.
    call(
      session.then(
        () => undefined,
        () => undefined,
      ),
      () => [{ type: 'accountChecked' }],
    ),
  ];
  return { calls, all: Promise.all(calls.map((c) => c.promise)) };
}

/** `state` with the answers that have already come; returns the calls it took them from. */
export function seedState(state: ShellState, load: NativeLoad | null | undefined): { state: ShellState; seeded: Set<LoadCall> } {
  const seeded = new Set<LoadCall>();
  for (const c of load?.calls ?? []) {
    if (!c.settled) continue;
    state = c.value!.actions.reduce(shellReducer, state);
    seeded.add(c);
  }
  return { state, seeded };
}

/**
 * Applies every answer the first render did not have, in call order of arrival, then runs each
 * call's follow-up. Resolves when all calls have settled.
 */
export async function finishNativeLoad(load: NativeLoad, seeded: ReadonlySet<LoadCall>, dispatch: (a: ShellAction) => void): Promise<void> {
  await Promise.all(
    load.calls.map(async (c) => {
      const { actions, after } = await c.promise;
      if (!seeded.has(c)) actions.forEach(dispatch);
      after?.();
    }),
  );
}
