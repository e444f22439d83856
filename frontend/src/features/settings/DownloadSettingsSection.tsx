import { useEffect, useState } from 'react';
import type { BinaryStatus, DownloadSettings } from '../../api/types';
import { describeError, useLocale, useT } from '../../i18n';
import { useShell } from '../../shell/context';
import { Row, Section, Switch } from './parts';

const BROWSERS: [value: string, label: string][] = [
  ['firefox', 'Firefox'],
  ['chromium', 'Chromium'],
  ['chrome', 'Chrome'],
  ['brave', 'Brave'],
  ['edge', 'Edge'],
];
const RATES: [value: string, label: string][] = [
  ['500K', '500 KB/s'],
  ['1M', '1 MB/s'],
  ['2M', '2 MB/s'],
  ['5M', '5 MB/s'],
  ['10M', '10 MB/s'],
];
const RUNTIMES: [value: string, label: string][] = [
  ['deno', '由 Lumaread 管理的 Deno'],
  ['system', '系统中已安装的运行环境'],
  ['none', '不使用运行环境'],
];

export const DEFAULT_DOWNLOAD_SETTINGS: DownloadSettings = {
  cookiesBrowser: '',
  cookiesProfile: '',
  rateLimit: '',
  jsRuntime: 'deno',
  autoResume: false,
  useSystemTools: false,
};

/** The downloader's settings kept by the native side; every change is saved at once. */
export function DownloadSettingsSection() {
  const t = useT();
  const locale = useLocale();
  const { api, state, dispatch } = useShell();
  const [settings, setSettings] = useState<DownloadSettings | null>(null);
  const [systemTools, setSystemTools] = useState<BinaryStatus[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  // The system's copies are a Linux choice; before the runtime is known the row stays.
  const linux = !state.runtime || state.runtime.platform.startsWith('linux');

  useEffect(() => {
    if (!api.nativeAvailable) return;
    let live = true;
    api.getDownloadSettings().then(
      (s) => live && setSettings({ ...DEFAULT_DOWNLOAD_SETTINGS, ...(s ?? {}) }),
      () => live && setSettings(DEFAULT_DOWNLOAD_SETTINGS),
    );
    if (linux) api.listSystemTools().then((list) => live && setSystemTools(list), () => live && setSystemTools([]));
    return () => {
      live = false;
    };
  }, [api, linux]);

  const save = async (patch: Partial<DownloadSettings>) => {
    if (!settings) return;
    const next = { ...settings, ...patch };
    setSettings(next);
    setError(null);
    try {
      const stored = await api.setDownloadSettings(next);
      if (stored && typeof stored === 'object') setSettings({ ...DEFAULT_DOWNLOAD_SETTINGS, ...stored });
      // Which copies are used changes the tools' status.
      if (patch.useSystemTools !== undefined) {
        const status = await api.getToolchainStatus().catch(() => null);
        if (status) dispatch({ type: 'toolchain', toolchain: status });
      }
    } catch (e) {
      setError(`${t('无法保存下载设置')}: ${describeError(e, locale).message}`);
    }
  };

  if (!api.nativeAvailable) return null;
  const s = settings ?? DEFAULT_DOWNLOAD_SETTINGS;
  const disabled = settings === null;
  return (
    <Section title={t('视频下载')} testId="general-downloads">
      <Row label={t('使用以下浏览器的 Cookie')} hint={t('有些网站只在登录后才允许下载。Cookie 由下载工具直接从浏览器读取，不会复制到 Lumaread 的文件夹或日志中。')} testId="downloads-cookies">
        <select className="text-field" data-testid="cookies-browser" aria-label={t('使用以下浏览器的 Cookie')} disabled={disabled} value={s.cookiesBrowser} onChange={(e) => void save({ cookiesBrowser: e.target.value })}>
          <option value="">{t('不使用 Cookie')}</option>
          {BROWSERS.map(([v, label]) => (
            <option key={v} value={v}>
              {label}
            </option>
          ))}
        </select>
        {s.cookiesBrowser && (
          <input
            className="text-field"
            data-testid="cookies-profile"
            placeholder={t('浏览器配置文件（可选）')}
            aria-label={t('浏览器配置文件（可选）')}
            defaultValue={s.cookiesProfile}
            onBlur={(e) => e.target.value.trim() !== s.cookiesProfile && void save({ cookiesProfile: e.target.value.trim() })}
            onKeyDown={(e) => e.key === 'Enter' && (e.target as HTMLInputElement).blur()}
          />
        )}
      </Row>
      <Row label={t('下载限速')} testId="downloads-rate">
        <select className="text-field" data-testid="rate-limit" aria-label={t('下载限速')} disabled={disabled} value={s.rateLimit} onChange={(e) => void save({ rateLimit: e.target.value })}>
          <option value="">{t('不限速')}</option>
          {RATES.map(([v, label]) => (
            <option key={v} value={v}>
              {label}
            </option>
          ))}
          {s.rateLimit && !RATES.some(([v]) => v === s.rateLimit) && <option value={s.rateLimit}>{s.rateLimit}</option>}
        </select>
      </Row>
      <Row label={t('JavaScript 运行环境')} hint={t('下载器运行网站脚本所需')} testId="downloads-runtime">
        <select className="text-field" data-testid="js-runtime" aria-label={t('JavaScript 运行环境')} disabled={disabled} value={s.jsRuntime} onChange={(e) => void save({ jsRuntime: e.target.value })}>
          {RUNTIMES.map(([v, label]) => (
            <option key={v} value={v}>
              {t(label)}
            </option>
          ))}
        </select>
      </Row>
      <Row label={t('启动时继续中断的下载')} testId="downloads-auto-resume">
        <Switch checked={s.autoResume} label={t('启动时继续中断的下载')} testId="auto-resume" onChange={(v) => void save({ autoResume: v })} />
      </Row>
      {linux && (
        <Row
          label={t('使用系统自带的副本')}
          testId="downloads-system-tools"
          hint={
            <>
              {t('使用系统中找到的 yt-dlp、FFmpeg 和 Deno，而不是 Lumaread 自己安装的副本。')}
              {systemTools && (
                <span className="system-tools" data-testid="system-tools-list">
                  {systemTools.map((b) => (
                    <span key={b.name} className="system-tool" data-found={b.available ? 'yes' : 'no'}>
                      {b.name}: {b.available ? `v${b.version} · ${b.path}` : t('系统中未找到')}
                    </span>
                  ))}
                </span>
              )}
            </>
          }
        >
          <Switch checked={s.useSystemTools} label={t('使用系统自带的副本')} testId="use-system-tools" onChange={(v) => void save({ useSystemTools: v })} />
        </Row>
      )}
      {error && (
        <p className="settings-error" role="alert" data-testid="downloads-error">
          {error}
        </p>
      )}
    </Section>
  );
}
