import { useT } from '../../i18n';
import { useShell } from '../../shell/context';
import { Icon } from '../../shell/icons';

/** The sidebar's account corner: the signed-in user, or the way to sign in. */
export function AccountArea() {
  const t = useT();
  const { state, api } = useShell();
  const user = state.session?.user;
  return (
    <div className="account-area" data-testid="account-area">
      <span className="account-avatar" aria-hidden="true">
        {user ? (user.displayName || user.email || '?').trim().charAt(0).toUpperCase() : <Icon name="user" size={16} />}
      </span>
      {user ? (
        <span className="account-text">
          <span className="account-name">{user.displayName || user.email}</span>
          {user.displayName && <span className="account-email">{user.email}</span>}
        </span>
      ) : (
        <button className="button ghost small" disabled={!api.nativeAvailable || !state.accountChecked}>
          {t('登录')}
        </button>
      )}
    </div>
  );
}
