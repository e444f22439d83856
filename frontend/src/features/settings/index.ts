// The settings screens.
import type { NavExtra } from '../../shell/registry';
import { useShell } from '../../shell/context';
import { hasGeneralDot } from '../../shell/state';

export { GeneralPage } from './GeneralPage';
export { AsrPage } from './AsrPage';
export { AiPage } from './AiPage';

/** The general screen's dot: a tool or application update waits. */
export function useGeneralNav(): NavExtra {
  const { state } = useShell();
  return { dot: hasGeneralDot(state.toolchain, state.update) };
}
