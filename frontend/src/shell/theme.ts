import { useEffect, useState } from 'react';
import { type ThemePreference, readThemePreference, writeThemePreference } from '../lib/settings';
import { STORAGE_KEYS, subscribeStorage } from '../lib/storage';

export type EffectiveTheme = 'light' | 'dark';

const BACKGROUND: Record<EffectiveTheme, string> = { light: '#FAF9F6', dark: '#0D0F14' };

function systemPrefersLight(): boolean {
  try {
    return window.matchMedia('(prefers-color-scheme: light)').matches;
  } catch {
    return false;
  }
}

export function effectiveTheme(pref: ThemePreference, prefersLight: boolean = systemPrefersLight()): EffectiveTheme {
  if (pref === 'light' || pref === 'dark') return pref;
  return prefersLight ? 'light' : 'dark';
}

function paint(pref: ThemePreference): void {
  const theme = effectiveTheme(pref);
  const root = document.documentElement;
  root.setAttribute('data-theme', theme);
  root.style.backgroundColor = BACKGROUND[theme];
}

/** Writes the preference and repaints. */
export function applyTheme(pref: ThemePreference): void {
  writeThemePreference(pref);
  paint(pref);
}

export const nextTheme = (p: ThemePreference): ThemePreference => (p === 'system' ? 'light' : p === 'light' ? 'dark' : 'system');

let following: (() => void) | null = null;

/**
 * Paints this window's theme now and again whenever the preference changes (here or in another
 * window) or the system colour scheme changes; once per page, for every kind of window.
 */
export function followTheme(): () => void {
  if (following) return following;
  const repaint = () => paint(readThemePreference());
  repaint();
  const offStorage = subscribeStorage(STORAGE_KEYS.theme, repaint);
  let mq: MediaQueryList | null = null;
  try {
    mq = window.matchMedia('(prefers-color-scheme: light)');
    mq.addEventListener?.('change', repaint);
  } catch {
    mq = null;
  }
  following = () => {
    offStorage();
    mq?.removeEventListener?.('change', repaint);
    following = null;
  };
  return following;
}

/** The theme preference for the sidebar's button, following other windows; painting is `followTheme`'s. */
export function useTheme(): [ThemePreference, (p: ThemePreference) => void] {
  const [pref, setPref] = useState<ThemePreference>(readThemePreference);
  useEffect(() => subscribeStorage(STORAGE_KEYS.theme, () => setPref(readThemePreference())), []);
  return [
    pref,
    (p) => {
      applyTheme(p);
      setPref(p);
    },
  ];
}
