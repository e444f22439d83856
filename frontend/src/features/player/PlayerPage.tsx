import { Suspense, lazy } from 'react';
import type { DesktopApi } from '../../api/desktopApi';

// The player's code (dictionaries, vocabulary, subtitles) loads in its own chunk so that the
// main window's first render does not carry it.
const PlayerView = lazy(() => import('./PlayerView'));

/** The player window's page. */
export function PlayerPage({ api, initialVideoId }: { api: DesktopApi; initialVideoId: string }) {
  return (
    <Suspense fallback={<div className="player-window" data-testid="player-window" data-video-id={initialVideoId} />}>
      <PlayerView api={api} initialVideoId={initialVideoId} />
    </Suspense>
  );
}

export default PlayerPage;
