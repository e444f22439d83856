import { useEffect, useRef, useState } from 'react';
import type { User } from '../../api/types';
import { type TFunction, getLocale, useT } from '../../i18n';
import { useShell } from '../../shell/context';
import { Icon } from '../../shell/icons';
import type { AccountState } from './controller';
import { account, useAccountState } from './instance';
import { useSignIn } from './signIn';
import { accountErrorText } from './signInLogic';
import './account.css';
import { onArrowKeys } from '../../lib/a11y';

/** The letter standing in for a missing picture. */
export function avatarLetter(user: Pick<User, 'displayName' | 'email'>): string {
  const source = (user.displayName || '').trim() || (user.email || '').trim();
  return (source.charAt(0) || 'U').toUpperCase();
}

/** The menu's status line: a running sync, its failure, its last result, or plain "connected". */
export function syncStatusText(s: AccountState, t: TFunction): string {
  if (s.syncing) return t('正在同步…');
  if (s.error) return accountErrorText(s.error, getLocale(), '同步失败');
  if (s.lastResult) return t('已同步 · {count} 个单词', { count: s.lastResult.total });
  return t('云同步已连接');
}

/** The sidebar's account corner: the signed-in user with the account menu, or the way to sign in. */
export function AccountArea() {
  const t = useT();
  const { state, api } = useShell();
  const signIn = useSignIn();
  const user = state.session?.user?.id ? state.session.user : null;
  if (!user) {
    return (
      <div className="account-area" data-testid="account-area">
        <span className="account-avatar" aria-hidden="true">
          <Icon name="user" size={16} />
        </span>
        <button
          className="button ghost small"
          data-testid="account-sign-in"
          disabled={!api.nativeAvailable || !state.accountChecked || !signIn.open}
          onClick={() => signIn.open?.()}
        >
          {t('登录')}
        </button>
      </div>
    );
  }
  return <SignedIn user={user} />;
}

function Avatar({ user }: { user: User }) {
  const [broken, setBroken] = useState(false);
  useEffect(() => setBroken(false), [user.avatarUrl]);
  if (user.avatarUrl && !broken) {
    return <img className="account-avatar" src={user.avatarUrl} alt="" referrerPolicy="no-referrer" onError={() => setBroken(true)} />;
  }
  return (
    <span className="account-avatar" aria-hidden="true">
      {avatarLetter(user)}
    </span>
  );
}

function SignedIn({ user }: { user: User }) {
  const t = useT();
  const s = useAccountState();
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);

  // The open menu takes focus on its first item and gives it back to its button.
  useEffect(() => {
    if (!open) return;
    const box = root.current;
    box?.querySelector<HTMLElement>('[role=menuitem]:not(:disabled)')?.focus();
    return () => {
      const a = document.activeElement;
      if (!a || a === document.body || (box?.contains(a) && a.getAttribute('role') === 'menuitem')) box?.querySelector<HTMLElement>('[data-testid=account-button]')?.focus();
    };
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && setOpen(false);
    const onDown = (e: MouseEvent) => {
      if (root.current && !root.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('keydown', onKey);
    document.addEventListener('mousedown', onDown);
    return () => {
      document.removeEventListener('keydown', onKey);
      document.removeEventListener('mousedown', onDown);
    };
  }, [open]);

  const badge = s.syncing ? 'syncing' : s.error ? 'error' : 'ok';
  const busy = s.syncing || s.signingOut;
  return (
    <div className="account-area" data-testid="account-area" ref={root}>
      <button className="account-button" data-testid="account-button" aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        <span className="account-avatar-wrap">
          <Avatar user={user} />
          <span className={`account-badge is-${badge}`} data-testid="account-badge" data-state={badge} />
        </span>
        <span className="account-text">
          <span className="account-name">{user.displayName || 'Lumaread'}</span>
          <span className="account-email">{s.syncing ? t('正在同步…') : user.email}</span>
        </span>
      </button>
      {open && (
        <div className="account-menu" data-testid="account-menu">
          <div className="account-menu-status" data-testid="account-status" role="status">
            {syncStatusText(s, t)}
          </div>
          {/* The items are the menu; the status line beside them is read as it changes. */}
          <div role="menu" aria-label={user.displayName || user.email || 'Lumaread'} className="account-menu-items" onKeyDown={(e) => onArrowKeys(e, 'menuitem', { choose: false })}>
          <button role="menuitem" className="account-menu-item" data-testid="account-sync" disabled={busy} onClick={() => void account.syncNow()}>
            {t('立即同步')}
          </button>
          <button
            role="menuitem"
            className="account-menu-item"
            data-testid="account-sign-out"
            disabled={busy}
            onClick={() => void account.signOut()}
          >
            {s.signingOut ? t('正在退出…') : t('退出登录')}
          </button>
          </div>
        </div>
      )}
    </div>
  );
}
