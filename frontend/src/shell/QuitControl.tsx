import { type ReactNode, useEffect, useRef, useState } from 'react';
import { useModalFocus } from '../lib/a11y';
import { windowOps } from '../api';
import { useT } from '../i18n';
import { useShell } from './context';

/** Asks the window shell to quit; it asks back ("desktop:confirm_quit") while tasks would be interrupted. */
export function requestQuit(confirmed = false): void {
  windowOps.call('quit', [confirmed]).catch((e) => console.warn('quit failed', e));
}

/** The sidebar's Quit entry: the way out when the desktop has no tray to quit from. */
export function QuitButton() {
  const t = useT();
  if (!windowOps.available()) return null;
  return (
    <button type="button" className="button ghost small quit-button" data-testid="quit-button" title="Ctrl+Q" onClick={() => requestQuit()}>
      {t('退出')}
    </button>
  );
}

/** The confirmation the window shell asks for before quitting stops running tasks. */
export function QuitConfirm() {
  const t = useT();
  const { api } = useShell();
  const [active, setActive] = useState<number | null>(null);
  useEffect(() => api.subscribeEvents({ onConfirmQuit: (n) => setActive(n) }), [api]);
  if (active === null) return null;
  const close = () => setActive(null);
  return (
    <div className="quit-modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <QuitBox onClose={close}>
        <h2 id="quit-title">{t('退出 Lumaread？')}</h2>
        <p>{t('还有 {count} 个任务在进行，退出会中断它们。', { count: active })}</p>
        <div className="quit-modal-actions">
          <button type="button" className="button" autoFocus onClick={close}>
            {t('取消')}
          </button>
          <button
            type="button"
            className="button primary"
            data-testid="quit-confirm-button"
            onClick={() => {
              close();
              requestQuit(true);
            }}
          >
            {t('仍然退出')}
          </button>
        </div>
      </QuitBox>
    </div>
  );
}

function QuitBox({ onClose, children }: { onClose: () => void; children: ReactNode }) {
  const box = useRef<HTMLDivElement>(null);
  useModalFocus(box);
  return (
    <div ref={box} className="quit-modal" role="alertdialog" aria-modal="true" aria-labelledby="quit-title" data-testid="quit-confirm" onKeyDown={(e) => e.key === 'Escape' && onClose()}>
      {children}
    </div>
  );
}
