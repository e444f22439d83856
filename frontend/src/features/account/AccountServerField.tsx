import { type FormEvent, useEffect, useRef, useState } from 'react';
import type { DesktopApi } from '../../api/desktopApi';
import type { AccountServer } from '../../api/types';
import { getLocale, useT } from '../../i18n';
import { accountErrorText } from './signInLogic';

export type AccountServerApi = Pick<DesktopApi, 'getAccountServer' | 'setAccountServer'>;

/**
 * The account server the app signs in with: shown, and changed in place (the native side checks
 * the address with /healthz before it keeps it). With none set yet it opens by itself and says
 * what to enter; an address from LUMAREAD_API_URL is shown but cannot be changed here.
 */
export function AccountServerField({ api, onChanged }: { api: AccountServerApi; onChanged?: (s: AccountServer) => void }) {
  const t = useT();
  const [server, setServer] = useState<AccountServer | null>(null);
  const [editing, setEditing] = useState(false);
  const [value, setValue] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [saved, setSaved] = useState(false);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    api.getAccountServer().then(
      (s) => alive.current && setServer(s),
      () => alive.current && setServer({ url: '', source: 'none' }),
    );
    return () => void (alive.current = false);
  }, [api]);

  if (!server) return null;
  const none = server.source === 'none' || !server.url;
  const open = editing || (none && server.source !== 'environment');

  const save = (e: FormEvent) => {
    e.preventDefault();
    setBusy(true);
    setError(null);
    setSaved(false);
    api.setAccountServer(value.trim()).then(
      (s) => {
        if (!alive.current) return;
        setBusy(false);
        setServer(s);
        setEditing(false);
        setSaved(true);
        onChanged?.(s);
      },
      (err) => {
        if (!alive.current) return;
        setBusy(false);
        setError(accountErrorText(err, getLocale(), '操作失败'));
      },
    );
  };

  return (
    <div className="account-server" data-testid="account-server">
      {!open ? (
        <p className="account-server-line">
          <span className="muted">{t('账号服务器')}</span>{' '}
          <span className="account-server-url" data-testid="account-server-url" translate="no">
            {server.url}
          </span>
          {server.source === 'environment' ? (
            <span className="muted account-server-env"> · {t('由环境变量 LUMAREAD_API_URL 指定')}</span>
          ) : (
            <button
              type="button"
              className="link-button"
              data-testid="account-server-change"
              onClick={() => {
                setValue(server.source === 'setting' ? server.url : '');
                setEditing(true);
                setSaved(false);
              }}
            >
              {t('更改')}
            </button>
          )}
        </p>
      ) : (
        <form className="account-server-form" onSubmit={save}>
          <label className="account-server-label" htmlFor="account-server-input">
            {t('账号服务器')}
          </label>
          {none && !editing && (
            <p className="muted account-server-hint" data-testid="account-server-unset">
              {t('还没有设置账号服务器。填写你的账号服务地址（例如自建的 lumaread-cloud）即可登录和同步。')}
            </p>
          )}
          <div className="account-server-row">
            <input
              id="account-server-input"
              className="input"
              // Not type="url": the engine's own check would stop the native side's clearer answer.
              type="text"
              inputMode="url"
              spellCheck={false}
              data-testid="account-server-input"
              placeholder="https://account.example.com"
              value={value}
              disabled={busy}
              onChange={(e) => setValue(e.target.value)}
            />
            <button type="submit" className="button" data-testid="account-server-save" disabled={busy || (none && !value.trim())}>
              {busy ? t('正在检查…') : t('保存')}
            </button>
            {editing && (
              <button type="button" className="button" disabled={busy} onClick={() => (setEditing(false), setError(null))}>
                {t('取消')}
              </button>
            )}
          </div>
          <p className="muted account-server-hint">{t('地址需以 https:// 开头（本机地址可用 http://），保存前会先检查能否连接。留空保存即恢复默认服务器。')}</p>
        </form>
      )}
      {error && (
        <p className="sign-in-error" role="alert" data-testid="account-server-error">
          {error}
        </p>
      )}
      {saved && !error && (
        <p className="sign-in-notice" role="status" data-testid="account-server-saved">
          {t('已保存账号服务器。')}
        </p>
      )}
    </div>
  );
}
