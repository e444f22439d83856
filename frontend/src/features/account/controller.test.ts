import { describe, expect, it } from 'vitest';
import type { Session, SyncResult } from '../../api/types';
import { type AccountDeps, SYNC_DELAY_MS, createAccountController } from './controller';

const session: Session = { sessionToken: 'tok', expiresAt: 1, user: { id: 'u1', email: 'ann@example.com', displayName: 'Ann', nativeLanguage: 'ja' } };

/** A controller over recorded fakes and a hand-driven clock. */
function setup(over: Partial<AccountDeps> = {}) {
  const log: string[] = [];
  let current: Session | null = session;
  let clock = 0;
  const timers = new Map<number, { at: number; fn: () => void }>();
  let nextId = 1;
  let syncAnswer: () => Promise<SyncResult> = () => Promise.resolve({ pulled: 1, pushed: 2, total: 7 });
  const deps: AccountDeps = {
    native: () => true,
    syncVocabulary: () => (log.push('sync'), syncAnswer()),
    signOut: () => (log.push('signOut'), Promise.resolve()),
    getSession: () => current,
    setSession: (s) => (log.push(s ? `session ${s.user.id}` : 'session none'), (current = s)),
    reconcile: (u) => void log.push(`reconcile ${u.nativeLanguage}`),
    flushVocabulary: () => (log.push('flush'), Promise.resolve()),
    reloadVocabulary: () => (log.push('reload'), Promise.resolve()),
    checkDictionary: () => void log.push('dictionary'),
    setTimer: (fn, ms) => (timers.set(nextId, { at: clock + ms, fn }), nextId++),
    clearTimer: (h) => void timers.delete(h as number),
    ...over,
  };
  const c = createAccountController(deps);
  const settle = () => new Promise((r) => setTimeout(r, 0));
  return {
    c,
    log,
    session: () => current,
    setSession: (s: Session | null) => (current = s),
    failSync: (message: string) => (syncAnswer = () => Promise.reject(new Error(message))),
    async advance(ms: number) {
      clock += ms;
      for (const [id, t] of [...timers]) {
        if (t.at <= clock) {
          timers.delete(id);
          t.fn();
        }
      }
      await settle();
    },
    pendingTimers: () => timers.size,
    settle,
  };
}

describe('account controller', () => {
  it('syncs once, 1500 ms after the last of several local changes', async () => {
    const h = setup();
    h.c.localChange();
    await h.advance(1000);
    h.c.localChange(); // restarts the wait
    await h.advance(1000);
    expect(h.log).toEqual([]);
    await h.advance(SYNC_DELAY_MS - 1000);
    expect(h.log).toEqual(['flush', 'sync', 'reload']);
    expect(h.c.getState()).toMatchObject({ syncing: false, error: '', lastResult: { total: 7 } });
  });

  it.each([
    ['signed out', { native: () => true }, null],
    ['no native side', { native: () => false }, session],
  ])('a local change starts no sync when %s', async (_name, over, s) => {
    const h = setup(over);
    h.setSession(s);
    h.c.localChange();
    await h.advance(SYNC_DELAY_MS);
    expect(h.log).toEqual([]);
  });

  it('a sync asked for during a running sync runs once more afterwards', async () => {
    let release!: () => void;
    const first = new Promise<SyncResult>((r) => (release = () => r({ pulled: 0, pushed: 0, total: 3 })));
    let calls = 0;
    const h = setup({ syncVocabulary: () => (calls++ === 0 ? first : Promise.resolve({ pulled: 0, pushed: 0, total: 4 })) });
    const runs = [h.c.syncNow(), h.c.syncNow(), h.c.syncNow()];
    release();
    await Promise.all(runs);
    expect(calls).toBe(2);
    expect(h.c.getState().lastResult?.total).toBe(4);
  });

  it('a sync failure is kept for the menu and keeps the session', async () => {
    const h = setup();
    h.failSync('请求失败（boom），请稍后重试。');
    await h.c.syncNow();
    expect(h.c.getState()).toMatchObject({ syncing: false, error: '请求失败（boom），请稍后重试。' });
    expect(h.session()).toBe(session);
    h.failSync('');
    await h.c.syncNow();
    expect(h.c.getState().error).toBe('同步失败');
  });

  it('a sync failing with the expired-session text signs the page out without calling signOut', async () => {
    const h = setup();
    h.c.localChange();
    h.failSync('登录已失效，请重新登录。');
    await h.c.syncNow();
    expect(h.session()).toBeNull();
    expect(h.log).toEqual(['flush', 'sync', 'session none']);
    expect(h.pendingTimers()).toBe(0);
  });

  it('a new session from the dialog: session, profile, vocabulary, sync, then the dictionary check', async () => {
    const h = setup();
    h.setSession(null);
    await h.c.signedIn(session);
    expect(h.log).toEqual(['session u1', 'reconcile ja', 'reload', 'flush', 'sync', 'reload', 'dictionary']);
  });

  it('the session found at start reconciles and syncs only with a native side', async () => {
    const h = setup();
    h.c.sessionArrived(session);
    await h.settle();
    expect(h.log).toEqual(['reconcile ja', 'flush', 'sync', 'reload']);
    const showcase = setup({ native: () => false });
    showcase.c.sessionArrived(session);
    await showcase.settle();
    expect(showcase.log).toEqual([]);
  });

  it('signing out cancels the pending sync and clears session, result and error', async () => {
    const h = setup();
    await h.c.syncNow();
    h.c.localChange();
    await h.c.signOut();
    await h.advance(SYNC_DELAY_MS);
    expect(h.log.slice(3)).toEqual(['signOut', 'session none']);
    expect(h.c.getState()).toEqual({ syncing: false, signingOut: false, lastResult: null, error: '' });
  });

  it('a failed sign-out keeps the session and says so', async () => {
    const h = setup({ signOut: () => Promise.reject(new Error('write settings: disk full')) });
    await h.c.signOut();
    expect(h.session()).toBe(session);
    expect(h.c.getState()).toMatchObject({ signingOut: false, error: 'write settings: disk full' });
  });
});
