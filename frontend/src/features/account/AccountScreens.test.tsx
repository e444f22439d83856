import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { type ReactNode, useReducer } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DesktopApi } from '../../api/desktopApi';
import type { Session } from '../../api/types';
import { initLanguage, setLanguagePreference } from '../../i18n';
import { STORAGE_KEYS, resetStorageMemory } from '../../lib/storage';
import { ShellContext, type ShellContextValue } from '../../shell/context';
import { initialShellState, shellReducer } from '../../shell/state';
import { AccountArea } from './AccountArea';
import { AccountOverlay } from './AccountOverlay';
import { configureProfileEffects, getProfile, resetProfileCache } from './profile';
import { SignInContent } from './SignInDialog';

const user = { id: 'u1', email: 'ann@example.com', displayName: '', nativeLanguage: 'ja', learningLanguage: 'en' };
const session: Session = { sessionToken: 'tok', expiresAt: 99, user };
const deferred = <T,>() => {
  let resolve!: (v: T) => void;
  let reject!: (e: Error) => void;
  const promise = new Promise<T>((a, b) => ((resolve = a), (reject = b)));
  return { promise, resolve, reject };
};
const flush = () => act(() => new Promise((r) => setTimeout(r, 0)));

beforeEach(() => {
  localStorage.clear();
  resetStorageMemory();
  resetProfileCache();
  initLanguage();
  setLanguagePreference('en');
  configureProfileEffects({ now: () => 0, setInterfaceLanguage: () => {}, setDictMode: () => {}, setTranslationTarget: () => {}, updateUserProfile: null });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('sign-in dialog', () => {
  function mountDialog(api: Partial<DesktopApi>) {
    let clock = 1_000_000;
    const onSignedIn = vi.fn();
    const onClose = vi.fn();
    const full = { cancelGoogleSignIn: () => Promise.resolve(), ...api } as DesktopApi;
    render(<SignInContent api={full} onClose={onClose} onSignedIn={onSignedIn} now={() => clock} />);
    return {
      onSignedIn,
      onClose,
      tick: (ms: number) => act(() => ((clock += ms), vi.advanceTimersByTime(ms))),
    };
  }
  const text = (id: string) => screen.getByTestId(id).textContent;
  const disabled = (id: string) => (screen.getByTestId(id) as HTMLButtonElement).disabled;

  it('refuses a malformed address without a request', () => {
    const requestEmailCode = vi.fn();
    mountDialog({ requestEmailCode });
    fireEvent.change(screen.getByTestId('sign-in-email'), { target: { value: 'ann@example' } });
    fireEvent.click(screen.getByTestId('send-code'));
    expect(text('sign-in-error')).toBe('Enter a valid email address.');
    expect(requestEmailCode).not.toHaveBeenCalled();
  });

  it('e-mail way: code sent, resend counts down, six digits sign in', async () => {
    vi.useFakeTimers();
    const sent = deferred<{ challengeId: string; expiresIn: number; resendAfter: number }>();
    const verifyEmailCode = vi.fn(() => Promise.resolve(session));
    const d = mountDialog({ requestEmailCode: vi.fn(() => sent.promise), verifyEmailCode });
    fireEvent.change(screen.getByTestId('sign-in-email'), { target: { value: ' ann@example.com ' } });
    fireEvent.click(screen.getByTestId('send-code'));
    expect(text('send-code')).toBe('Sending…');
    expect(disabled('google-sign-in')).toBe(true);
    await act(async () => sent.resolve({ challengeId: 'c1', expiresIn: 600, resendAfter: 0 }));
    expect(text('sign-in-notice')).toBe('Code sent. Valid for 10 minutes.');
    expect(text('sign-in-address')).toBe('ann@example.com');
    expect([text('resend-code'), disabled('resend-code')]).toEqual(['60s', true]);
    d.tick(59_000);
    expect(text('resend-code')).toBe('1s');
    d.tick(1_000);
    expect([text('resend-code'), disabled('resend-code')]).toEqual(['Resend', false]);

    fireEvent.change(screen.getByTestId('sign-in-code'), { target: { value: '12 34 5' } });
    expect(disabled('verify-code')).toBe(true);
    fireEvent.change(screen.getByTestId('sign-in-code'), { target: { value: '123456' } });
    fireEvent.click(screen.getByTestId('verify-code'));
    await act(async () => {});
    expect(verifyEmailCode).toHaveBeenCalledWith('ann@example.com', 'c1', '123456');
    expect(d.onSignedIn).toHaveBeenCalledWith(session);
  });

  it('a rate limit shows its seconds and counts them down on the send button', async () => {
    vi.useFakeTimers();
    const d = mountDialog({ requestEmailCode: vi.fn(() => Promise.reject(new Error('请求过于频繁，请在 30 秒后重试。'))) });
    fireEvent.change(screen.getByTestId('sign-in-email'), { target: { value: 'ann@example.com' } });
    fireEvent.click(screen.getByTestId('send-code'));
    await act(async () => {});
    expect(text('sign-in-error')).toBe('Too many requests. Please try again in 30 seconds.');
    expect([text('send-code'), disabled('send-code')]).toEqual(['Retry in 30s', true]);
    d.tick(30_000);
    expect([text('send-code'), disabled('send-code')]).toEqual(['Send email code', false]);
  });

  it.each([
    ['a verification failure', () => Promise.reject(new Error('验证码错误，请检查后重试。')), 'Incorrect code. Please check it and try again.'],
    ['an answer without a session', () => Promise.resolve({ sessionToken: '', expiresAt: 0, user } as Session), 'Sign-in did not return a valid session.'],
    ['an empty failure', () => Promise.reject(new Error('')), 'Sign-in failed'],
  ])('%s is shown translated and keeps the dialog', async (_name, verify, shown) => {
    const d = mountDialog({ requestEmailCode: () => Promise.resolve({ challengeId: 'c1', expiresIn: 600, resendAfter: 60 }), verifyEmailCode: verify });
    fireEvent.change(screen.getByTestId('sign-in-email'), { target: { value: 'ann@example.com' } });
    fireEvent.click(screen.getByTestId('send-code'));
    await flush();
    fireEvent.change(screen.getByTestId('sign-in-code'), { target: { value: '000000' } });
    fireEvent.click(screen.getByTestId('verify-code'));
    await flush();
    expect(text('sign-in-error')).toBe(shown);
    expect(d.onSignedIn).not.toHaveBeenCalled();
    fireEvent.click(screen.getByTestId('change-email'));
    expect(screen.getByTestId('sign-in-email')).toBeTruthy();
  });

  it('Google: waits for the browser, the user’s cancel ends quietly, other failures are shown', async () => {
    let pending = deferred<Session>();
    const cancelGoogleSignIn = vi.fn(() => (pending.reject(new Error('已取消 Google 登录。')), Promise.resolve()));
    mountDialog({ signInWithGoogle: () => pending.promise, cancelGoogleSignIn });
    fireEvent.click(screen.getByTestId('google-sign-in'));
    expect(text('google-waiting')).toContain('Complete sign-in in your browser…');
    expect(disabled('send-code')).toBe(true);
    fireEvent.click(screen.getByTestId('google-cancel'));
    await flush();
    expect(cancelGoogleSignIn).toHaveBeenCalledTimes(1);
    expect(screen.queryByTestId('sign-in-error')).toBeNull();
    expect(disabled('google-sign-in')).toBe(false);

    pending = deferred<Session>();
    fireEvent.click(screen.getByTestId('google-sign-in'));
    await act(async () => pending.reject(new Error('Google 登录超时，请重试。')));
    expect(text('sign-in-error')).toBe('Google sign-in timed out. Please try again.');
    pending = deferred<Session>();
    fireEvent.click(screen.getByTestId('google-sign-in'));
    await act(async () => pending.resolve(null as unknown as Session));
    expect(text('sign-in-error')).toBe('Sign-in did not return a valid session. Please retry.');
  });

  it('Escape closes', () => {
    const d = mountDialog({});
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(d.onClose).toHaveBeenCalled();
  });
});

describe('account area with the shell', () => {
  /** The account's pieces inside a shell state that really changes. */
  function Shell({ api, children }: { api: DesktopApi; children: ReactNode }) {
    const [state, dispatch] = useReducer(shellReducer, undefined, () => ({ ...initialShellState(), accountChecked: true }));
    const ctx = { api, state, dispatch } as unknown as ShellContextValue;
    return <ShellContext.Provider value={ctx}>{children}</ShellContext.Provider>;
  }

  function fakeApi(over: Partial<DesktopApi> = {}) {
    return {
      mode: 'native',
      nativeAvailable: true,
      requestEmailCode: vi.fn(() => Promise.resolve({ challengeId: 'c1', expiresIn: 600, resendAfter: 60 })),
      verifyEmailCode: vi.fn(() => Promise.resolve(session)),
      cancelGoogleSignIn: vi.fn(() => Promise.resolve()),
      syncVocabulary: vi.fn(() => Promise.resolve({ pulled: 0, pushed: 2, total: 12 })),
      signOut: vi.fn(() => Promise.resolve()),
      getAccountServer: vi.fn(() => Promise.resolve({ url: 'https://account.example', source: 'default' })),
      ...over,
    } as unknown as DesktopApi;
  }

  it('signs in by e-mail, adopts the account’s language, shows the menu and signs out', async () => {
    const api = fakeApi();
    render(
      <Shell api={api}>
        <AccountArea />
        <AccountOverlay />
      </Shell>,
    );
    // The first-run dialog offers sign-in; it steps aside while the sign-in dialog is open.
    fireEvent.click(screen.getByTestId('first-run-sign-in'));
    expect(screen.queryByTestId('first-run-dialog')).toBeNull();
    fireEvent.change(screen.getByTestId('sign-in-email'), { target: { value: 'ann@example.com' } });
    fireEvent.click(screen.getByTestId('send-code'));
    await flush();
    fireEvent.change(screen.getByTestId('sign-in-code'), { target: { value: '654321' } });
    fireEvent.click(screen.getByTestId('verify-code'));
    await flush();

    expect(screen.queryByTestId('sign-in-dialog')).toBeNull();
    expect(JSON.parse(localStorage.getItem(STORAGE_KEYS.authSessionHint)!)).toEqual({ expiresAt: 99, user });
    expect(getProfile()).toMatchObject({ nativeLanguage: 'ja', explicit: true });
    expect(api.syncVocabulary).toHaveBeenCalledTimes(1);
    // The profile is now explicit: no first-run dialog.
    expect(screen.queryByTestId('first-run-dialog')).toBeNull();

    // No name: the letter of the address, the product name.
    expect(screen.getByTestId('account-button').textContent).toBe('ALumareadann@example.com');
    fireEvent.click(screen.getByTestId('account-button'));
    expect(screen.getByTestId('account-status').textContent).toBe('Synced · 12 words');
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(screen.queryByTestId('account-menu')).toBeNull();
    fireEvent.click(screen.getByTestId('account-button'));
    fireEvent.mouseDown(document.body);
    expect(screen.queryByTestId('account-menu')).toBeNull();

    fireEvent.click(screen.getByTestId('account-button'));
    fireEvent.click(screen.getByTestId('account-sign-out'));
    await flush();
    expect(api.signOut).toHaveBeenCalledTimes(1);
    expect(localStorage.getItem(STORAGE_KEYS.authSessionHint)).toBeNull();
    expect(screen.getByTestId('account-sign-in')).toBeTruthy();
  });

  it('a sync failure shows in the menu; the expired-session text signs the page out', async () => {
    const sync = vi.fn(() => Promise.reject(new Error('请求失败（boom），请稍后重试。')));
    const api = fakeApi({ syncVocabulary: sync } as Partial<DesktopApi>);
    render(
      <Shell api={api}>
        <AccountArea />
        <AccountOverlay />
      </Shell>,
    );
    fireEvent.click(screen.getByTestId('account-sign-in'));
    fireEvent.change(screen.getByTestId('sign-in-email'), { target: { value: 'ann@example.com' } });
    fireEvent.click(screen.getByTestId('send-code'));
    await flush();
    fireEvent.change(screen.getByTestId('sign-in-code'), { target: { value: '654321' } });
    fireEvent.click(screen.getByTestId('verify-code'));
    await flush();
    expect(screen.getByTestId('account-badge').dataset.state).toBe('error');
    fireEvent.click(screen.getByTestId('account-button'));
    expect(screen.getByTestId('account-status').textContent).toBe('Request failed (boom). Please try again later.');

    sync.mockImplementation(() => Promise.reject(new Error('登录已失效，请重新登录。')));
    fireEvent.click(screen.getByTestId('account-sync'));
    await flush();
    expect(screen.getByTestId('account-sign-in')).toBeTruthy();
    expect(localStorage.getItem(STORAGE_KEYS.authSessionHint)).toBeNull();
    expect(api.signOut).not.toHaveBeenCalled();
  });
});
