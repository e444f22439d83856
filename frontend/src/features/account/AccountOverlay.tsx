import { useEffect, useRef } from 'react';
import type { Session } from '../../api/types';
import { writeSessionHint } from '../../lib/settings';
import { useShell } from '../../shell/context';
import { shellHooks } from '../../shell/hooks';
import { FirstRunDialog } from './FirstRunDialog';
import { account, bindAccount } from './instance';
import { SignInDialog } from './SignInDialog';

/**
 * The account's part of the main window that lives as long as the window (the sidebar may be
 * hidden): hands the shell's session and the desktop API to the account controller, follows the
 * session found at start-up, and holds the sign-in and first-run dialogs.
 */
export function AccountOverlay() {
  const { api, state, dispatch } = useShell();
  const session = useRef<Session | null>(state.session);
  session.current = state.session;

  useEffect(() => {
    const unbind = bindAccount({
      native: () => api.mode === 'native',
      syncVocabulary: () => api.syncVocabulary(),
      signOut: () => api.signOut(),
      getSession: () => session.current,
      setSession: (s) => {
        session.current = s;
        dispatch({ type: 'session', session: s });
        writeSessionHint(s);
      },
    });
    const off = shellHooks.sessionArrived.add((s: Session) => account.sessionArrived(s));
    return () => {
      off();
      unbind();
      account.dispose();
    };
  }, [api, dispatch]);

  return (
    <>
      <SignInDialog />
      <FirstRunDialog />
    </>
  );
}
