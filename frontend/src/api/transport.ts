/** The seam to the native window shell: bound-method calls, window operations, native events. */

export interface Transport {
  call(methodId: number, args: unknown[]): Promise<unknown>;
}

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown> | unknown;
}

interface WebkitWindow {
  webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
}

function handler(name: string): MessageHandler | null {
  try {
    const h = (window as unknown as WebkitWindow).webkit?.messageHandlers?.[name];
    return h && typeof h.postMessage === 'function' ? h : null;
  } catch {
    return null;
  }
}

/** True inside the application's web views. */
export function hasNativeShell(): boolean {
  return handler('lumaread') !== null;
}

function asError(e: unknown): Error {
  if (e instanceof Error) return e;
  return new Error(typeof e === 'string' ? e : String((e as { message?: unknown })?.message ?? e));
}

export function nativeTransport(): Transport | null {
  const h = handler('lumaread');
  if (!h) return null;
  return {
    async call(methodId, args) {
      try {
        return await h.postMessage({ method: methodId, args });
      } catch (e) {
        throw asError(e);
      }
    },
  };
}

/** Operations on the page's own window. */
export const windowOps = {
  available: (): boolean => handler('lumaread_window') !== null,
  async call(op: string, args: unknown[] = []): Promise<unknown> {
    const h = handler('lumaread_window');
    if (!h) throw new Error('window shell unavailable');
    try {
      return await h.postMessage({ op, args });
    } catch (e) {
      throw asError(e);
    }
  },
  show: () => windowOps.call('show').then(() => undefined),
  isFullscreen: async () => (await windowOps.call('isFullscreen')) === true,
  setFullscreen: (on: boolean) => windowOps.call('setFullscreen', [on]).then(() => undefined),
  enterFullscreen: () => windowOps.setFullscreen(true),
  leaveFullscreen: () => windowOps.setFullscreen(false),
  toggleFullscreen: () => windowOps.call('toggleFullscreen').then(() => undefined),
  setAlwaysOnTop: (on: boolean) => windowOps.call('setAlwaysOnTop', [on]).then(() => undefined),
  async getSize(): Promise<{ width: number; height: number }> {
    const r = (await windowOps.call('getSize')) as { width?: unknown; height?: unknown } | null;
    return { width: Math.round(Number(r?.width) || 0), height: Math.round(Number(r?.height) || 0) };
  },
  setSize: (width: number, height: number) =>
    windowOps.call('setSize', [Math.round(width), Math.round(height)]).then(() => undefined),
};

export const NATIVE_EVENT = 'lumaread:native';

export interface NativeEventDetail {
  name: string;
  data: unknown;
}
