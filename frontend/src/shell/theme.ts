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

/** The theme preference, following other windows and, while on "system", the system scheme. */
export function useTheme(): [ThemePreference, (p: ThemePreference) => void] {
  const [pref, setPref] = useState<ThemePreference>(readThemePreference);
  useEffect(() => {
    paint(pref);
    if (pref !== 'system') return;
    let mq: MediaQueryList | null = null;
    try {
      mq = window.matchMedia('(prefers-color-scheme: light)');
    } catch {
      return;
    }
    const onChange = () => paint('system');
    mq.addEventListener?.('change', onChange);
    return () => mq?.removeEventListener?.('change', onChange);
  }, [pref]);
  useEffect(() => subscribeStorage(STORAGE_KEYS.theme, () => setPref(readThemePreference())), []);
  return [
    pref,
    (p) => {
      applyTheme(p);
      setPref(p);
    },
  ];
}
