import { useEffect, useState } from 'react';
import { type WatchProgress, readWatchProgress } from '../../lib/settings';
import { STORAGE_KEYS, WATCH_PROGRESS_EVENT, subscribeStorage } from '../../lib/storage';
import type { VocabularyEntry } from '../vocabulary';
import { droppedUrl } from './logic';

/** Watched shares of the videos, following the player in this and other windows. */
export function useWatchProgress(): Record<string, WatchProgress> {
  const [map, setMap] = useState(readWatchProgress);
  useEffect(() => {
    const refresh = () => setMap(readWatchProgress());
    window.addEventListener(WATCH_PROGRESS_EVENT, refresh);
    const off = subscribeStorage(STORAGE_KEYS.watchProgress, refresh);
    return () => {
      window.removeEventListener(WATCH_PROGRESS_EVENT, refresh);
      off();
    };
  }, []);
  return map;
}

/**
 * The vocabulary list, for the groups of videos words came from. The store loads at start-up in
 * its own chunk; this follows it without pulling it into the first render.
 */
export function useVocabularyEntries(): readonly VocabularyEntry[] {
  const [list, setList] = useState<readonly VocabularyEntry[]>([]);
  useEffect(() => {
    let alive = true;
    let off = () => {};
    import('../vocabulary').then(
      ({ vocabularyStore: store }) => {
        if (!alive) return;
        const show = () => setList(store.list());
        off = store.subscribe(show);
        show();
      },
      () => {},
    );
    return () => {
      alive = false;
      off();
    };
  }, []);
  return list;
}

/** Menus and dialogs close on Escape, outside clicks, blur and scroll. */
export function useDismiss(open: boolean, close: () => void, inside: string): void {
  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && close();
    const onDown = (e: MouseEvent) => {
      if (!(e.target as Element | null)?.closest?.(inside)) close();
    };
    window.addEventListener('mousedown', onDown);
    window.addEventListener('keydown', onKey);
    window.addEventListener('blur', close);
    window.addEventListener('scroll', close, true);
    return () => {
      window.removeEventListener('mousedown', onDown);
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('blur', close);
      window.removeEventListener('scroll', close, true);
    };
  }, [open, close, inside]);
}

/**
 * A drop target for links: counts nested drag enters for the overlay and hands a dropped link on.
 * Dropped files are left to the native side, which imports them.
 */
export function useLinkDrop(onLink: (url: string) => void) {
  const [depth, setDepth] = useState(0);
  return {
    dragging: depth > 0,
    handlers: {
      onDragEnter: (e: React.DragEvent) => {
        e.preventDefault();
        setDepth((d) => d + 1);
      },
      onDragOver: (e: React.DragEvent) => e.preventDefault(),
      onDragLeave: () => setDepth((d) => Math.max(0, d - 1)),
      onDrop: (e: React.DragEvent) => {
        e.preventDefault();
        setDepth(0);
        if (e.dataTransfer.files.length > 0) return;
        const url = droppedUrl(e.dataTransfer.getData('text/uri-list'), e.dataTransfer.getData('text/plain'));
        if (url) onLink(url);
      },
    },
  };
}
