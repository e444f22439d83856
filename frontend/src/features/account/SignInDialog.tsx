import { type FormEvent, useEffect, useReducer, useRef, useState } from 'react';
import type { DesktopApi } from '../../api/desktopApi';
import type { Session } from '../../api/types';
import { getLocale, useT } from '../../i18n';
import { useShell } from '../../shell/context';
import { Icon } from '../../shell/icons';
import { useModalFocus } from '../../lib/a11y';
import { account } from './instance';
import { type AccountServerApi, AccountServerField } from './AccountServerField';
import { registerSignInDialog, setSignInOpen } from './signIn';
import {
  MSG,
  accountErrorText,
  dialogReducer,
  emailControls,
  initialDialogState,
  isValidEmail,
  retryAfterSeconds,
} from './signInLogic';
import './account.css';

const validSession = (s: Session | null | undefined): s is Session => Boolean(s?.sessionToken && s.user?.id);

/** The sign-in dialog: registers itself with the slot other screens open it through. */
export function SignInDialog() {
  const { api } = useShell();
  const [open, setOpen] = useState(false);
  useEffect(() => (api.nativeAvailable ? registerSignInDialog(() => setOpen(true)) : undefined), [api]);
  useEffect(() => setSignInOpen(open), [open]);
  useEffect(() => () => setSignInOpen(false), []);
  if (!open) return null;
  const close = () => {
    // Ends a Google sign-in that still waits for the browser; nothing happens when none does.
    api.cancelGoogleSignIn().catch(() => {});
    setOpen(false);
  };
  return <SignInContent api={api} serverApi={api} onClose={close} onSignedIn={(s) => (setOpen(false), void account.signedIn(s))} />;
}

interface ContentProps {
  api: Pick<DesktopApi, 'requestEmailCode' | 'verifyEmailCode' | 'signInWithGoogle' | 'cancelGoogleSignIn'>;
  onClose: () => void;
  onSignedIn: (s: Session) => void;
  now?: () => number;
  /** Where the account server is shown and chosen; left out, the dialog has no such field. */
  serverApi?: AccountServerApi;
}

export function SignInContent({ api, onClose, onSignedIn, now = Date.now, serverApi }: ContentProps) {
  const t = useT();
  const [s, dispatch] = useReducer(dialogReducer, initialDialogState);
  const [tick, setTick] = useState(() => now());
  const alive = useRef(true);
  const googleCancelled = useRef(false);
  const codeInput = useRef<HTMLInputElement>(null);
  const dialog = useRef<HTMLDivElement>(null);
  useModalFocus(dialog);
  useEffect(() => () => void (alive.current = false), []);

  const controls = emailControls(s, tick);
  // The countdown redraws once a second while it runs.
  useEffect(() => {
    setTick(now());
    if (s.resendUntil <= now()) return;
    const id = window.setInterval(() => setTick(now()), 1000);
    return () => window.clearInterval(id);
  }, [s.resendUntil, now]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [onClose]);

  useEffect(() => {
    if (s.challenge) codeInput.current?.focus();
  }, [s.challenge]);

  const safe = (a: Parameters<typeof dispatch>[0]) => {
    if (alive.current) dispatch(a);
  };

  const sendCode = () => {
    const email = s.email.trim();
    if (!isValidEmail(email)) return dispatch({ type: 'invalid', error: t(MSG.invalidEmail) });
    if (!emailControls(s, now()).canSend) return;
    dispatch({ type: 'start', busy: 'send' });
    api.requestEmailCode(email).then(
      (challenge) =>
        challenge?.challengeId
          ? safe({ type: 'sent', challenge, now: now() })
          : safe({ type: 'failed', error: t(MSG.sendFailed) }),
      (e) => safe({ type: 'failed', error: accountErrorText(e, getLocale(), MSG.sendFailed), retryAfter: retryAfterSeconds(e), now: now() }),
    );
  };

  const verify = (e?: FormEvent) => {
    e?.preventDefault();
    if (!s.challenge || !controls.canVerify) return;
    dispatch({ type: 'start', busy: 'verify' });
    // A session that arrives after the dialog closed is still the user's sign-in.
    api.verifyEmailCode(s.email.trim(), s.challenge.challengeId, s.code).then(
      (session) => {
        if (validSession(session)) onSignedIn(session);
        else safe({ type: 'failed', error: t(MSG.noSession) });
      },
      (err) => safe({ type: 'failed', error: accountErrorText(err, getLocale(), MSG.signInFailed) }),
    );
  };

  const google = () => {
    googleCancelled.current = false;
    dispatch({ type: 'start', busy: 'google' });
    api.signInWithGoogle().then(
      (session) => {
        if (validSession(session)) onSignedIn(session);
        else safe({ type: 'failed', error: t(MSG.googleNoSession) });
      },
      (err) => {
        // The user's own Cancel needs no message.
        if (googleCancelled.current) safe({ type: 'done' });
        else safe({ type: 'failed', error: accountErrorText(err, getLocale(), MSG.googleFailed) });
      },
    );
  };

  const cancelGoogle = () => {
    googleCancelled.current = true;
    api.cancelGoogleSignIn().catch(() => {});
  };

  const busy = s.busy !== null;
  return (
    <div className="account-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div ref={dialog} className="account-dialog" role="dialog" aria-modal="true" aria-labelledby="sign-in-title" data-testid="sign-in-dialog">
        <div className="account-dialog-head">
          <h2 id="sign-in-title">{t('登录 Lumaread')}</h2>
          <button type="button" className="icon-button" aria-label={t('关闭')} title={t('关闭')} data-testid="sign-in-close" onClick={onClose}>
            <Icon name="close" size={16} />
          </button>
        </div>

        {s.busy === 'google' ? (
          <div className="sign-in-waiting" data-testid="google-waiting">
            <span>{t('请在浏览器中完成登录…')}</span>
            <button type="button" className="button" data-testid="google-cancel" onClick={cancelGoogle}>
              {t('取消')}
            </button>
          </div>
        ) : (
          <button type="button" className="button google-button" data-testid="google-sign-in" disabled={busy} onClick={google}>
            <GoogleLogo />
            {t('使用 Google 继续')}
          </button>
        )}

        <div className="sign-in-divider" aria-hidden="true">
          <span>{t('或')}</span>
        </div>

        {s.challenge === null ? (
          <form
            className="sign-in-form"
            onSubmit={(e) => {
              e.preventDefault();
              sendCode();
            }}
          >
            <input
              type="email"
              className="input"
              data-testid="sign-in-email"
              autoComplete="email"
              autoFocus
              placeholder={t('邮箱地址')}
              aria-label={t('邮箱地址')}
              value={s.email}
              disabled={busy}
              onChange={(e) => dispatch({ type: 'email', value: e.target.value })}
            />
            <button type="submit" className="button primary" data-testid="send-code" disabled={!controls.canSend}>
              {s.busy === 'send' ? t('正在发送…') : controls.wait > 0 ? t('{count} 秒后重试', { count: controls.wait }) : t('发送邮箱验证码')}
            </button>
          </form>
        ) : (
          <form className="sign-in-form" onSubmit={verify}>
            <p className="sign-in-address">
              <span className="muted">{t('验证码已发送至')}</span> <strong data-testid="sign-in-address">{s.email.trim()}</strong>
            </p>
            <div className="sign-in-code-row">
              <input
                ref={codeInput}
                className="input sign-in-code"
                data-testid="sign-in-code"
                inputMode="numeric"
                autoComplete="one-time-code"
                placeholder="000000"
                maxLength={6}
                aria-label={t('验证码')}
                value={s.code}
                disabled={busy}
                onChange={(e) => dispatch({ type: 'code', value: e.target.value })}
              />
              <button type="button" className="button" data-testid="resend-code" disabled={!controls.canResend} onClick={sendCode}>
                {controls.wait > 0 ? `${controls.wait}s` : t('重新发送')}
              </button>
            </div>
            <button type="submit" className="button primary" data-testid="verify-code" disabled={!controls.canVerify}>
              {s.busy === 'verify' ? t('正在登录…') : t('验证并登录')}
            </button>
            <button type="button" className="link-button" data-testid="change-email" disabled={busy} onClick={() => dispatch({ type: 'changeEmail' })}>
              {t('更换邮箱')}
            </button>
          </form>
        )}

        {s.sent && !s.error && (
          <p className="sign-in-notice" role="status" data-testid="sign-in-notice">
            {t('验证码已发送，10 分钟内有效。')}
          </p>
        )}
        {s.error && (
          <p className="sign-in-error" role="alert" data-testid="sign-in-error">
            {s.error}
          </p>
        )}
        {serverApi && <AccountServerField api={serverApi} onChanged={() => dispatch({ type: 'changeEmail' })} />}
      </div>
    </div>
  );
}

function GoogleLogo() {
  return (
    <svg width="18" height="18" viewBox="0 0 48 48" aria-hidden="true">
      <path fill="#EA4335" d="M24 9.5c3.5 0 6.6 1.2 9.1 3.6l6.8-6.8C35.8 2.4 30.3 0 24 0 14.6 0 6.6 5.4 2.7 13.3l7.9 6.1C12.5 13.6 17.8 9.5 24 9.5z" />
      <path fill="#4285F4" d="M46.1 24.5c0-1.6-.1-3.1-.4-4.5H24v9h12.4c-.5 2.9-2.2 5.3-4.6 6.9l7.4 5.8c4.3-4 6.9-9.9 6.9-17.2z" />
      <path fill="#FBBC05" d="M10.6 28.6c-.5-1.4-.8-3-.8-4.6s.3-3.2.8-4.6l-7.9-6.1C1 16.6 0 20.2 0 24s1 7.4 2.7 10.7l7.9-6.1z" />
      <path fill="#34A853" d="M24 48c6.5 0 11.9-2.1 15.9-5.8l-7.4-5.8c-2.1 1.4-4.8 2.3-8.5 2.3-6.2 0-11.5-4.1-13.4-9.9l-7.9 6.1C6.6 42.6 14.6 48 24 48z" />
    </svg>
  );
}
