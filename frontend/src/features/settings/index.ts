// The settings screens.
import { lazy } from 'react';
import type { NavExtra } from '../../shell/registry';
import { useShell } from '../../shell/context';
import { hasGeneralDot } from '../../shell/state';

// The pages load when a settings screen is first opened; the main window's first render does not
// need their code.
const pages = () => import('./pages');
export const GeneralPage = lazy(() => pages().then((m) => ({ default: m.GeneralPage })));
export const AsrPage = lazy(() => pages().then((m) => ({ default: m.AsrPage })));
export const AiPage = lazy(() => pages().then((m) => ({ default: m.AiPage })));

/** The general screen's dot: a tool or application update waits. */
export function useGeneralNav(): NavExtra {
  const { state } = useShell();
  return { dot: hasGeneralDot(state.toolchain, state.update) };
}
