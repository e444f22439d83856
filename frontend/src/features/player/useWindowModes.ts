import { type RefObject, useCallback, useEffect, useRef, useState } from 'react';
import { windowOps } from '../../api';
import type { DesktopApi } from '../../api/desktopApi';
import { readPlaybackSettings, readPlayerAlwaysOnTop, readPlayerSidebarOpen, writePlayerAlwaysOnTop, writePlayerSidebarOpen } from '../../lib/settings';
import { type Size, firstFitSize, sidebarToggleSize, userResizeSize } from './logic';

const RESIZE_DEBOUNCE_MS = 90;
const RESIZE_IGNORE_MS = 260;
const EXIT_HINT_MS = 2000;

const screenSize = () => {
  try {
    return { width: window.screen.availWidth, height: window.screen.availHeight };
  } catch {
    return null;
  }
};

/**
 * The player window's modes and size: always on top, immersive, full screen, the sidebar, and the
 * window fitted to the picture (first fit, the sidebar's width, the user's resizing keeping the
 * ratio). Inside the desktop shell these act on the window; in a browser full screen is the page's.
 */
export function useWindowModes(opts: {
  api: DesktopApi;
  native: boolean;
  videoId: string;
  videoRef: RefObject<HTMLVideoElement | null>;
  stageRef: RefObject<HTMLDivElement | null>;
  defaultFullscreen: boolean;
  /** Entering immersive mode closes menus. */
  onEnterImmersive: () => void;
}) {
  const { api, videoId, videoRef, stageRef, defaultFullscreen } = opts;
  const shellWindow = opts.native && windowOps.available();
  const [pinned, setPinned] = useState(readPlayerAlwaysOnTop);
  const [immersive, setImmersive] = useState(() => readPlaybackSettings().defaultImmersive);
  const [sidebarOpen, setSidebarOpen] = useState(() => readPlayerSidebarOpen() && !readPlaybackSettings().defaultImmersive);
  const [exitVisible, setExitVisible] = useState(false);
  const [fullscreen, setFullscreen] = useState(false);
  const lastSetSize = useRef<Size | null>(null);
  const ignoreResizeUntil = useRef(0);
  const immersiveEntry = useRef({ sidebar: false });
  const timers = useRef<{ exit?: number; resize?: number }>({});
  const onEnterImmersive = useRef(opts.onEnterImmersive);
  onEnterImmersive.current = opts.onEnterImmersive;

  // A new window is not on top: nothing is sent until the effective flag is first on.
  const pinApplied = useRef(false);
  useEffect(() => {
    const on = pinned || immersive;
    if (!shellWindow || !videoId || (!on && !pinApplied.current)) return;
    pinApplied.current = true;
    windowOps.setAlwaysOnTop(on).catch(() => {});
  }, [pinned, immersive, videoId, shellWindow]);

  const pinnedNow = useRef(pinned);
  pinnedNow.current = pinned;
  const togglePin = useCallback(() => {
    const next = !pinnedNow.current;
    setPinned(next);
    writePlayerAlwaysOnTop(next);
  }, []);

  const showExitBriefly = useCallback(() => {
    setExitVisible(true);
    window.clearTimeout(timers.current.exit);
    timers.current.exit = window.setTimeout(() => setExitVisible(false), EXIT_HINT_MS);
  }, []);

  // The window gives up (and takes back) the sidebar's room, as closing the sidebar does, so the
  // picture fills an immersive window instead of sitting between black bars.
  const resizeForSidebar = useRef<(opened: boolean) => void>(() => {});
  const setImmersiveMode = useCallback(
    (on: boolean) => {
      if (on) {
        const hadSidebar = sidebarOpen && !immersive;
        immersiveEntry.current = { sidebar: sidebarOpen };
        onEnterImmersive.current();
        setSidebarOpen(false);
        setImmersive(true);
        showExitBriefly();
        if (hadSidebar) resizeForSidebar.current(false);
      } else {
        setExitVisible(false);
        setImmersive(false);
        setPinned(readPlayerAlwaysOnTop());
        if (immersiveEntry.current.sidebar) {
          setSidebarOpen(true);
          resizeForSidebar.current(true);
        }
      }
    },
    [sidebarOpen, immersive, showExitBriefly],
  );

  /** A new video in immersive mode by default: no sidebar. */
  const enterDefaultImmersive = useCallback(() => {
    setImmersive(true);
    setSidebarOpen(false);
  }, []);

  const applySize = useCallback(
    (size: Size) => {
      if (!shellWindow) return;
      lastSetSize.current = size;
      ignoreResizeUntil.current = Date.now() + RESIZE_IGNORE_MS;
      windowOps.setSize(size.width, size.height).catch(() => {});
      api.setPlayerAspectRatio(size.width, size.height).catch(() => {});
    },
    [api, shellWindow],
  );

  const sidebarShown = sidebarOpen && !immersive && !fullscreen;
  resizeForSidebar.current = (opened: boolean) => {
    if (!shellWindow || fullscreen) return;
    windowOps.getSize().then((cur) => applySize(sidebarToggleSize(cur, opened, screenSize())), () => {});
  };
  const toggleSidebar = useCallback(() => {
    if (immersive) {
      const reopened = immersiveEntry.current.sidebar;
      setImmersiveMode(false);
      if (!reopened) resizeForSidebar.current(true);
      setSidebarOpen(true);
      writePlayerSidebarOpen(true);
      return;
    }
    const next = !sidebarOpen;
    setSidebarOpen(next);
    writePlayerSidebarOpen(next);
    if (shellWindow && !fullscreen) {
      windowOps.getSize().then((cur) => applySize(sidebarToggleSize(cur, next, screenSize())), () => {});
    }
  }, [immersive, sidebarOpen, shellWindow, fullscreen, applySize, setImmersiveMode]);

  const toggleFullscreen = useCallback(() => {
    if (shellWindow) {
      windowOps.toggleFullscreen().catch(() => {});
      window.setTimeout(() => windowOps.isFullscreen().then(setFullscreen, () => {}), 420);
      return;
    }
    const stage = stageRef.current;
    if (document.fullscreenElement) void document.exitFullscreen().catch(() => {});
    else void stage?.requestFullscreen?.().catch(() => {});
  }, [shellWindow, stageRef]);

  useEffect(() => {
    const onChange = () => !shellWindow && setFullscreen(Boolean(document.fullscreenElement));
    document.addEventListener('fullscreenchange', onChange);
    return () => document.removeEventListener('fullscreenchange', onChange);
  }, [shellWindow]);

  // The user resizing the window keeps the picture's ratio.
  useEffect(() => {
    if (!shellWindow) return;
    const onResize = () => {
      window.clearTimeout(timers.current.resize);
      timers.current.resize = window.setTimeout(() => {
        const el = videoRef.current;
        if (Date.now() < ignoreResizeUntil.current || fullscreen || !el || !el.videoWidth || !el.videoHeight) return;
        windowOps.getSize().then((cur) => {
          const next = userResizeSize(cur, lastSetSize.current, el.videoWidth / el.videoHeight, screenSize(), sidebarShown);
          if (next) applySize(next);
        }, () => {});
      }, RESIZE_DEBOUNCE_MS);
    };
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, [shellWindow, fullscreen, sidebarShown, applySize, videoRef]);

  // Default full screen for each new video.
  useEffect(() => {
    if (!videoId || !defaultFullscreen) return;
    const id = window.setTimeout(() => {
      if (shellWindow) {
        windowOps.isFullscreen().then((on) => {
          if (!on) windowOps.enterFullscreen().then(() => setFullscreen(true), () => {});
        }, () => {});
      } else void stageRef.current?.requestFullscreen?.().catch(() => {});
    }, 80);
    return () => window.clearTimeout(id);
  }, [videoId, defaultFullscreen, shellWindow, stageRef]);

  /** Fits the window to the picture once its size is known (not in full screen). */
  const fitToPicture = useCallback(
    (el: HTMLVideoElement) => {
      if (el.videoWidth > 0 && el.videoHeight > 0 && !defaultFullscreen && !fullscreen) {
        applySize(firstFitSize(el.videoWidth, el.videoHeight, screenSize(), sidebarShown));
        return true;
      }
      return false;
    },
    [applySize, defaultFullscreen, fullscreen, sidebarShown],
  );

  return {
    pinned,
    togglePin,
    immersive,
    setImmersiveMode,
    enterDefaultImmersive,
    exitVisible,
    showExitBriefly,
    sidebarShown,
    toggleSidebar,
    fullscreen,
    setFullscreen,
    toggleFullscreen,
    fitToPicture,
  };
}

export type WindowModes = ReturnType<typeof useWindowModes>;
