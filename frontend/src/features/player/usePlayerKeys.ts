import { useEffect, useRef } from 'react';
import { type Cue, nextCueIndex, previousCueIndex } from '../../lib/subtitles';
import { WORD_STATUSES, type WordStatus } from '../learning';

export interface PlayerKeyActions {
  /** What Escape closes first, in this order: the rate menu, the lookup, immersive mode, full screen. */
  rateMenu: boolean;
  closeRateMenu: () => void;
  lookupOpen: boolean;
  closeLookup: () => void;
  /** Digits 1–4 while the lookup is open: new, learning, known, ignored. */
  setLookupStatus: (status: WordStatus) => void;
  immersive: boolean;
  setImmersiveMode: (on: boolean) => void;
  fullscreen: boolean;
  toggleFullscreen: () => void;
  cues: Cue[];
  currentTime: () => number;
  togglePlay: () => void;
  seekTo: (time: number) => void;
  jumpToCue: (i: number) => void;
  toggleSubtitles: () => void;
  toggleLoop: () => void;
  toggleMute: () => void;
  toggleSidebar: () => void;
  togglePin: () => void;
  /** Further single-letter keys (the listening drills); true when the key was taken. */
  extraKey?: (key: string) => boolean;
  /** Moves focus into the current caption line's words (W). */
  focusCaption: () => void;
}

const isTyping = (el: Element | null) =>
  !!el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT' || (el as HTMLElement).isContentEditable);

// A focused control that acts on Space or Enter itself keeps them; one that moves with arrows keeps those.
const PRESSABLE = 'button, a[href], summary, [role=button], [role=tab], [role=radio], [role=menuitem], [role=menuitemradio], [role=switch], [role=checkbox], input[type=checkbox]';
const ARROWED = '[role=slider], [role=tablist], [role=radiogroup], [role=menu], [role=toolbar], [data-arrow-keys], input[type=range]';
export function focusOwnsKey(el: Element | null, key: string): boolean {
  if (!el || el === document.body) return false;
  if (key === ' ' || key === 'Enter') return el.matches(PRESSABLE);
  if (key.startsWith('Arrow') || key === 'Home' || key === 'End' || key === 'PageUp' || key === 'PageDown') return !!el.closest(ARROWED);
  return false;
}

/** The player's keys; the actions are read when a key arrives, so the listener is bound once. */
export function usePlayerKeys(actions: PlayerKeyActions): void {
  const current = useRef(actions);
  current.current = actions;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const k = current.current;
      if (e.key === 'Escape') {
        if (k.rateMenu) k.closeRateMenu();
        else if (k.lookupOpen) k.closeLookup();
        else if (k.immersive) k.setImmersiveMode(false);
        else if (k.fullscreen) k.toggleFullscreen();
        return;
      }
      if (isTyping(document.activeElement) || focusOwnsKey(document.activeElement, e.key)) return;
      const now = k.currentTime();
      const hasCues = k.cues.length > 0;
      if (e.key === ' ') {
        e.preventDefault();
        k.togglePlay();
        return;
      }
      if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
        e.preventDefault();
        k.seekTo(now + (e.key === 'ArrowLeft' ? -5 : 5));
        return;
      }
      if ((e.key === '[' || e.key === 'ArrowUp') && hasCues) {
        e.preventDefault();
        k.jumpToCue(previousCueIndex(k.cues, now));
        return;
      }
      if ((e.key === ']' || e.key === 'ArrowDown') && hasCues) {
        e.preventDefault();
        k.jumpToCue(nextCueIndex(k.cues, now));
        return;
      }
      if (e.ctrlKey || e.metaKey || e.altKey) return;
      const digit = WORD_STATUSES[Number(e.key) - 1];
      if (k.lookupOpen && digit && /^[1-4]$/.test(e.key)) {
        e.preventDefault();
        k.setLookupStatus(digit);
        return;
      }
      switch (e.key.toLowerCase()) {
        case 'c':
          if (hasCues) k.toggleSubtitles();
          break;
        case 'r':
          if (hasCues) k.toggleLoop();
          break;
        case 'm':
          k.toggleMute();
          break;
        case 'f':
          k.toggleFullscreen();
          break;
        case 's':
          k.toggleSidebar();
          break;
        case 't':
          k.togglePin();
          break;
        case 'i':
          k.setImmersiveMode(!k.immersive);
          break;
        case 'w':
          k.focusCaption();
          break;
        default:
          if (!k.extraKey?.(e.key.toLowerCase())) return;
      }
      e.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}
