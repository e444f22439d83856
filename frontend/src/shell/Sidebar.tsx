import { useT } from '../i18n';
import type { ThemePreference } from '../lib/settings';
import { type PageId, useShell } from './context';
import { Icon } from './icons';
import { activeTaskCount, hasGeneralDot } from './state';
import { nextTheme } from './theme';
import { UpdateCard } from './UpdateCard';
import { vocabCounts } from './vocabulary';
import { AccountArea } from '../features/account/AccountArea';

const THEME_TOOLTIP: Record<ThemePreference, string> = {
  system: '外观：跟随系统',
  light: '外观：浅色',
  dark: '外观：深色',
};

const THEME_ICON: Record<ThemePreference, string> = { system: 'system', light: 'sun', dark: 'moon' };

export function Sidebar(props: { theme: ThemePreference; setTheme: (p: ThemePreference) => void; onHide: () => void }) {
  const t = useT();
  const shell = useShell();
  const { state, page, navigate, reviewOpen, now, vocabulary } = shell;
  const version = state.update?.currentVersion || state.runtime?.version || '0.1.0';
  const active = activeTaskCount(state.tasks);
  const counts = vocabCounts(vocabulary, now);
  const item = (id: PageId, label: string, icon: string, extra?: { badge?: number; count?: number; title?: string; dot?: boolean }) => (
    <button
      key={id}
      className={'nav-item' + (page === id ? ' is-active' : '')}
      aria-current={page === id ? 'page' : undefined}
      data-page={id}
      title={extra?.title ?? label}
      onClick={() => navigate(id)}
    >
      <Icon name={icon} />
      <span className="nav-label">{label}</span>
      {extra?.badge ? <span className="nav-badge">{extra.badge}</span> : null}
      {!extra?.badge && extra?.count ? <span className="nav-count">{extra.count}</span> : null}
      {extra?.dot ? <span className="nav-dot" data-testid="general-dot" title={t('有可用更新')} /> : null}
    </button>
  );
  return (
    <aside className="sidebar" aria-label={t('主导航')}>
      <div className="sidebar-top drag-region">
        <span className="app-version" data-testid="app-version">
          v{version}
        </span>
        <div className="sidebar-top-actions no-drag">
          <button
            className="icon-button"
            data-testid="theme-button"
            title={t(THEME_TOOLTIP[props.theme])}
            aria-label={t(THEME_TOOLTIP[props.theme])}
            onClick={() => props.setTheme(nextTheme(props.theme))}
          >
            <Icon name={THEME_ICON[props.theme]!} />
          </button>
          <button className="icon-button" title={`${t('隐藏侧边栏')} (Ctrl+\\)`} aria-label={t('隐藏侧边栏')} onClick={props.onHide}>
            <Icon name="sidebar" />
          </button>
        </div>
      </div>
      <button className="brand" onClick={() => navigate('library')}>
        <svg className="brand-logo" viewBox="0 0 64 64" aria-hidden="true">
          <rect x="4" y="4" width="56" height="56" rx="16" fill="#D97706" />
          <path d="M25 20 L45 32 L25 44 Z" fill="#fff" />
        </svg>
        <span className="brand-text">
          <span className="brand-name">Lumaread</span>
          <span className="brand-sub">{t('{count} 个视频', { count: state.videos.length })}</span>
        </span>
      </button>
      <nav className="nav">
        {item('library', t('视频'), 'videos', active > 0 ? { badge: active, title: t('进行中的任务') } : { count: state.videos.length })}
        {item(
          'dictionary',
          t('单词'),
          'words',
          counts.due > 0
            ? { badge: counts.due, title: t('{count} 个单词', { count: counts.total }) }
            : { count: counts.total, title: t('{count} 个单词', { count: counts.total }) },
        )}
        <div className="nav-group-title">{t('设置')}</div>
        {item('general', t('通用'), 'general', { dot: hasGeneralDot(state.toolchain, state.update) })}
        {item('asr', t('语音识别'), 'asr')}
        {item('ai', t('AI 服务'), 'ai')}
      </nav>
      <div className="sidebar-footer">
        <UpdateCard api={shell.api} update={state.update} page={page} reviewOpen={reviewOpen} onFailure={() => navigate('general')} />
        <AccountArea />
      </div>
    </aside>
  );
}
