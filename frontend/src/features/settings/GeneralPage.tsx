import { useEffect, useRef, useState } from 'react';
import type { ToolchainStatus } from '../../api/types';
import { LOCALES, type Locale, describeError, getLanguagePreference, setLanguagePreference, translateError, useLocale, useT } from '../../i18n';
import { type LanguagePreference, HTML_LANG, NATIVE_LANGUAGES, nativeToLocale } from '../../lib/languages';
import { type PlaybackSettings, type ThemePreference, readDictMode, readPlaybackSettings, savePlaybackSettings } from '../../lib/settings';
import { PLAYBACK_SETTINGS_EVENT, STORAGE_KEYS, subscribeStorage } from '../../lib/storage';
import { onArrowKeys } from '../../lib/a11y';
import { useShell } from '../../shell/context';
import { PageFrame } from '../../shell/PageFrame';
import { useTheme } from '../../shell/theme';
import { setLanguageProfile, useLanguageProfile } from '../account';
import { FontSelect, type SubtitleStyle, readStyle, saveStyle } from '../player';
import { DownloadSettingsSection } from './DownloadSettingsSection';
import { type ToolAction, type ToolId, binaryOf, checkOutcome, installAllPlan, sameFolder, toolRow } from './general';
import { LicensesSection } from './LicensesSection';
import { Row, Section, Switch } from './parts';
import { SoftwareUpdateSection } from './SoftwareUpdateSection';
import './general.css';

// Interface languages and dictionary modes by their own names.
const LOCALE_NAMES: Record<Locale, string> = {
  zh: '简体中文',
  'zh-Hant': '繁體中文',
  en: 'English',
  ja: '日本語',
  ko: '한국어',
  es: 'Español',
  pt: 'Português',
  fr: 'Français',
  vi: 'Tiếng Việt',
};
const DICT_ORDER: readonly Locale[] = ['zh', 'zh-Hant', 'ja', 'ko', 'en', 'es', 'pt', 'fr', 'vi'];
const PREVIEW_SENTENCE = '敏捷的棕色狐狸跳过了那只懒狗。';

export function GeneralPage() {
  const t = useT();
  return (
    <PageFrame title={t('通用')} testId="page-general">
      <div className="settings-page">
        <AppearanceSection />
        <PlaybackSection />
        <SubtitleFontSection />
        <DictionaryStorageSection />
        <RuntimeComponentsSection />
        <DownloadSettingsSection />
        <SoftwareUpdateSection />
        <LicensesSection />
      </div>
    </PageFrame>
  );
}

function AppearanceSection() {
  const t = useT();
  const locale = useLocale();
  const [theme, setTheme] = useTheme();
  const profile = useLanguageProfile();
  const [pref, setPref] = useState<LanguagePreference>(getLanguagePreference);
  // The preference can change elsewhere: the native-language cascade, the first-run dialog, other windows.
  useEffect(() => setPref(getLanguagePreference()), [locale]);
  useEffect(() => subscribeStorage(STORAGE_KEYS.language, () => setPref(getLanguagePreference())), []);
  const themes: [ThemePreference, string][] = [
    ['system', '跟随系统'],
    ['light', '浅色'],
    ['dark', '深色'],
  ];
  return (
    <Section title={t('外观与语言')} testId="general-appearance">
      <Row label={t('主题')}>
        <div className="segmented" role="radiogroup" aria-label={t('主题')} data-testid="theme-choice" onKeyDown={(e) => onArrowKeys(e, 'radio')}>
          {themes.map(([id, key]) => (
            <button key={id} type="button" role="radio" aria-checked={theme === id} tabIndex={theme === id ? 0 : -1} className={theme === id ? 'on' : ''} data-value={id} onClick={() => setTheme(id)}>
              {t(key)}
            </button>
          ))}
        </div>
      </Row>
      <Row label={t('学习语言')}>
        {/* The language learnt, named in the interface language (it is a label, not a choice of script). */}
        <span className="settings-value" data-testid="learning-language">{t('英语')}</span>
      </Row>
      <Row label={t('母语')} hint={t('更改母语会同时切换界面、词典和翻译语言。')}>
        <select className="text-field" data-testid="native-language" aria-label={t('母语')} value={profile.nativeLanguage} onChange={(e) => setLanguageProfile({ nativeLanguage: e.target.value })}>
          {NATIVE_LANGUAGES.map((n) => (
            <option key={n.code} value={n.code} lang={HTML_LANG[nativeToLocale(n.code)]}>
              {n.name}
            </option>
          ))}
        </select>
      </Row>
      <Row label={t('语言')}>
        <select
          className="text-field"
          data-testid="interface-language"
          aria-label={t('语言')}
          value={pref}
          onChange={(e) => {
            const next = e.target.value as LanguagePreference;
            setLanguagePreference(next);
            setPref(next);
          }}
        >
          <option value="auto">{t('跟随系统')}</option>
          {LOCALES.map((l) => (
            <option key={l} value={l} lang={HTML_LANG[l]}>
              {LOCALE_NAMES[l]}
            </option>
          ))}
        </select>
      </Row>
    </Section>
  );
}

function PlaybackSection() {
  const t = useT();
  const [settings, setSettings] = useState<PlaybackSettings>(readPlaybackSettings);
  useEffect(() => {
    const reload = () => setSettings(readPlaybackSettings());
    window.addEventListener(PLAYBACK_SETTINGS_EVENT, reload);
    const off = subscribeStorage(STORAGE_KEYS.playbackSettings, reload);
    return () => {
      window.removeEventListener(PLAYBACK_SETTINGS_EVENT, reload);
      off();
    };
  }, []);
  const rows: [keyof PlaybackSettings, string][] = [
    ['autoPlay', '自动播放'],
    ['defaultFullscreen', '默认全屏'],
    ['defaultImmersive', '默认沉浸模式'],
    ['hideMainOnPlay', '播放时隐藏主窗口'],
    ['announceCaptions', '屏幕阅读器朗读新字幕'],
  ];
  return (
    <Section title={t('播放设置')} testId="general-playback">
      {rows.map(([key, label]) => (
        <Row key={key} label={t(label)}>
          <Switch checked={settings[key]} label={t(label)} testId={`playback-${key}`} onChange={(v) => setSettings(savePlaybackSettings({ [key]: v }))} />
        </Row>
      ))}
    </Section>
  );
}

function SubtitleFontSection() {
  const t = useT();
  const [style, setStyle] = useState<SubtitleStyle>(readStyle);
  const mine = useRef(style);
  // Fonts chosen elsewhere remount the selects; the page's own typing keeps its field and focus.
  const [outside, setOutside] = useState(0);
  // Style changes made in the player window arrive through storage.
  useEffect(
    () =>
      subscribeStorage(
        (k) => k === STORAGE_KEYS.subtitleStyle || k === STORAGE_KEYS.subtitleStyleLegacy,
        () => {
          const next = readStyle();
          if (next.fontFamily !== mine.current.fontFamily || next.secondaryFontFamily !== mine.current.secondaryFontFamily) setOutside((n) => n + 1);
          mine.current = next;
          setStyle(next);
        },
      ),
    [],
  );
  const set = (patch: Partial<SubtitleStyle>) => {
    const next = { ...readStyle(), ...patch, preset: 'custom' as const };
    mine.current = next;
    saveStyle(next);
    setStyle(next);
  };
  return (
    <Section title={t('字幕字体')} testId="general-fonts">
      <Row label={t('主字幕字体')} testId="primary-font">
        <FontSelect key={`p${outside}`} label={t('主字幕字体')} value={style.fontFamily} onChange={(fontFamily) => set({ fontFamily })} />
      </Row>
      <Row label={t('副字幕字体')} testId="secondary-font">
        <FontSelect key={`s${outside}`} label={t('副字幕字体')} allowMatch value={style.secondaryFontFamily} onChange={(secondaryFontFamily) => set({ secondaryFontFamily })} />
      </Row>
      <div className="font-preview" data-testid="font-preview">
        <p className="font-preview-primary" style={{ fontFamily: style.fontFamily }}>
          The quick brown fox jumps over the lazy dog.
        </p>
        <p className="font-preview-secondary" style={{ fontFamily: style.secondaryFontFamily || style.fontFamily }}>
          {t(PREVIEW_SENTENCE)}
        </p>
      </div>
    </Section>
  );
}

function DictionaryStorageSection() {
  const t = useT();
  const locale = useLocale();
  const { api, state, dispatch, reloadVideos } = useShell();
  const [mode, setMode] = useState<Locale>(() => readDictMode());
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => subscribeStorage(STORAGE_KEYS.dictMode, () => setMode(readDictMode())), []);
  const runtime = state.runtime;
  const canAct = api.nativeAvailable && !busy;

  const chooseMode = (next: Locale) => {
    setMode(next);
    import('../lookup').then((m) => m.dictionary.setMode(next), () => {});
  };
  const folderAction = async (run: () => Promise<typeof runtime | null>) => {
    setBusy(true);
    setError(null);
    try {
      const info = await run();
      // Cancelling the picker returns nothing: nothing changes.
      if (info) {
        dispatch({ type: 'runtime', runtime: info });
        await reloadVideos();
      }
    } catch (e) {
      setError(translateError(e, locale));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Section title={t('词典与存储')} testId="general-storage" footnote={t('新下载和导入的视频将保存在这里，已有视频保持不动。')}>
      <Row label={t('词典')}>
        <select className="text-field" data-testid="dictionary-mode" aria-label={t('词典')} value={mode} onChange={(e) => chooseMode(e.target.value as Locale)}>
          {DICT_ORDER.map((m) => (
            <option key={m} value={m} lang={HTML_LANG[m]}>
              {`EN → ${LOCALE_NAMES[m]}`}
            </option>
          ))}
        </select>
      </Row>
      <div className="settings-row library-folder" data-testid="library-folder">
        <div className="settings-row-text">
          <span className="settings-row-label">{t('视频库文件夹')}</span>
          <code className="folder-path" data-testid="library-path">
            {runtime?.libraryDir ?? '—'}
          </code>
          {error && (
            <span className="settings-error" role="alert" data-testid="library-error">
              {error}
            </span>
          )}
        </div>
        <div className="settings-row-control">
          {runtime?.defaultLibraryDir && !sameFolder(runtime.libraryDir, runtime.defaultLibraryDir) && (
            <button type="button" className="button" data-testid="library-reset" disabled={!canAct} onClick={() => void folderAction(() => api.resetLibraryFolder())}>
              {t('恢复默认')}
            </button>
          )}
          <button type="button" className="button" data-testid="library-change" disabled={!canAct} onClick={() => void folderAction(() => api.chooseLibraryFolder())}>
            {t('更改…')}
          </button>
          <button
            type="button"
            className="button"
            data-testid="library-open"
            disabled={!canAct}
            onClick={() => {
              setError(null);
              api.openLibraryFolder().catch((e: unknown) => setError(translateError(e, locale)));
            }}
          >
            {t('打开')}
          </button>
        </div>
      </div>
    </Section>
  );
}

const TOOLS: [ToolId, string, string][] = [
  ['yt-dlp', 'yt-dlp', '视频下载与字幕获取'],
  ['ffmpeg', 'FFmpeg', '媒体封装与音频提取'],
  ['deno', 'Deno', '下载器运行网站脚本所需'],
];

function RuntimeComponentsSection() {
  const t = useT();
  const locale = useLocale();
  const { api, state, dispatch } = useShell();
  const status = state.toolchain;
  const [running, setRunning] = useState<{ tool: ToolId; action: ToolAction; all?: boolean } | null>(null);
  const [checking, setChecking] = useState(false);
  const [message, setMessage] = useState<{ text: string; details?: string; info?: boolean } | null>(null);
  const asked = useRef(false);
  const fail = (e: unknown) => {
    const d = describeError(e, locale);
    setMessage({ text: d.message, details: d.details });
  };

  // Opened without a status: ask for one (cached latest versions, no forced lookup).
  useEffect(() => {
    if (status || asked.current || !api.nativeAvailable) return;
    asked.current = true;
    api.checkToolchainUpdates(false).then((s) => dispatch({ type: 'toolchain', toolchain: s }), () => {});
  }, [api, status, dispatch]);

  const accept = (s: ToolchainStatus | null | undefined) => {
    if (s && typeof s === 'object' && 'ytDlp' in s) dispatch({ type: 'toolchain', toolchain: s });
  };
  const install = async (tool: ToolId) => {
    if (tool === 'yt-dlp' || tool === 'deno') {
      await (tool === 'yt-dlp' ? api.installYtDlp() : api.installDeno());
      accept(await api.getToolchainStatus().catch(() => null));
    } else {
      accept(await api.installFFmpeg());
    }
  };
  const runTool = async (tool: ToolId, action: ToolAction) => {
    setRunning({ tool, action });
    setMessage(null);
    try {
      await install(tool);
    } catch (e) {
      fail(e);
    } finally {
      setRunning(null);
    }
  };
  const installAll = async () => {
    setMessage(null);
    try {
      for (const tool of installAllPlan(status)) {
        setRunning({ tool, action: 'install', all: true });
        await install(tool);
      }
    } catch (e) {
      fail(e);
    } finally {
      setRunning(null);
    }
  };
  const check = async () => {
    setChecking(true);
    setMessage(null);
    try {
      const next = await api.checkToolchainUpdates(true);
      accept(next);
      const outcome = checkOutcome(next && typeof next === 'object' && 'ytDlp' in next ? next : null);
      if (outcome.kind === 'updates') setMessage({ text: t('可以更新的组件：{count} 个', { count: outcome.count }), info: true });
      else if (outcome.kind === 'current') setMessage({ text: t('所有组件都是最新版本'), info: true });
      else setMessage({ text: t('无法连接更新服务器，请检查网络后重试') });
    } catch {
      setMessage({ text: t('检查更新失败') });
    } finally {
      setChecking(false);
    }
  };

  const anyBusy = running !== null || checking || TOOLS.some(([id]) => toolRow(binaryOf(status, id), state.installProgress, null, id).busy);
  const plan = installAllPlan(status);
  return (
    <Section
      title={t('运行组件')}
      testId="general-tools"
      footnote={t('安装在 Lumaread 自己的文件夹中，不会修改你的系统。')}
      actions={
        <>
          {status && !status.ready && (
            <button type="button" className="button small" data-testid="tools-install-all" disabled={!api.nativeAvailable || anyBusy || plan.length === 0} onClick={() => void installAll()}>
              {running?.all ? t('正在安装…') : t('全部安装')}
            </button>
          )}
          <button type="button" className="button small" data-testid="tools-check" disabled={!api.nativeAvailable || anyBusy} onClick={() => void check()}>
            {checking ? t('正在检查…') : t('检查更新')}
          </button>
        </>
      }
    >
      {TOOLS.filter(([id]) => id !== 'deno' || !status || status.deno).map(([id, name, description]) => {
        const bin = binaryOf(status, id);
        const row = toolRow(bin, state.installProgress, running?.tool === id ? running.action : null, id);
        return (
          <div key={id} className="settings-row tool-row" data-testid={`tool-${id}`} data-state={row.dot}>
            <div className="settings-row-text">
              <span className="settings-row-label">
                <span className={`tool-dot ${row.dot}`} aria-hidden="true" />
                {name}
                {row.version && <span className="tool-badge">v{row.version}</span>}
                {row.latest && <span className="tool-latest">{t('最新 v{version}', { version: row.latest })}</span>}
              </span>
              <span className="settings-row-hint">{t(description)}</span>
              {row.error && <ToolError text={row.error} />}
            </div>
            <div className="settings-row-control">
              {row.busy ? (
                <div className="tool-progress" data-testid="tool-progress" data-percent={row.percent ?? ''}>
                  <span className="tool-progress-label">
                    {t(row.busyLabel)}
                    {row.percent !== null && ` ${Math.round(row.percent)}%`}
                  </span>
                  <span className={'progress-track' + (row.percent === null ? ' indeterminate' : '')}>
                    <span className="progress-fill" style={row.percent === null ? undefined : { width: `${row.percent}%` }} />
                  </span>
                </div>
              ) : row.action.kind === 'button' ? (
                <button
                  type="button"
                  className={'button small' + (row.action.action === 'install' ? ' primary' : '')}
                  data-testid="tool-action"
                  disabled={!api.nativeAvailable || anyBusy}
                  onClick={() => row.action.kind === 'button' && void runTool(id, row.action.action)}
                >
                  {t(row.action.label)}
                </button>
              ) : (
                <span className="tool-status" data-testid="tool-status">
                  {t(row.action.label)}
                </span>
              )}
            </div>
          </div>
        );
      })}
      {message && (
        <p className={(message.info ? 'settings-info' : 'settings-error') + ' tools-message'} role={message.info ? 'status' : 'alert'} data-testid="tools-message">
          {message.text}
          {message.details && (
            <span className="settings-details" data-testid="tools-message-details">
              {t('详细信息')}: {message.details}
            </span>
          )}
        </p>
      )}
    </Section>
  );
}

/** A tool row's error: what failed and what to do, with the native text as a details line. */
function ToolError({ text }: { text: string }) {
  const t = useT();
  const locale = useLocale();
  const d = describeError(text, locale, { kind: 'tool' });
  return (
    <span className="settings-error">
      {d.message}
      {d.details && <span className="settings-details">{t('详细信息')}: {d.details}</span>}
    </span>
  );
}

export default GeneralPage;
