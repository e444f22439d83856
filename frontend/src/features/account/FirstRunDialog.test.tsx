import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DesktopApi } from '../../api/desktopApi';
import { getLocale, initLanguage } from '../../i18n';
import { STORAGE_KEYS, resetStorageMemory } from '../../lib/storage';
import { ShellContext, type ShellContextValue } from '../../shell/context';
import { initialShellState } from '../../shell/state';
import { FirstRunDialog, shouldShowFirstRun } from './FirstRunDialog';
import { onFirstRunComplete } from './firstRun';
import { configureProfileEffects, getProfile, resetProfileCache } from './profile';
import { registerSignInDialog, setSignInOpen } from './signIn';

function mount(opts: { accountChecked?: boolean; native?: boolean } = {}) {
  const state = { ...initialShellState(), accountChecked: opts.accountChecked ?? true };
  const ctx = { api: { nativeAvailable: opts.native ?? true } as DesktopApi, state } as ShellContextValue;
  return render(
    <ShellContext.Provider value={ctx}>
      <FirstRunDialog />
    </ShellContext.Provider>,
  );
}

const pushes: string[][] = [];
beforeEach(() => {
  localStorage.clear();
  resetStorageMemory();
  resetProfileCache();
  initLanguage();
  pushes.length = 0;
  configureProfileEffects({
    now: () => 2_000_000,
    setInterfaceLanguage: () => {},
    setDictMode: () => {},
    setTranslationTarget: () => {},
    updateUserProfile: (n, l) => (pushes.push([n, l]), Promise.reject(new Error('unknown method'))),
  });
});
afterEach(() => {
  cleanup();
  setSignInOpen(false);
});

describe('first-run dialog', () => {
  it.each([
    [{ accountChecked: false, explicit: false, signInOpen: false }, false],
    [{ accountChecked: true, explicit: false, signInOpen: true }, false],
    [{ accountChecked: true, explicit: true, signInOpen: false }, false],
    [{ accountChecked: true, explicit: false, signInOpen: false }, true],
  ])('%j → shown %s', (s, want) => {
    expect(shouldShowFirstRun(s)).toBe(want);
  });

  it('waits for the session check and the sign-in dialog', () => {
    mount({ accountChecked: false });
    expect(screen.queryByTestId('first-run-dialog')).toBeNull();
    cleanup();
    setSignInOpen(true);
    mount();
    expect(screen.queryByTestId('first-run-dialog')).toBeNull();
    act(() => setSignInOpen(false));
    expect(screen.getByTestId('first-run-dialog')).toBeTruthy();
  });

  it('switches the interface at once, sets the profile on Get Started and never shows again', () => {
    localStorage.setItem(STORAGE_KEYS.userLanguageProfile, JSON.stringify({ nativeLanguage: 'fr', explicit: false }));
    mount();
    const selected = screen.getByRole('radio', { checked: true });
    expect(selected.getAttribute('data-code')).toBe('fr');
    expect(document.activeElement).toBe(selected);
    fireEvent.click(screen.getByText('简体中文'));
    expect(getLocale()).toBe('zh');
    expect(localStorage.getItem(STORAGE_KEYS.language)).toBe('zh');
    expect(getProfile().explicit).toBe(false);
    fireEvent.click(screen.getByText('日本語'));
    expect(getLocale()).toBe('ja');
    let finished = 0;
    const off = onFirstRunComplete(() => finished++);
    act(() => fireEvent.click(screen.getByTestId('first-run-start')));
    off();
    expect(finished).toBe(1);
    expect(getProfile()).toMatchObject({ nativeLanguage: 'ja', explicit: true, updatedAt: 2000 });
    expect(pushes).toEqual([['ja', 'en']]);
    expect(screen.queryByTestId('first-run-dialog')).toBeNull();
    cleanup();
    mount();
    expect(screen.queryByTestId('first-run-dialog')).toBeNull();
  });

  it('cycles focus inside with Tab and Shift+Tab; the tiles are one stop walked with arrows', () => {
    localStorage.setItem(STORAGE_KEYS.userLanguageProfile, JSON.stringify({ nativeLanguage: 'vi' }));
    mount();
    const dialog = screen.getByTestId('first-run-dialog');
    const start = screen.getByTestId('first-run-start');
    expect(document.activeElement?.getAttribute('data-code')).toBe('vi');
    fireEvent.keyDown(dialog, { key: 'Tab' });
    expect(document.activeElement).toBe(start);
    // wraps to the group's one stop, the chosen tile
    fireEvent.keyDown(dialog, { key: 'Tab' });
    expect(document.activeElement?.getAttribute('data-code')).toBe('vi');
    fireEvent.keyDown(dialog, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(start);
    // arrows move and choose, wrapping from the last tile to the first
    fireEvent.keyDown(dialog, { key: 'Tab' });
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowRight' });
    expect(document.activeElement?.getAttribute('data-code')).toBe('zh-Hans');
    expect(document.activeElement?.getAttribute('aria-checked')).toBe('true');
    expect(document.activeElement?.getAttribute('tabindex')).toBe('0');
  });

  it('offers "Sign in to sync" only when a sign-in dialog exists and the native side is present', () => {
    mount();
    expect(screen.queryByTestId('first-run-sign-in')).toBeNull();
    const open = vi.fn();
    const off = registerSignInDialog(open);
    cleanup();
    mount({ native: false });
    expect(screen.queryByTestId('first-run-sign-in')).toBeNull();
    cleanup();
    mount();
    fireEvent.click(screen.getByTestId('first-run-sign-in'));
    expect(open).toHaveBeenCalled();
    off();
  });
});
