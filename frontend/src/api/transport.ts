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

/**
 * A call's answer as the page receives it. Asked with `reply: "text"`, the window shell answers
 * `{ $json: <the result's JSON text> }`, parsed here: the page's JSON.parse of one string is far
 * cheaper than the shell building a script value of a large answer on its UI thread and WebKit
 * carrying it over. Any other answer (from a shell or a test double that ignores the request) is
 * the value itself.
 */
export function decodeAnswer(raw: unknown): unknown {
  if (raw !== null && typeof raw === 'object' && !Array.isArray(raw)) {
    const text = (raw as { $json?: unknown }).$json;
    if (typeof text === 'string' && Object.keys(raw).length === 1) return JSON.parse(text);
  }
  return raw;
}

export function nativeTransport(): Transport | null {
  const h = handler('lumaread');
  if (!h) return null;
  return {
    async call(methodId, args) {
      let raw: unknown;
      try {
        raw = await h.postMessage({ method: methodId, args, reply: 'text' });
      } catch (e) {
        throw asError(e);
      }
      return decodeAnswer(raw);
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
