import { useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { useT } from '../../i18n';
import { useModalFocus } from '../../lib/a11y';
import notices from './notices.data.json';
import './licenses.css';

/** The project's licence and every bundled program, data set and npm package with its own. */
export function LicensesDialog({ onClose }: { onClose: () => void }) {
  const t = useT();
  const closeRef = useRef<HTMLButtonElement>(null);
  const dialog = useRef<HTMLDivElement>(null);
  useModalFocus(dialog, closeRef);
  // On the body: the page's own stacking contexts would otherwise show through the dialog.
  return createPortal(
    <div className="licenses-backdrop" onClick={onClose}>
      <div
        ref={dialog}
        className="licenses-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="licenses-title"
        data-testid="licenses-dialog"
        onClick={(ev) => ev.stopPropagation()}
        onKeyDown={(ev) => {
          // Escape closes this dialog only, not whatever the page behind does with it.
          if (ev.key === 'Escape') {
            ev.stopPropagation();
            onClose();
          }
        }}
      >
        <div className="licenses-head">
          <h2 id="licenses-title">{t('许可信息')}</h2>
          <button ref={closeRef} type="button" className="button small" onClick={onClose}>
            {t('关闭')}
          </button>
        </div>
        <p>
          {t('{name} 是自由软件，依据 {license} 许可证发布。', { name: notices.project.name, license: notices.project.license })}{' '}
          <a href={notices.project.licenseUrl} target="_blank" rel="noreferrer">
            {t('许可证全文')}
          </a>
        </p>
        <h3>{t('程序与数据')}</h3>
        <ul className="licenses-list" data-testid="licenses-components">
          {notices.components.map((c) => (
            <li key={c.name}>
              <a href={c.url} target="_blank" rel="noreferrer">
                {c.name}
              </a>
              <span className="licenses-license">{c.license}</span>
            </li>
          ))}
        </ul>
        <h3>{t('界面使用的 npm 软件包')}</h3>
        <ul className="licenses-list" data-testid="licenses-packages">
          {notices.packages.map((p) => (
            <li key={`${p.name}@${p.version}`}>
              <a href={p.url} target="_blank" rel="noreferrer">
                {p.name}
              </a>{' '}
              <span className="muted">{p.version}</span>
              <span className="licenses-license">{p.license}</span>
            </li>
          ))}
        </ul>
      </div>
    </div>,
    document.body,
  );
}

/** A short line for page footers: the project's licence and a link that opens the full list. */
export function LicensesNote() {
  const t = useT();
  const [open, setOpen] = useState(false);
  return (
    <span className="licenses-note">
      Lumaread {notices.project.license} ·{' '}
      <button type="button" className="licenses-link" data-testid="open-licenses" onClick={() => setOpen(true)}>
        {t('许可信息')}
      </button>
      {open && <LicensesDialog onClose={() => setOpen(false)} />}
    </span>
  );
}
