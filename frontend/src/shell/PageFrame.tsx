import type { ReactNode } from 'react';

/** A page's heading and its content frame. */
export function PageFrame({ title, testId, children }: { title: string; testId?: string; children?: ReactNode }) {
  return (
    <section className="page" data-testid={testId}>
      <h2 className="page-title">{title}</h2>
      <div className="page-frame">{children}</div>
    </section>
  );
}
