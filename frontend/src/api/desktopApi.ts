import { methodId } from './fnv';
import { type OpArgs, type OpResult, type OperationName, operations } from './operations';
import { NATIVE_EVENT, type NativeEventDetail, type Transport, nativeTransport } from './transport';
import type { DesktopEvent } from './types';

/** Where the page runs: inside the desktop shell, in showcase mode, or in a plain browser. */
export type ApiMode = 'native' | 'showcase' | 'browser';

export type DesktopApiOperations = {
  [K in OperationName]: (...args: OpArgs<K>) => Promise<OpResult<K>>;
};

export interface EventHandlers {
  onDesktopEvent?: (event: DesktopEvent) => void;
  onOpenVideo?: (videoId: string) => void;
  onPlayerLoadVideo?: (videoId: string) => void;
  onPlayerHidden?: () => void;
  onFilesImported?: (count: number) => void;
  onLocalVideosImported?: (ids: string[]) => void;
  /** The window shell asks before quitting stops this many running tasks. */
  onConfirmQuit?: (activeTasks: number) => void;
}

export interface DesktopApi extends DesktopApiOperations {
  readonly mode: ApiMode;
  /** Native actions may be offered (true inside the shell and in showcase mode). */
  readonly nativeAvailable: boolean;
  subscribeEvents(handlers: EventHandlers): () => void;
}

/** Answers read operations in showcase mode; undefined means "not offered in the demonstration". */
export type ShowcaseResponder = (name: OperationName, args: unknown[]) => unknown;

export const NATIVE_UNAVAILABLE = 'desktop service unavailable';
export const SHOWCASE_UNAVAILABLE = 'not available in showcase mode';

/** Routes one window-shell event to its handler. */
export function dispatchNativeEvent(detail: NativeEventDetail, h: EventHandlers): void {
  const data = detail.data;
  switch (detail.name) {
    case 'desktop:event':
      if (data && typeof data === 'object' && typeof (data as DesktopEvent).type === 'string') {
        h.onDesktopEvent?.(data as DesktopEvent);
      }
      break;
    case 'desktop:open_video':
      if (typeof data === 'string' && data !== '') h.onOpenVideo?.(data);
      break;
    case 'player:load_video':
      if (typeof data === 'string' && data !== '') h.onPlayerLoadVideo?.(data);
      break;
    case 'player:hidden':
      h.onPlayerHidden?.();
      break;
    case 'desktop:files_imported':
      h.onFilesImported?.(typeof data === 'number' && Number.isFinite(data) ? data : 1);
      break;
    case 'desktop:confirm_quit':
      h.onConfirmQuit?.(typeof data === 'number' && Number.isFinite(data) ? data : 1);
      break;
    case 'desktop:local_videos_imported':
      if (Array.isArray(data) && data.length > 0) h.onLocalVideosImported?.(data.filter((x): x is string => typeof x === 'string'));
      break;
  }
}

let held: NativeEventDetail[] | null = null;
let holder: ((e: Event) => void) | null = null;

/**
 * Keeps the window shell's events from now on until `takeHeldEvents`: the main window sends its
 * start-up calls before it renders, and an event that comes between an answer and the window's
 * subscription must still reach it.
 */
export function holdNativeEvents(): void {
  if (held || typeof window === 'undefined') return;
  held = [];
  holder = (e: Event) => {
    const detail = (e as CustomEvent<NativeEventDetail>).detail;
    if (detail && typeof detail.name === 'string') held?.push(detail);
  };
  window.addEventListener(NATIVE_EVENT, holder);
}

/** The held events, in order of arrival; holding stops. */
export function takeHeldEvents(): NativeEventDetail[] {
  const out = held ?? [];
  if (holder) window.removeEventListener(NATIVE_EVENT, holder);
  held = null;
  holder = null;
  return out;
}

export function createDesktopApi(mode: ApiMode, transport: Transport | null, showcase?: ShowcaseResponder): DesktopApi {
  const api: Record<string, unknown> = {
    mode,
    nativeAvailable: mode !== 'browser',
    subscribeEvents(handlers: EventHandlers): () => void {
      if (mode !== 'native' || typeof window === 'undefined') return () => {};
      const listener = (e: Event) => {
        const detail = (e as CustomEvent<NativeEventDetail>).detail;
        if (!detail || typeof detail.name !== 'string') return;
        try {
          dispatchNativeEvent(detail, handlers);
        } catch (err) {
          console.warn('native event handler failed', detail.name, err);
        }
      };
      window.addEventListener(NATIVE_EVENT, listener);
      return () => window.removeEventListener(NATIVE_EVENT, listener);
    },
  };
  for (const name of Object.keys(operations) as OperationName[]) {
    const op = operations[name];
    api[name] = async (...a: unknown[]) => {
      if (mode === 'native' && transport) {
        const args = (op.args as (...x: unknown[]) => unknown[])(...a);
        const raw = await transport.call(methodId(op.method), args);
        return (op.decode as (r: unknown) => unknown)(raw);
      }
      if (mode === 'showcase' && showcase) {
        const answer = showcase(name, a);
        if (answer !== undefined) return (op.decode as (r: unknown) => unknown)(answer);
        throw new Error(SHOWCASE_UNAVAILABLE);
      }
      throw new Error(NATIVE_UNAVAILABLE);
    };
  }
  return api as unknown as DesktopApi;
}

export function isShowcaseQuery(search: string = typeof location !== 'undefined' ? location.search : ''): boolean {
  return new URLSearchParams(search).get('showcase') === '1';
}

export function detectMode(): ApiMode {
  if (isShowcaseQuery()) return 'showcase';
  return nativeTransport() ? 'native' : 'browser';
}
