import { useState } from 'react';
import { useT } from '../../i18n';
import { LicensesDialog } from '../licenses';

/** "Licences" on the General page: the entry to the list of the project's and bundled licences. */
export function LicensesSection() {
  const t = useT();
  const [open, setOpen] = useState(false);
  return (
    <section className="settings-section" data-testid="general-licenses">
      <div className="settings-section-head">
        <h3>{t('许可信息')}</h3>
      </div>
      <div className="settings-card">
        <div className="settings-row">
          <div className="settings-row-text">
            <span className="settings-row-label">Lumaread</span>
            <span className="settings-row-hint">{t('Lumaread 及其附带的程序和数据所适用的许可证。')}</span>
          </div>
          <div className="settings-row-control">
            <button type="button" className="button" data-testid="open-licenses" onClick={() => setOpen(true)}>
              {t('查看')}
            </button>
          </div>
        </div>
      </div>
      {open && <LicensesDialog onClose={() => setOpen(false)} />}
    </section>
  );
}
