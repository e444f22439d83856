/**
 * The account as the main window keeps it: the session (held by the shell, mirrored in the session
 * hint), the vocabulary sync it triggers and its state for the account menu, sign-in arrival and
 * sign-out.
 */
import type { Session, SyncResult, User } from '../../api/types';

/** A sync or profile failure carrying this text means the account client dropped the session. */
export const SESSION_EXPIRED_TEXT = '登录已失效';
/** Quiet time after the last local vocabulary change before the sync runs. */
export const SYNC_DELAY_MS = 1500;

export interface AccountState {
  syncing: boolean;
  signingOut: boolean;
  lastResult: SyncResult | null;
  /** The raw message of the last failed sync or sign-out; translated where it is shown. */
  error: string;
}

export interface AccountDeps {
  /** Whether there is a real native side to sync with (not the showcase, not a plain browser). */
  native: () => boolean;
  syncVocabulary: () => Promise<SyncResult>;
  signOut: () => Promise<void>;
  getSession: () => Session | null;
  /** Replaces the shell's session and rewrites the session hint. */
  setSession: (s: Session | null) => void;
  reconcile: (user: User) => void;
  /** Waits for the vocabulary's pending writes. */
  flushVocabulary: () => Promise<void>;
  /** Re-reads the vocabulary from the database. */
  reloadVocabulary: () => Promise<unknown>;
  /** Unforced dictionary package check for the current mode. */
  checkDictionary: () => void;
  setTimer: (fn: () => void, ms: number) => unknown;
  clearTimer: (handle: unknown) => void;
}

const signedIn = (s: Session | null): boolean => Boolean(s?.user?.id);

function messageOf(e: unknown): string {
  return e instanceof Error ? e.message : typeof e === 'string' ? e : '';
}

export function createAccountController(deps: AccountDeps) {
  let state: AccountState = { syncing: false, signingOut: false, lastResult: null, error: '' };
  const listeners = new Set<() => void>();
  let timer: unknown = null;
  let running: Promise<void> | null = null;
  let again = false;

  const set = (next: Partial<AccountState>) => {
    state = { ...state, ...next };
    for (const l of [...listeners]) l();
  };

  const cancelTimer = () => {
    if (timer !== null) deps.clearTimer(timer);
    timer = null;
  };

  async function runSync(): Promise<void> {
    set({ syncing: true, error: '' });
    try {
      await deps.flushVocabulary().catch(() => {});
      const result = await deps.syncVocabulary();
      set({ lastResult: result });
      await deps.reloadVocabulary().catch(() => {});
    } catch (e) {
      const message = messageOf(e);
      set({ error: message || '同步失败' });
      // The client already cleared the stored session; follow it here without calling signOut.
      if (message.includes(SESSION_EXPIRED_TEXT)) {
        cancelTimer();
        deps.setSession(null);
        set({ lastResult: null });
      }
    } finally {
      set({ syncing: false });
    }
  }

  /** Runs a sync now; a request during a running sync runs once more after it. */
  function syncNow(): Promise<void> {
    if (!deps.native()) return Promise.resolve();
    if (running) {
      again = true;
      return running;
    }
    running = (async () => {
      do {
        again = false;
        await runSync();
      } while (again && signedIn(deps.getSession()));
    })().finally(() => {
      running = null;
    });
    return running;
  }

  return {
    getState: () => state,
    subscribe(fn: () => void): () => void {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
    syncNow,

    /** A screen changed the vocabulary: sync once things have been quiet for a moment. */
    localChange(): void {
      if (!signedIn(deps.getSession()) || !deps.native()) return;
      cancelTimer();
      timer = deps.setTimer(() => {
        timer = null;
        void syncNow();
      }, SYNC_DELAY_MS);
    },

    /** The session found at start-up. */
    sessionArrived(session: Session): void {
      if (!deps.native() || !signedIn(session)) return;
      deps.reconcile(session.user);
      void syncNow();
    },

    /** A new session from the sign-in dialog. */
    async signedIn(session: Session): Promise<void> {
      deps.setSession(session);
      set({ error: '' });
      deps.reconcile(session.user);
      await deps.reloadVocabulary().catch(() => {});
      await syncNow();
      deps.checkDictionary();
    },

    async signOut(): Promise<void> {
      cancelTimer();
      set({ signingOut: true, error: '' });
      try {
        await deps.signOut();
        deps.setSession(null);
        set({ lastResult: null, error: '' });
      } catch (e) {
        // The stored session may still be there: say so instead of showing a sign-out that did not happen.
        set({ error: messageOf(e) || '退出登录失败' });
      } finally {
        set({ signingOut: false });
      }
    },

    /** The window goes away. */
    dispose(): void {
      cancelTimer();
    },
  };
}

export type AccountController = ReturnType<typeof createAccountController>;
