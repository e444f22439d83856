import type { ReactNode } from 'react';

/** The settings pages' building blocks: a titled section, a labelled row and a switch. */
export function Section({ title, testId, actions, footnote, children }: { title: string; testId: string; actions?: ReactNode; footnote?: string; children: ReactNode }) {
  return (
    <section className="settings-section" data-testid={testId}>
      <div className="settings-section-head">
        <h3>{title}</h3>
        {actions && <div className="settings-section-actions">{actions}</div>}
      </div>
      <div className="settings-card">{children}</div>
      {footnote && <p className="settings-footnote">{footnote}</p>}
    </section>
  );
}

export function Row({ label, hint, children, testId }: { label: string; hint?: ReactNode; children: ReactNode; testId?: string }) {
  return (
    <div className="settings-row" data-testid={testId}>
      <div className="settings-row-text">
        <span className="settings-row-label">{label}</span>
        {hint && <span className="settings-row-hint">{hint}</span>}
      </div>
      <div className="settings-row-control">{children}</div>
    </div>
  );
}

export function Switch({ checked, onChange, label, testId }: { checked: boolean; onChange: (v: boolean) => void; label: string; testId: string }) {
  return (
    <button type="button" role="switch" aria-checked={checked} aria-label={label} className={'switch' + (checked ? ' on' : '')} data-testid={testId} onClick={() => onChange(!checked)}>
      <span className="switch-knob" />
    </button>
  );
}
