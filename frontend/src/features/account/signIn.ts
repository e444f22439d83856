/**
 * Where the sign-in dialog plugs in. Until a dialog registers itself there is no way to sign in,
 * and screens offering one (the first-run dialog's "Sign in to sync") leave it out.
 */
import { useSyncExternalStore } from 'react';

interface SignInState {
  /** Opens the dialog; null while no dialog exists. */
  open: (() => void) | null;
  isOpen: boolean;
}

let state: SignInState = { open: null, isOpen: false };
const listeners = new Set<() => void>();

function set(next: Partial<SignInState>): void {
  state = { ...state, ...next };
  for (const l of [...listeners]) l();
}

/** The sign-in dialog announces how to open it; returns the unregistering function. */
export function registerSignInDialog(open: () => void): () => void {
  set({ open });
  return () => {
    if (state.open === open) set({ open: null, isOpen: false });
  };
}

/** The dialog tells whether it is showing. */
export function setSignInOpen(isOpen: boolean): void {
  if (state.isOpen !== isOpen) set({ isOpen });
}

export function useSignIn(): SignInState {
  return useSyncExternalStore(
    (fn) => {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
    () => state,
    () => state,
  );
}
