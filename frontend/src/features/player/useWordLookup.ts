import { type RefObject, useCallback, useRef, useState } from 'react';
import type { VideoItem } from '../../api/types';
import { type TFunction, type Locale, translateError } from '../../i18n';
import { type StatusIndex, type WordStatus, setWordStatus } from '../learning';
import { type DictMode, dictionary, normalizeWord } from '../lookup';
import { vocabularyStore } from '../vocabulary';
import { savedVideoTime } from './logic';

/** A word opened in the lookup: its text, key, the sentence and the time it was met at. */
export interface LookupTarget {
  text: string;
  key: string;
  sentence: string;
  time: number | null;
  /** Where the popover points, relative to the picture area; null for words from the sidebar. */
  anchor: { x: number; y: number } | null;
  /** Opened from the keyboard: the popover takes focus and gives it back when it closes. */
  viaKeys?: boolean;
}

const HOVER_OPEN_MS = 80;
const LEAVE_CLOSE_MS = 260;
/** How long the "Saved · Undo" notice stays. */
export const SAVE_NOTICE_MS = 5000;

/** What the last toggle did, with the way to take it back. */
export interface SaveNotice {
  id: number;
  kind: 'saved' | 'removed';
  word: string;
  undo: () => void;
}

/**
 * The word popover: hovering opens it after a moment, leaving closes it after a grace period,
 * opening pauses playback and closing resumes it; a click on the shown word saves or removes it.
 */
export function useWordLookup(opts: {
  videoRef: RefObject<HTMLVideoElement | null>;
  play: () => void;
  /** The video and the current cue's text, for what a saved word remembers. */
  current: () => { video: VideoItem | null; cueText: string };
  /** The statuses of the current vocabulary. */
  statuses: () => StatusIndex;
  locale: Locale;
  t: TFunction;
  onError: (message: string | null) => void;
}) {
  const { videoRef, play } = opts;
  const [lookup, setLookup] = useState<LookupTarget | null>(null);
  const [notice, setNotice] = useState<SaveNotice | null>(null);
  const timers = useRef<{ hover?: number; leave?: number; notice?: number }>({});
  const resumeAfterLookup = useRef(false);
  const ctx = useRef(opts);
  ctx.current = opts;
  const mode = dictionary.getMode() as DictMode;

  const openLookup = useCallback(
    (target: LookupTarget) => {
      window.clearTimeout(timers.current.leave);
      setLookup(target);
      if (mode === 'ja' || mode === 'ko') void dictionary.requestRemoteLookup(target.text, mode);
      const el = videoRef.current;
      if (el && !el.paused) {
        resumeAfterLookup.current = true;
        el.pause();
      }
    },
    [mode, videoRef],
  );
  const closeLookup = useCallback(() => {
    window.clearTimeout(timers.current.leave);
    window.clearTimeout(timers.current.hover);
    setLookup(null);
    if (resumeAfterLookup.current) {
      resumeAfterLookup.current = false;
      play();
    }
  }, [play]);
  const scheduleClose = useCallback(() => {
    window.clearTimeout(timers.current.hover);
    window.clearTimeout(timers.current.leave);
    timers.current.leave = window.setTimeout(closeLookup, LEAVE_CLOSE_MS);
  }, [closeLookup]);
  const cancelClose = useCallback(() => window.clearTimeout(timers.current.leave), []);
  const hoverOpen = useCallback(
    (target: () => LookupTarget) => {
      window.clearTimeout(timers.current.hover);
      timers.current.hover = window.setTimeout(() => openLookup(target()), HOVER_OPEN_MS);
    },
    [openLookup],
  );
  const cancelHover = useCallback(() => window.clearTimeout(timers.current.hover), []);

  const dismissNotice = useCallback(() => {
    window.clearTimeout(timers.current.notice);
    setNotice(null);
  }, []);
  // Every save and removal by a click is announced with a way back, so a stray click on a
  // hovered word ("of") never changes the vocabulary unnoticed.
  const announce = useCallback(
    (kind: SaveNotice['kind'], word: string, undo: () => void) => {
      window.clearTimeout(timers.current.notice);
      const id = Date.now();
      setNotice({
        id,
        kind,
        word,
        undo: () => {
          dismissNotice();
          try {
            undo();
          } catch (e) {
            const { onError, locale, t } = ctx.current;
            onError(translateError(e, locale) || t('操作失败'));
          }
        },
      });
      timers.current.notice = window.setTimeout(() => setNotice((n) => (n?.id === id ? null : n)), SAVE_NOTICE_MS);
    },
    [dismissNotice],
  );

  /**
   * Gives a word a status; null toggles the save ("running" is saved as its dictionary form "run",
   * and a click on "running" then finds and removes that entry), announced with its undo.
   */
  const setStatus = useCallback(
    (text: string, key: string, sentence: string, time: number | null, status: WordStatus | null) => {
      const { onError, current, statuses, locale, t } = ctx.current;
      onError(null);
      try {
        const c = dictionary.lookupCombined(text, dictionary.getMode() as DictMode);
        const word = c?.word || text;
        const index = statuses();
        const savedForm = normalizeWord(word);
        const entryKey = index.entryKeyOf(key, savedForm);
        const toggle = status === null;
        if (status === null) {
          const now = index.statusOf(key, savedForm);
          status = now === 'learning' || now === 'known' ? 'new' : 'learning';
        }
        const before = entryKey ? vocabularyStore.get(entryKey) : undefined;
        const { video: v, cueText } = current();
        setWordStatus(
          vocabularyStore,
          { word, entryKey },
          status,
          {
            meanings: c?.primary.meanings,
            dictionaryAttribution: c?.primary.attribution,
            sourceText: sentence || cueText,
            videoUrl: v?.sourceUrl || undefined,
            videoTitle: v?.title || undefined,
            videoChannelName: v?.channel || undefined,
            videoTime: savedVideoTime(time ?? videoRef.current?.currentTime ?? 0),
          },
          Date.now(),
        );
        if (!toggle) return;
        if (status === 'new') {
          if (before) announce('removed', before.word, () => vocabularyStore.restore(before));
          return;
        }
        const after = vocabularyStore.get(entryKey ?? savedForm);
        if (after) announce('saved', after.word, () => (before ? vocabularyStore.restore(before) : vocabularyStore.remove(after.normalizedWord)));
      } catch (e) {
        onError(translateError(e, locale) || t('操作失败'));
      }
    },
    [videoRef, announce],
  );
  const toggleSave = useCallback(
    (text: string, key: string, sentence: string, time: number | null) => setStatus(text, key, sentence, time, null),
    [setStatus],
  );

  /** A click on a word: open its lookup, or save it when the lookup already shows it. */
  const clickWord = useCallback(
    (target: LookupTarget) => {
      if (lookup && lookup.key === target.key) toggleSave(target.text, target.key, target.sentence, target.time);
      else openLookup(target);
    },
    [lookup, openLookup, toggleSave],
  );

  const combined = lookup ? dictionary.lookupCombined(lookup.text, mode) : null;

  /** The status the popover shows for its word, counting the entry its save would have made. */
  const status: WordStatus | null = lookup ? opts.statuses().statusOf(lookup.key, normalizeWord(combined?.word || lookup.text)) : null;

  return {
    lookup,
    setLookup,
    mode,
    combined,
    status,
    openLookup,
    closeLookup,
    scheduleClose,
    cancelClose,
    hoverOpen,
    cancelHover,
    toggleSave,
    setStatus,
    clickWord,
    notice,
    dismissNotice,
  };
}

export type WordLookup = ReturnType<typeof useWordLookup>;
