import { createContext, useContext, type RefObject } from 'react';
import type { DesktopApi } from '../api/desktopApi';
import type { ScreenRegistry } from './registry';
import type { ShellAction, ShellState } from './state';

/** A screen's id in the registry. */
export type PageId = string;

/** A link to offer in the download dialog, with what is already known of its video. */
export interface DownloadRequest {
  url: string;
  title?: string;
  channel?: string;
  thumbnailUrl?: string;
}

/** What the shell hands to every screen of the main window. */
export interface ShellContextValue {
  api: DesktopApi;
  state: ShellState;
  dispatch: (a: ShellAction) => void;
  screens: ScreenRegistry;
  page: PageId;
  navigate: (page: PageId) => void;
  reviewOpen: boolean;
  setReviewOpen: (open: boolean) => void;
  /** "Now" for due counts, refreshed every 30 s and on focus. */
  now: number;
  /** The search text of the screen's toolbar field (the words page's lookup). */
  lookupQuery: string;
  setLookupQuery: (q: string) => void;
  lookupInputRef: RefObject<HTMLInputElement | null>;
  /** A link to open in the download dialog; null when none is pending. */
  pendingDownload: DownloadRequest | null;
  setPendingDownload: (request: DownloadRequest | null) => void;
  reloadVideos: () => Promise<void>;
  reloadTasks: () => Promise<void>;
  /** Opens the player; `atSec` starts it there instead of at the watch progress. */
  openPlayer: (videoId: string, atSec?: number) => Promise<void>;
  isShowcase: boolean;
}

export const ShellContext = createContext<ShellContextValue | null>(null);

export function useShell(): ShellContextValue {
  const v = useContext(ShellContext);
  if (!v) throw new Error('useShell outside the main window');
  return v;
}
