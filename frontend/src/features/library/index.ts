// The video library: its screen, its toolbar actions and its sidebar extras.
import { useT } from '../../i18n';
import { useShell } from '../../shell/context';
import type { NavExtra } from '../../shell/registry';
import { activeTaskCount } from '../../shell/state';

export { LibraryPage } from './LibraryPage';
export { LibraryActions } from './LibraryActions';

/** Work in progress as a badge, else the number of videos. */
export function useLibraryNav(): NavExtra {
  const t = useT();
  const { state } = useShell();
  const active = activeTaskCount(state.tasks);
  return active > 0 ? { badge: active, title: t('进行中的任务') } : { count: state.videos.length };
}
