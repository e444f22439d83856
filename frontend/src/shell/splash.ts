/** Removal of the boot splash. */

export const SPLASH_MIN_AFTER_BOOT_MS = 820;
export const SPLASH_MAX_AFTER_MOUNT_MS = 2600;
export const SPLASH_FADE_MS = 300;
export const DICTIONARIES_AFTER_REMOVAL_MS = 350;

export interface SplashTimers {
  now: () => number;
  setTimeout: (fn: () => void, ms: number) => unknown;
}

const realTimers: SplashTimers = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => window.setTimeout(fn, ms),
};

/**
 * Removes the splash once `work` has settled and at least 820 ms have passed since boot, or
 * 2600 ms after mount at the latest. Calls `onRemovalStarted` once when the fade begins.
 */
export function scheduleSplashRemoval(opts: {
  element: HTMLElement | null;
  bootTs: number;
  mountTs: number;
  work: Promise<unknown>;
  onRemovalStarted?: () => void;
  timers?: SplashTimers;
}): void {
  const timers = opts.timers ?? realTimers;
  const el = opts.element;
  let started = false;
  const start = () => {
    if (started) return;
    started = true;
    if (el) {
      el.classList.add('is-fading');
      timers.setTimeout(() => el.remove(), SPLASH_FADE_MS);
    }
    opts.onRemovalStarted?.();
  };
  timers.setTimeout(start, Math.max(0, opts.mountTs + SPLASH_MAX_AFTER_MOUNT_MS - timers.now()));
  const settle = () => {
    if (started) return;
    const wait = opts.bootTs + SPLASH_MIN_AFTER_BOOT_MS - timers.now();
    if (wait <= 0) start();
    else timers.setTimeout(start, wait);
  };
  opts.work.then(settle, settle);
}
