import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createDesktopApi } from '../api/desktopApi';
import { NATIVE_EVENT, nativeTransport } from '../api/transport';
import { setLanguagePreference } from '../i18n';
import { ShellContext, type ShellContextValue } from './context';
import { QuitButton, QuitConfirm } from './QuitControl';

const windowOp = vi.fn(async () => null);

beforeEach(() => {
  windowOp.mockClear();
  (window as unknown as { webkit: unknown }).webkit = {
    messageHandlers: { lumaread: { postMessage: vi.fn(async () => null) }, lumaread_window: { postMessage: windowOp } },
  };
});
afterEach(() => {
  cleanup();
  delete (window as unknown as { webkit?: unknown }).webkit;
});

function renderQuit() {
  const api = createDesktopApi('native', nativeTransport());
  render(
    <ShellContext.Provider value={{ api } as unknown as ShellContextValue}>
      <QuitButton />
      <QuitConfirm />
    </ShellContext.Provider>,
  );
}

const askConfirm = (n: number) =>
  act(() => {
    window.dispatchEvent(new CustomEvent(NATIVE_EVENT, { detail: { name: 'desktop:confirm_quit', data: n } }));
  });

describe('Quit in the main window', () => {
  it('asks the shell to quit; the shell decides whether to confirm', () => {
    setLanguagePreference('en');
    renderQuit();
    fireEvent.click(screen.getByTestId('quit-button'));
    expect(screen.getByTestId('quit-button').textContent).toBe('Quit');
    expect(windowOp).toHaveBeenCalledWith({ op: 'quit', args: [false] });
    expect(screen.queryByTestId('quit-confirm')).toBeNull();
  });

  it('confirms while tasks run, then quits confirmed; Cancel keeps the application', () => {
    setLanguagePreference('en');
    renderQuit();
    askConfirm(2);
    expect(screen.getByTestId('quit-confirm').textContent).toContain('2 tasks are still running. Quitting stops them.');
    fireEvent.click(screen.getByText('Cancel'));
    expect(screen.queryByTestId('quit-confirm')).toBeNull();
    expect(windowOp).not.toHaveBeenCalled();

    askConfirm(1);
    expect(screen.getByTestId('quit-confirm').textContent).toContain('1 task is still running. Quitting stops it.');
    fireEvent.click(screen.getByTestId('quit-confirm-button'));
    expect(windowOp).toHaveBeenCalledWith({ op: 'quit', args: [true] });
    expect(screen.queryByTestId('quit-confirm')).toBeNull();
  });

  it('offers no Quit entry outside the application', () => {
    delete (window as unknown as { webkit?: unknown }).webkit;
    renderQuit();
    expect(screen.queryByTestId('quit-button')).toBeNull();
  });
});
