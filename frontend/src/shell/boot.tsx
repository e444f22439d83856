import { createRoot, type Root } from 'react-dom/client';
import { initLanguage } from '../i18n';

declare global {
  interface Window {
    __LUMAREAD_BOOT_TS__?: number;
    __LUMAREAD_ROOT__?: Root;
  }
}

export function bootstrap(): void {
  initLanguage();
  const container = document.getElementById('root');
  if (!container) return;
  const root = window.__LUMAREAD_ROOT__ ?? createRoot(container);
  window.__LUMAREAD_ROOT__ = root;
  root.render(<div />);
}
