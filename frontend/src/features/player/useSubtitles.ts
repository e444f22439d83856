import { useEffect, useMemo, useState } from 'react';
import { bridgeUrls } from '../../api';
import { currentTranslationTarget } from '../../api/operations';
import type { VideoItem } from '../../api/types';
import { readSubtitleTrack, writeSubtitleTrack } from '../../lib/settings';
import { STORAGE_KEYS, subscribeStorage } from '../../lib/storage';
import { type Cue, type Token, type WordTimingCue, cueWeights, findTimingCue, parseSubtitles, parseWordTimings, tokenize, wordSpans } from '../../lib/subtitles';
import type { LiveTranscript } from './liveTranscript';
import { chooseEnglishTrack, chooseSecondaryTrack, englishTracks } from './logic';

export interface PreparedCue {
  tokens: Token[];
  words: Token[];
  weights: ReturnType<typeof cueWeights>;
}

async function fetchText(url: string): Promise<string> {
  try {
    const res = await fetch(url, { cache: 'no-store' });
    return res.ok ? await res.text() : '';
  } catch {
    return '';
  }
}

/**
 * The video's English track (the stored choice, else the preferred one), the second line in the
 * translation target and the word timings, fetched from the bridge; tokens and word spans per cue.
 * The target and the stored track follow other windows.
 */
export function useSubtitles(video: VideoItem | null, videoId: string, bridgeUrl: string, locale: string, live: LiveTranscript | null = null) {
  const [cues, setCues] = useState<Cue[]>([]);
  const [secondary, setSecondary] = useState<Cue[]>([]);
  const [timings, setTimings] = useState<WordTimingCue[]>([]);
  const [loading, setLoading] = useState(false);
  const [trackPick, setTrackPick] = useState(0); // bumps when the stored track changes
  const [target, setTarget] = useState(currentTranslationTarget);

  useEffect(() => {
    const offTarget = subscribeStorage(STORAGE_KEYS.translationLang, () => setTarget(currentTranslationTarget()));
    const offTrack = subscribeStorage((k) => k.startsWith(STORAGE_KEYS.subtitleTrackPrefix), () => setTrackPick((n) => n + 1));
    return () => {
      offTarget();
      offTrack();
    };
  }, []);

  const tracks = useMemo(() => englishTracks(video), [video]);
  const chosen = useMemo(() => chooseEnglishTrack(tracks, videoId ? readSubtitleTrack(videoId) : null), [tracks, videoId, trackPick]); // eslint-disable-line react-hooks/exhaustive-deps
  const secondaryTrack = useMemo(() => chooseSecondaryTrack(video, target, locale), [video, target, locale]);

  useEffect(() => {
    if (!video || !bridgeUrl) return;
    let cancelled = false;
    setLoading(true);
    const id = video.videoId;
    const primaryUrl = chosen ? bridgeUrls.subtitles(bridgeUrl, id, { format: 'srt', lang: 'en', file: chosen.fileName }) : null;
    const secondaryUrl = bridgeUrls.subtitles(bridgeUrl, id, {
      format: 'srt',
      lang: secondaryTrack?.language || target,
      file: secondaryTrack?.fileName,
    });
    // The track's own word timings: the recogniser's, or those kept from a site's automatic
    // captions; a track without any answers 404 and the words are estimated.
    const wordsUrl = chosen ? bridgeUrls.subtitles(bridgeUrl, id, { format: 'words', file: chosen.fileName }) : null;
    void Promise.all([
      primaryUrl ? fetchText(primaryUrl) : Promise.resolve(''),
      // Without a listed track the bridge falls back to the conventional file of the target.
      fetchText(secondaryUrl),
      wordsUrl
        ? fetch(wordsUrl, { cache: 'no-store' })
            .then((r) => (r.ok ? r.json() : null))
            .catch(() => null)
        : Promise.resolve(null),
    ]).then(([p, s, w]) => {
      if (cancelled) return;
      setCues(parseSubtitles(p));
      setSecondary(parseSubtitles(s));
      setTimings(parseWordTimings(w));
      setLoading(false);
    });
    return () => {
      cancelled = true;
    };
  }, [video, bridgeUrl, chosen, secondaryTrack, target]);

  // Without an English track of its own, the video shows the done part of its running transcription.
  const shownLive = !chosen && live ? live : null;
  const shownCues = shownLive ? shownLive.cues : cues;
  const shownTimings = shownLive ? shownLive.timings : timings;
  const prepared = useMemo<PreparedCue[]>(
    () =>
      shownCues.map((c) => {
        const tokens = tokenize(c.text);
        return { tokens, words: tokens.filter((x) => x.isWord), weights: cueWeights(tokens) };
      }),
    [shownCues],
  );
  const spans = useMemo(
    () =>
      shownCues.map((c, i) => {
        const tc = shownTimings.length ? findTimingCue(shownTimings, c, i) : null;
        return tc ? wordSpans(tc) : [];
      }),
    [shownCues, shownTimings],
  );

  return {
    cues: shownCues,
    secondary,
    timings: shownTimings,
    /** The running transcription whose done part is shown, if it is. */
    live: shownLive,
    prepared,
    spans,
    loading,
    tracks,
    chosen,
    /** The language of the second line's track (the conventional target file when none is listed). */
    secondaryLanguage: secondaryTrack?.language || target,
    /** Stores the user's track for this video. */
    pickTrack: (fileName: string) => {
      writeSubtitleTrack(videoId, fileName);
      setTrackPick((n) => n + 1);
    },
    /** Drops the previous video's subtitles. */
    clear: () => {
      setCues([]);
      setSecondary([]);
      setTimings([]);
    },
  };
}

export type Subtitles = ReturnType<typeof useSubtitles>;
