import type { ComponentType } from 'react';

/** What a screen adds to its sidebar entry. */
export interface NavExtra {
  /** A highlighted number (work in progress, words due). */
  badge?: number;
  /** A quiet number shown when there is no badge. */
  count?: number;
  title?: string;
  /** A dot asking for attention. */
  dot?: boolean;
}

/**
 * One screen of the main window. The shell knows screens only through this: the composition root
 * (app/) lists them, and a new screen is one more entry, with no change to the shell.
 */
export interface Screen {
  id: string;
  /** Catalogue key of its sidebar label and toolbar title. */
  title: string;
  /** Name of a shell icon. */
  icon: string;
  /** Sidebar group: the main screens, or under "settings". */
  group: 'main' | 'settings';
  Page: ComponentType;
  /** The screen's own toolbar actions. */
  Actions?: ComponentType;
  /** Sidebar extras; a hook, called each time the sidebar renders. */
  useNav?: () => NavExtra | undefined;
  /** Ctrl/Cmd with this key opens the screen. */
  shortcut?: string;
  /** Ctrl/Cmd+K focuses the toolbar's search field (the context's `lookupInputRef`) on this screen. */
  search?: boolean;
  /** The screen that shows the application's update state: the update card stays away from it and sends failures there. */
  updates?: boolean;
}

export type ScreenRegistry = readonly Screen[];

export function findScreen(screens: ScreenRegistry, id: unknown): Screen | undefined {
  return typeof id === 'string' ? screens.find((s) => s.id === id) : undefined;
}
