import { useEffect, useRef } from 'react';
import type { DesktopApi } from '../../api/desktopApi';
import type { VideoItem } from '../../api/types';
import { dictionary } from '../lookup';
import { applyVocabularyEvent } from '../vocabulary';

export interface PlayerEventHandlers {
  /** The window is asked to show another video. */
  loadVideo: (videoId: string) => void;
  /** The window was hidden: stop and forget the video. */
  hidden: () => void;
  /** The shown video's record changed, or it was deleted (null). */
  videoChanged: (video: VideoItem | null) => void;
  currentVideoId: () => string;
}

/** The native side's events for the player window. */
export function usePlayerEvents(api: DesktopApi, handlers: PlayerEventHandlers): void {
  const h = useRef(handlers);
  h.current = handlers;
  useEffect(
    () =>
      api.subscribeEvents({
        onPlayerLoadVideo: (id) => h.current.loadVideo(id),
        onPlayerHidden: () => h.current.hidden(),
        onDesktopEvent: (ev) => {
          const p = (ev.payload ?? {}) as Record<string, unknown>;
          switch (ev.type) {
            case 'vocabulary.updated':
            case 'vocabulary.synced':
              void applyVocabularyEvent(ev.type === 'vocabulary.updated' ? 'updated' : 'synced').catch(() => {});
              break;
            case 'video.updated':
              if (p.videoId === h.current.currentVideoId()) h.current.videoChanged(p as unknown as VideoItem);
              break;
            case 'video.deleted':
              if (p.videoId === h.current.currentVideoId()) h.current.videoChanged(null);
              break;
            case 'dictionary.updated':
              dictionary.onDictionaryUpdated(p.language);
              break;
          }
        },
      }),
    [api],
  );
}
