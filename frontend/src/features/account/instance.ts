// The main window's one account controller. Its parts arrive from where they live: the shell's
// session and the desktop API from the account overlay, the vocabulary from the composition root.
import { useSyncExternalStore } from 'react';
import { shellHooks } from '../../shell/hooks';
import { type AccountDeps, type AccountState, createAccountController } from './controller';
import { reconcileProfileWithAccount } from './profile';

const unavailable = () => Promise.reject(new Error('desktop service unavailable'));

const defaults: AccountDeps = {
  native: () => false,
  syncVocabulary: unavailable,
  signOut: unavailable,
  getSession: () => null,
  setSession: () => {},
  reconcile: (user) => void reconcileProfileWithAccount(user),
  flushVocabulary: () => Promise.resolve(),
  reloadVocabulary: () => Promise.resolve(),
  checkDictionary: () => shellHooks.dictionaryCheck.run(),
  setTimer: (fn, ms) => window.setTimeout(fn, ms),
  clearTimer: (h) => window.clearTimeout(h as number),
};

let bound: AccountDeps = { ...defaults };

/** Supplies some of the controller's parts; returns the function that puts the defaults back. */
export function bindAccount(part: Partial<AccountDeps>): () => void {
  bound = { ...bound, ...part };
  return () => {
    for (const k of Object.keys(part) as (keyof AccountDeps)[]) {
      if (bound[k] === part[k]) (bound as unknown as Record<string, unknown>)[k] = defaults[k];
    }
  };
}

// Every call goes through `bound`, so a later binding reaches the one controller.
const late = Object.fromEntries(
  (Object.keys(defaults) as (keyof AccountDeps)[]).map((k) => [k, (...a: unknown[]) => (bound[k] as (...x: unknown[]) => unknown)(...a)]),
) as unknown as AccountDeps;

export const account = createAccountController(late);

export function useAccountState(): AccountState {
  return useSyncExternalStore(account.subscribe, account.getState, account.getState);
}
