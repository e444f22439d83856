import { useEffect, useRef, useState } from 'react';
import type { DesktopApi } from '../../api/desktopApi';
import type { WordMeeting } from '../../api';

/**
 * The other library videos where the word open in the lookup is said (native word indexes), kept
 * per word for the open video: hovering the same word again asks nothing.
 */
export function useWordMeetings(api: DesktopApi, videoId: string, keys: readonly string[]): WordMeeting[] {
  const [found, setFound] = useState<{ id: string; list: WordMeeting[] } | null>(null);
  const cache = useRef(new Map<string, WordMeeting[]>());
  const cachedFor = useRef(videoId);
  const wanted = [...new Set(keys.filter(Boolean))];
  const id = wanted.join(' ');
  useEffect(() => {
    if (cachedFor.current !== videoId) {
      cache.current.clear();
      cachedFor.current = videoId;
    }
    if (!api.nativeAvailable || !id) return;
    const hit = cache.current.get(id);
    if (hit) return setFound({ id, list: hit });
    let alive = true;
    api.findWordInLibrary(id.split(' '), videoId).then(
      (list) => {
        cache.current.set(id, list);
        if (alive) setFound({ id, list });
      },
      () => {
        // a help, not a need: the lookup shows without it
      },
    );
    return () => {
      alive = false;
    };
  }, [api, videoId, id]);
  return found && found.id === id ? found.list : [];
}
