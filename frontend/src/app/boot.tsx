import { type ReactNode, useEffect } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { desktopApi, holdNativeEvents, isShowcase, showcaseData, windowOps } from '../api';
import { prepareShowcaseStorage } from '../api/showcase';
import { initLanguage, setLanguagePreference } from '../i18n';
import { SESSION_KEYS, readSession, writeSession } from '../lib/storage';
import { PlayerPage, startPlayerData } from '../features/player';
import { findScreen } from '../shell/registry';
import { MainWindow } from '../shell/MainWindow';
import { type NativeLoad, startNativeLoad } from '../shell/nativeLoad';
import { followTheme } from '../shell/theme';
import '../shell/fonts.css';
import '../shell/styles.css';
import { AccountArea, AccountOverlay, configureProfileEffects } from '../features/account';
import { writeTranslationPreference } from '../lib/settings';
import { loadLookupModule } from './features';
import { mainWindowStartup, followVocabularyEvent } from './startup';
import { screens } from './screens';
import { PlacementOffer } from './PlacementOffer';

/** Over the main window: the account's dialogs, then the first-run offer of the placement test. */
function MainOverlay() {
  return (
    <>
      <AccountOverlay />
      <PlacementOffer />
    </>
  );
}

declare global {
  interface Window {
    __LUMAREAD_BOOT_TS__?: number;
    __LUMAREAD_ROOT__?: Root;
  }
}

/** How long the main window's first render waits for its start-up answers at most. */
const FIRST_RENDER_WAIT_MS = 150;

export interface StartupPlan {
  view: 'main' | 'player';
  videoId: string;
  /** Mark the window as revealed in session storage. */
  markRevealed: boolean;
  /** Ask the shell to show the window after the first render. */
  showAfterRender: boolean;
}

/** Chooses the view from the query and decides the window reveal. */
export function planStartup(search: string, nativePresent: boolean, revealed: boolean): StartupPlan {
  const q = new URLSearchParams(search);
  const view = q.get('view') === 'player' ? 'player' : 'main';
  const videoId = view === 'player' ? (q.get('videoId') ?? '') : '';
  const needsReveal = nativePresent && !revealed;
  if (view === 'player') {
    const act = needsReveal && videoId !== '';
    return { view, videoId, markRevealed: act, showAfterRender: act };
  }
  return { view, videoId, markRevealed: needsReveal, showAfterRender: false };
}

function AfterFirstRender({ children, run }: { children: ReactNode; run: () => void }) {
  useEffect(run, []); // eslint-disable-line react-hooks/exhaustive-deps
  return <>{children}</>;
}

export function bootstrap(): void {
  const search = window.location.search;
  if (showcaseData) prepareShowcaseStorage(search, showcaseData);
  // Every window, main or player, follows the theme from here on.
  followTheme();
  initLanguage();
  configureProfileEffects({
    now: () => Date.now(),
    setInterfaceLanguage: setLanguagePreference,
    setDictMode: (mode) => void loadLookupModule().then((m) => m.dictionary.setMode(mode), () => {}),
    setTranslationTarget: writeTranslationPreference,
    updateUserProfile: desktopApi.mode === 'native' ? (n, l) => desktopApi.updateUserProfile(n, l) : null,
  });

  const plan = planStartup(search, desktopApi.mode === 'native', readSession(SESSION_KEYS.windowRevealed) === '1');
  // The player's first service calls go out now, while its code loads.
  if (plan.view === 'player') startPlayerData(desktopApi, plan.videoId);
  // So do the main window's: their answers come within tens of milliseconds, so the first render
  // waits for them (briefly, behind the splash) and the library screen is complete in the first frame.
  let nativeLoad: NativeLoad | null = null;
  if (plan.view === 'main' && desktopApi.mode === 'native') {
    holdNativeEvents();
    nativeLoad = startNativeLoad(desktopApi);
  }
  if (plan.markRevealed) writeSession(SESSION_KEYS.windowRevealed, '1');

  const container = document.getElementById('root');
  if (!container) return;
  // One root per page: a re-evaluated script renders into the same root.
  const root = window.__LUMAREAD_ROOT__ ?? createRoot(container);
  window.__LUMAREAD_ROOT__ = root;

  const afterRender = () => {
    try {
      performance.mark('lumaread:first-render');
    } catch {
      // no performance timeline
    }
    if (plan.showAfterRender) windowOps.show().catch(() => {});
  };

  const requested = new URLSearchParams(search).get('page');
  const initialPage = isShowcase ? findScreen(screens, requested)?.id : undefined;
  const render = () =>
    root.render(
      <AfterFirstRender run={afterRender}>
        {plan.view === 'player' ? (
          <PlayerPage api={desktopApi} initialVideoId={plan.videoId} />
        ) : (
          <MainWindow
            api={desktopApi}
            bootTs={window.__LUMAREAD_BOOT_TS__ ?? Date.now()}
            screens={screens}
            initialPage={initialPage}
            isShowcase={isShowcase}
            startup={() => mainWindowStartup(desktopApi)}
            onDesktopEvent={followVocabularyEvent}
            SidebarFooter={AccountArea}
            Overlay={MainOverlay}
            nativeLoad={nativeLoad}
          />
        )}
      </AfterFirstRender>,
    );
  if (!nativeLoad) {
    render();
    return;
  }
  let rendered = false;
  const renderOnce = () => {
    if (rendered) return;
    rendered = true;
    render();
  };
  void nativeLoad.all.then(renderOnce, renderOnce);
  window.setTimeout(renderOnce, FIRST_RENDER_WAIT_MS);
}
