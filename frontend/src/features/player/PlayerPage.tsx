import { useEffect, useState } from 'react';
import type { DesktopApi } from '../../api/desktopApi';
import { useT } from '../../i18n';

/** The player window's page. */
export function PlayerPage({ api, initialVideoId }: { api: DesktopApi; initialVideoId: string }) {
  const t = useT();
  const [videoId, setVideoId] = useState(initialVideoId);
  useEffect(
    () =>
      api.subscribeEvents({
        onPlayerLoadVideo: (id) => setVideoId(id),
        onPlayerHidden: () => setVideoId(''),
      }),
    [api],
  );
  return (
    <div className="player-window" data-testid="player-window" data-video-id={videoId}>
      <h1 className="page-title">{t('播放器')}</h1>
      {!videoId && <p className="muted">{t('未选择视频')}</p>}
    </div>
  );
}

export default PlayerPage;
