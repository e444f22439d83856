import type { ComponentType } from 'react';
import { useT } from '../i18n';
import type { ThemePreference } from '../lib/settings';
import { useShell } from './context';
import { Icon } from './icons';
import type { Screen } from './registry';
import { nextTheme } from './theme';
import { QuitButton } from './QuitControl';
import { UpdateCard } from './UpdateCard';

const THEME_TOOLTIP: Record<ThemePreference, string> = {
  system: '外观：跟随系统',
  light: '外观：浅色',
  dark: '外观：深色',
};

const THEME_ICON: Record<ThemePreference, string> = { system: 'system', light: 'sun', dark: 'moon' };

/** One sidebar entry; its extras come from the screen's own hook. */
function NavItem({ screen }: { screen: Screen }) {
  const t = useT();
  const { page, navigate } = useShell();
  const extra = screen.useNav?.();
  const label = t(screen.title);
  return (
    <button
      className={'nav-item' + (page === screen.id ? ' is-active' : '')}
      aria-current={page === screen.id ? 'page' : undefined}
      data-page={screen.id}
      // The label is on screen: a tooltip repeating it only covered the next entry.
      title={extra?.title}
      onClick={() => navigate(screen.id)}
    >
      <Icon name={screen.icon} />
      <span className="nav-label">{label}</span>
      {extra?.badge ? <span className="nav-badge">{extra.badge}</span> : null}
      {!extra?.badge && extra?.count ? <span className="nav-count">{extra.count}</span> : null}
      {extra?.dot ? <span className="nav-dot" data-testid="general-dot" title={t('有可用更新')} /> : null}
    </button>
  );
}

export function Sidebar(props: { theme: ThemePreference; setTheme: (p: ThemePreference) => void; onHide: () => void; Footer?: ComponentType }) {
  const t = useT();
  const shell = useShell();
  const { state, page, navigate, reviewOpen, screens } = shell;
  const version = state.update?.currentVersion || state.runtime?.version || '0.1.0';
  const updatesScreen = screens.find((s) => s.updates);
  const Footer = props.Footer;
  return (
    <aside className="sidebar" aria-label={t('主导航')}>
      <div className="sidebar-top drag-region">
        <span className="app-version" data-testid="app-version">
          v{version}
        </span>
        <div className="sidebar-top-actions no-drag">
          <button
            className="icon-button has-tip"
            data-testid="theme-button"
            // A drawn tip follows the theme at once; the engine's tooltip kept naming the previous one after a click.
            data-tip={t(THEME_TOOLTIP[props.theme])}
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
      <button className="brand" onClick={() => screens[0] && navigate(screens[0].id)}>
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
        {screens
          .filter((s) => s.group === 'main')
          .map((s) => (
            <NavItem key={s.id} screen={s} />
          ))}
        <div className="nav-group-title">{t('设置')}</div>
        {screens
          .filter((s) => s.group === 'settings')
          .map((s) => (
            <NavItem key={s.id} screen={s} />
          ))}
      </nav>
      <div className="sidebar-footer">
        <UpdateCard
          api={shell.api}
          update={state.update}
          onUpdatesScreen={page === updatesScreen?.id}
          reviewOpen={reviewOpen}
          dismissed={state.dismissedUpdate}
          onDismiss={(version) => shell.dispatch({ type: 'dismissUpdate', version })}
          onFailure={() => updatesScreen && navigate(updatesScreen.id)}
        />
        {Footer && <Footer />}
        <QuitButton />
      </div>
    </aside>
  );
}
