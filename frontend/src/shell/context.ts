import { createContext, useContext, type RefObject } from 'react';
import type { DesktopApi } from '../api/desktopApi';
import type { VocabularyEntry } from '../features/vocabulary/types';
import type { ShellAction, ShellState } from './state';

export type PageId = 'library' | 'dictionary' | 'general' | 'asr' | 'ai';
export const PAGES: readonly PageId[] = ['library', 'dictionary', 'general', 'asr', 'ai'];

/** What the shell hands to every screen of the main window. */
export interface ShellContextValue {
  api: DesktopApi;
  state: ShellState;
  dispatch: (a: ShellAction) => void;
  page: PageId;
  navigate: (page: PageId) => void;
  reviewOpen: boolean;
  setReviewOpen: (open: boolean) => void;
  /** The vocabulary store's current list (empty until it has loaded); counts and badges derive from it. */
  vocabulary: readonly VocabularyEntry[];
  /** "Now" for due counts, refreshed every 30 s and on focus. */
  now: number;
  /** The words page's lookup text (toolbar field). */
  lookupQuery: string;
  setLookupQuery: (q: string) => void;
  lookupInputRef: RefObject<HTMLInputElement | null>;
  /** Link from the toolbar to open in the download dialog; null when none is pending. */
  pendingDownloadUrl: string | null;
  setPendingDownloadUrl: (url: string | null) => void;
  reloadVideos: () => Promise<void>;
  reloadTasks: () => Promise<void>;
  openPlayer: (videoId: string) => Promise<void>;
  isShowcase: boolean;
}

export const ShellContext = createContext<ShellContextValue | null>(null);

export function useShell(): ShellContextValue {
  const v = useContext(ShellContext);
  if (!v) throw new Error('useShell outside the main window');
  return v;
}
