import { type ComponentType, Suspense, useCallback, useEffect, useLayoutEffect, useMemo, useReducer, useRef, useState } from 'react';
import { type DesktopApi, type EventHandlers, dispatchNativeEvent, takeHeldEvents } from '../api/desktopApi';
import type { DesktopEvent, Session } from '../api/types';
import { t, useT } from '../i18n';
import { readSessionHint, requestPlayerStartAt } from '../lib/settings';
import { type DownloadRequest, type PageId, ShellContext, type ShellContextValue } from './context';
import { shellHooks } from './hooks';
import { type ScreenRegistry, findScreen } from './registry';
import { ScrollIndicator } from './ScrollIndicator';
import { QuitConfirm } from './QuitControl';
import { Sidebar } from './Sidebar';
import { scheduleSplashRemoval, DICTIONARIES_AFTER_REMOVAL_MS } from './splash';
import { type NativeLoad, finishNativeLoad, seedState, startNativeLoad } from './nativeLoad';
import { initialShellState, shellReducer } from './state';
import { useTheme } from './theme';
import { Toolbar } from './Toolbar';

export const SPLASH_SLOGAN_KEY = '在真实视频中听懂英语、查词与记忆';
const NOW_REFRESH_MS = 30_000;
const DICTIONARY_CHECK_MS = 3500;

/** The account shown before the native answer: the stored hint, only when there is a native side to confirm it. */
export function sessionFromHint(native: boolean): Session | null {
  const hint = native ? readSessionHint() : null;
  return hint ? { sessionToken: '', expiresAt: hint.expiresAt, user: hint.user } : null;
}

/** Start-up work the composition root adds: the splash waits for `work`; `dispose` undoes it. */
export interface StartupWork {
  work: Promise<unknown>;
  dispose: () => void;
}

export interface MainWindowProps {
  api: DesktopApi;
  bootTs: number;
  /** The screens, in sidebar order; the first is the start screen. */
  screens: ScreenRegistry;
  initialPage?: PageId;
  isShowcase?: boolean;
  /** Runs once at mount, beside the native load. */
  startup?: () => StartupWork;
  /** Follow-up of every native event after the shell's own. */
  onDesktopEvent?: (event: DesktopEvent) => void;
  /** The sidebar's bottom corner (the account). */
  SidebarFooter?: ComponentType;
  /** Dialogs over the whole window that decide themselves when to show (the first-run dialog). */
  Overlay?: ComponentType;
  /** The initial native load when the composition root started it before the first render. */
  nativeLoad?: NativeLoad | null;
}

export function MainWindow(props: MainWindowProps) {
  const { api, screens } = props;
  const tr = useT();
  // Answers that came before the first render are in its state.
  const [seed] = useState(() => seedState(initialShellState(sessionFromHint(api.mode === 'native')), props.nativeLoad));
  const [state, dispatch] = useReducer(shellReducer, seed.state);
  const startPage = screens[0]?.id ?? '';
  const [page, setPage] = useState<PageId>(() => findScreen(screens, props.initialPage)?.id ?? startPage);
  const [reviewOpen, setReviewOpen] = useState(false);
  const [sidebarHidden, setSidebarHidden] = useState(false);
  const [now, setNow] = useState(() => Date.now());
  const [lookupQuery, setLookupQuery] = useState('');
  const [pendingDownload, setPendingDownload] = useState<DownloadRequest | null>(null);
  const [nativeLoaded, setNativeLoaded] = useState(() => props.nativeLoad != null && seed.seeded.size === props.nativeLoad.calls.length);
  const lookupInputRef = useRef<HTMLInputElement | null>(null);
  const contentRef = useRef<HTMLElement | null>(null);
  const [theme, setTheme] = useTheme();

  const navigate = useCallback((p: PageId) => {
    setPage(p);
    setReviewOpen(false);
  }, []);

  const reloadVideos = useCallback(async () => {
    try {
      dispatch({ type: 'videos', videos: await api.listVideos() });
    } catch {
      // background refresh: keep what is shown
    }
  }, [api]);

  const reloadTasks = useCallback(async () => {
    try {
      dispatch({ type: 'tasks', tasks: await api.listTasks() });
    } catch {
      // background refresh
    }
  }, [api]);

  const openPlayer = useCallback(
    async (videoId: string, atSec?: number) => {
      if (!videoId || !api.nativeAvailable) return;
      try {
        if (atSec !== undefined) requestPlayerStartAt(videoId, atSec);
        await api.openPlayerWindow(videoId);
      } catch {
        // the player window reports its own failures
      }
    },
    [api],
  );

  // Start-up: slogan, the composition root's work and the native load in parallel, then the splash goes.
  useEffect(() => {
    const mountTs = Date.now();
    try {
      // The splash limits count from here; tests read the same instant.
      performance.mark('lumaread:mount');
    } catch {
      // no performance timeline
    }
    const slogan = document.getElementById('boot-splash-slogan');
    if (slogan) slogan.textContent = t(SPLASH_SLOGAN_KEY);

    const extra = props.startup?.();
    const native = api.nativeAvailable ? finishNativeLoad(props.nativeLoad ?? startNativeLoad(api), seed.seeded, dispatch) : Promise.resolve();
    void native.then(() => {
      try {
        performance.mark('lumaread:native-answers');
      } catch {
        // no performance timeline
      }
      setNativeLoaded(true);
    });
    scheduleSplashRemoval({
      element: document.getElementById('boot-splash'),
      bootTs: window.__LUMAREAD_BOOT_TS__ ?? mountTs,
      mountTs,
      work: Promise.allSettled([extra?.work, native]),
      onRemovalStarted: () => {
        if (api.mode === 'native') console.info('lumaread: splash removed');
        window.setTimeout(() => shellHooks.afterSplash.run(), DICTIONARIES_AFTER_REMOVAL_MS);
      },
    });
    const check = window.setTimeout(() => shellHooks.dictionaryCheck.run(), DICTIONARY_CHECK_MS);
    return () => {
      extra?.dispose();
      window.clearTimeout(check);
    };
    // once per page
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // The first frame with the native answers committed is painted by the second animation frame after
  // the commit (a layout effect runs right after it, before that paint); start-up measurements
  // (bench/app) wait for this line.
  const videoCount = state.videos.length;
  const pendingRef = useRef(state.videosPending);
  pendingRef.current = state.videosPending;
  useLayoutEffect(() => {
    if (!nativeLoaded) return;
    let id = requestAnimationFrame(() => {
      id = requestAnimationFrame(() => {
        try {
          performance.mark('lumaread:native-paint');
        } catch {
          // no performance timeline
        }
        if (api.mode === 'native') console.info(`lumaread: painted with native answer (${pageTimeline()}; videos ${videoCount})`);
        // The rest of a large library, once its first screenful is on screen.
        if (pendingRef.current > 0) {
          void api.listVideos().then(
            (videos) => {
              dispatch({ type: 'videos', videos });
              if (api.mode === 'native') console.info(`lumaread: whole library loaded (${Math.round(performance.now())} ms; videos ${videos.length})`);
            },
            () => {},
          );
        }
      });
    });
    return () => cancelAnimationFrame(id);
    // the count as of the paint, not a reason to paint again
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [nativeLoaded, api]);

  useEffect(() => shellHooks.pageShown.run(page), [page]);

  // The runtime information arrives at start-up and again when the library folder changes.
  const runtime = state.runtime;
  useEffect(() => {
    if (runtime) shellHooks.runtimeArrived.run(runtime);
  }, [runtime]);

  // Native events.
  const handlers = useRef({ navigate, openPlayer, reloadVideos, reloadTasks, screens, onDesktopEvent: props.onDesktopEvent, startPage });
  handlers.current = { navigate, openPlayer, reloadVideos, reloadTasks, screens, onDesktopEvent: props.onDesktopEvent, startPage };
  useEffect(() => {
    const eventHandlers: EventHandlers = {
      onDesktopEvent: (event: DesktopEvent) => {
        dispatch({ type: 'event', event });
        handleEventEffects(event, handlers.current);
        handlers.current.onDesktopEvent?.(event);
      },
      onOpenVideo: (videoId) => {
        handlers.current.navigate(handlers.current.startPage);
        void handlers.current.reloadVideos();
        void handlers.current.openPlayer(videoId);
      },
      onFilesImported: () => {
        handlers.current.navigate(handlers.current.startPage);
        void handlers.current.reloadTasks();
        void handlers.current.reloadVideos();
      },
    };
    const off = api.subscribeEvents(eventHandlers);
    // Events that came while the start-up calls were answered, before this subscription.
    for (const detail of takeHeldEvents()) {
      try {
        dispatchNativeEvent(detail, eventHandlers);
      } catch (err) {
        console.warn('native event handler failed', detail.name, err);
      }
    }
    return off;
  }, [api]);

  // "Now" for due counts.
  useEffect(() => {
    const refresh = () => setNow(Date.now());
    const timer = window.setInterval(refresh, NOW_REFRESH_MS);
    const onVisible = () => {
      if (document.visibilityState === 'visible') refresh();
    };
    window.addEventListener('focus', refresh);
    document.addEventListener('visibilitychange', onVisible);
    return () => {
      window.clearInterval(timer);
      window.removeEventListener('focus', refresh);
      document.removeEventListener('visibilitychange', onVisible);
    };
  }, []);

  // Shortcuts.
  const shortcutState = useRef({ page, reviewOpen });
  shortcutState.current = { page, reviewOpen };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.altKey) return;
      const target = screens.find((s) => s.shortcut === e.key);
      if (e.key === '\\') {
        e.preventDefault();
        setSidebarHidden((h) => !h);
      } else if (target) {
        e.preventDefault();
        navigate(target.id);
      } else if (e.key.toLowerCase() === 'k') {
        const { page: p, reviewOpen: r } = shortcutState.current;
        if (findScreen(screens, p)?.search && !r && lookupInputRef.current) {
          e.preventDefault();
          lookupInputRef.current.focus();
          lookupInputRef.current.select();
        }
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [navigate, screens]);

  const ctx: ShellContextValue = useMemo(
    () => ({
      api,
      state,
      dispatch,
      screens,
      page,
      navigate,
      reviewOpen,
      setReviewOpen,
      now,
      lookupQuery,
      setLookupQuery,
      lookupInputRef,
      pendingDownload,
      setPendingDownload,
      reloadVideos,
      reloadTasks,
      openPlayer,
      isShowcase: Boolean(props.isShowcase),
    }),
    [api, state, screens, page, navigate, reviewOpen, now, lookupQuery, pendingDownload, reloadVideos, reloadTasks, openPlayer, props.isShowcase],
  );

  return (
    <ShellContext.Provider value={ctx}>
      <div className={'app-shell' + (sidebarHidden ? ' sidebar-hidden' : '')} data-testid="main-window" data-page={page}>
        {!sidebarHidden && <Sidebar theme={theme} setTheme={setTheme} onHide={() => setSidebarHidden(true)} Footer={props.SidebarFooter} />}
        <div className="main-column">
          <Toolbar sidebarHidden={sidebarHidden} onShowSidebar={() => setSidebarHidden(false)} />
          {api.mode === 'browser' && (
            <div className="native-banner" data-testid="native-unavailable" role="status">
              {tr('在浏览器中打开时，桌面功能不可用')}
            </div>
          )}
          <main className="content" ref={contentRef}>
            <Suspense fallback={null}>
              <PageContent screens={screens} page={page} />
            </Suspense>
          </main>
          <ScrollIndicator target={contentRef} />
        </div>
        {props.Overlay && <props.Overlay />}
        <QuitConfirm />
      </div>
    </ShellContext.Provider>
  );
}

/** Milliseconds from the page's navigation to each start-up step, for the start-up trace. */
function pageTimeline(): string {
  try {
    const nav = performance.getEntriesByType('navigation')[0] as PerformanceNavigationTiming | undefined;
    const mark = (name: string) => performance.getEntriesByName(name)[0]?.startTime;
    const boot = window.__LUMAREAD_BOOT_TS__ ? window.__LUMAREAD_BOOT_TS__ - performance.timeOrigin : undefined;
    const steps: [string, number | undefined][] = [
      ['response', nav?.responseEnd],
      ['boot script', boot],
      ['dom interactive', nav?.domInteractive],
      ['mount', mark('lumaread:mount')],
      ['first render', mark('lumaread:first-render')],
      ['native answers', mark('lumaread:native-answers')],
      ['paint', mark('lumaread:native-paint')],
    ];
    return steps.map(([name, ms]) => `${name} ${ms === undefined ? '?' : Math.round(ms)}`).join(', ');
  } catch {
    return 'no timeline';
  }
}

function PageContent({ screens, page }: { screens: ScreenRegistry; page: PageId }) {
  const Page = findScreen(screens, page)?.Page;
  return Page ? <Page /> : null;
}

interface EffectHandlers {
  screens: ScreenRegistry;
  navigate: (p: PageId) => void;
  openPlayer: (videoId: string, atSec?: number) => Promise<void>;
}

/** Follow-ups of native events beyond the state change. */
export function handleEventEffects(event: DesktopEvent, h: EffectHandlers): void {
  const p = (event.payload ?? {}) as Record<string, unknown>;
  switch (event.type) {
    case 'app.navigate':
      if (findScreen(h.screens, p.page)) h.navigate(p.page as string);
      break;
    case 'app.open_video':
      if (typeof p.videoId === 'string' && p.videoId) void h.openPlayer(p.videoId);
      break;
    case 'dictionary.updated':
      if (typeof p.language === 'string') shellHooks.dictionaryUpdated.run(p.language);
      break;
  }
}
