// Each library video's comprehension figures: the native side keeps the videos' word keys, the
// page classes them with the player's status rules (statuses and dictionary forms).
import { useEffect, useState } from 'react';
import type { DesktopApi } from '../../api/desktopApi';
import type { VideoComprehension, VideoItem } from '../../api/types';
import { readSubtitleTrack } from '../../lib/settings';
import type { VocabularyEntry } from '../vocabulary';

// Saves come in bursts (a placement test, an import): count once they settle.
const SETTLE_MS = 400;

export function useLibraryComprehension(
  api: DesktopApi,
  videos: readonly VideoItem[],
  vocabulary: readonly VocabularyEntry[],
  isDue: (e: VocabularyEntry) => boolean,
): ReadonlyMap<string, VideoComprehension> {
  const [figures, setFigures] = useState<ReadonlyMap<string, VideoComprehension>>(() => new Map());
  useEffect(() => {
    if (!api.nativeAvailable || videos.length === 0) return;
    let alive = true;
    const timer = window.setTimeout(async () => {
      try {
        // The track each video's player shows, so that both count the same lines.
        const tracks: Record<string, string> = {};
        for (const v of videos) {
          const chosen = readSubtitleTrack(v.videoId);
          if (chosen) tracks[v.videoId] = chosen;
        }
        const [learning, { dictionary }, keys] = await Promise.all([import('../learning'), import('../lookup'), api.getLibraryWordKeys(tracks)]);
        if (vocabulary.length) await dictionary.loadEnglish();
        const forms = learning.dictionaryForms({ lemmasOf: (k) => dictionary.lemmasOf(k), isHeadword: (k) => dictionary.isEnglishHeadword(k) });
        const index = new learning.StatusIndex(vocabulary, forms);
        const { known, due } = learning.classifyLibraryKeys(keys, index, isDue, vocabulary);
        const list = await api.getLibraryComprehension(known, due, tracks);
        if (alive) setFigures(new Map(list.map((f) => [f.videoId, f])));
      } catch {
        // Figures are a help, not a need: the cards show without them.
      }
    }, SETTLE_MS);
    return () => {
      alive = false;
      window.clearTimeout(timer);
    };
  }, [api, videos, vocabulary, isDue]);
  return figures;
}

const knownShareOf = (f: VideoComprehension) => (f.tokens ? f.knownTokens / f.tokens : 1);

/** "Watch next": videos holding words due for review, the most i+1 lines first. */
export function watchNext(figures: Iterable<VideoComprehension>, limit = 4): string[] {
  return [...figures]
    .filter((f) => f.dueWords > 0 && f.iPlusOneLines > 0)
    .sort((a, b) => b.iPlusOneLines - a.iPlusOneLines || b.dueWords - a.dueWords || knownShareOf(b) - knownShareOf(a))
    .slice(0, limit)
    .map((f) => f.videoId);
}
