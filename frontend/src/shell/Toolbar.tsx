import { Suspense } from 'react';
import { useT } from '../i18n';
import { useShell } from './context';
import { Icon } from './icons';
import { findScreen } from './registry';

export function Toolbar(props: { sidebarHidden: boolean; onShowSidebar: () => void }) {
  const t = useT();
  const shell = useShell();
  const { page, reviewOpen, screens } = shell;
  const screen = findScreen(screens, page);
  const title = reviewOpen ? t('复习') : screen ? t(screen.title) : '';
  const Actions = screen?.Actions;

  return (
    <header className="toolbar drag-region">
      {props.sidebarHidden && (
        <button className="icon-button no-drag" title={`${t('显示侧边栏')} (Ctrl+\\)`} aria-label={t('显示侧边栏')} onClick={props.onShowSidebar}>
          <Icon name="sidebar" />
        </button>
      )}
      <h1 className="toolbar-title" data-testid="toolbar-title">
        {title}
      </h1>
      <div className="toolbar-actions no-drag">
        <Suspense fallback={null}>{Actions && <Actions />}</Suspense>
      </div>
    </header>
  );
}
