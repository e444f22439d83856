import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { DesktopApi } from '../../api/desktopApi';
import type { DesktopEvent } from '../../api/types';
import { t } from '../../i18n';
import { RunBadge } from './RunBadge';

afterEach(cleanup);

describe('run badge on a library card', () => {
  it('shows the batches with Cancel, then a failed automatic run with Retry', async () => {
    let emit: (ev: DesktopEvent) => void = () => undefined;
    const api = {
      subscribeEvents: (h: { onDesktopEvent: (ev: DesktopEvent) => void }) => {
        emit = h.onDesktopEvent;
        return () => undefined;
      },
      cancelTranslation: vi.fn(async () => true),
      cancelTranscription: vi.fn(async () => true),
      translateVideoSubtitles: vi.fn(async () => ({})),
    } as unknown as DesktopApi;
    render(<RunBadge api={api} videoId="vid1" t={t} locale="en" transcribing={false} />);
    expect(screen.queryByTestId('run-badge')).toBeNull();
    const report = (stage: string, extra = {}) =>
      act(() => emit({ type: 'ai.translate', timestamp: 0, payload: { videoId: 'vid1', target: 'ja', stage, done: 2, total: 5, lines: 100, translated: 40, missing: 0, percent: 40, ...extra } }));

    report('queued');
    expect(screen.getByTestId('run-badge').textContent).toContain('Queued');
    report('translating');
    expect(screen.getByTestId('run-badge').textContent).toContain('Translating… 2/5');
    fireEvent.click(screen.getByTestId('run-cancel'));
    expect(api.cancelTranslation).toHaveBeenCalledWith('vid1');

    report('failed', { auto: true, error: 'AI 服务限流，请稍后重试或降低并发数' });
    const badge = screen.getByTestId('run-badge');
    expect(badge.textContent).toContain('Automatic translation failed');
    expect(badge.getAttribute('title')).toContain('rate limiting');
    fireEvent.click(screen.getByTestId('run-retry'));
    expect(api.translateVideoSubtitles).toHaveBeenCalledWith('vid1', 'ja');
    expect(screen.queryByTestId('run-badge')).toBeNull();
  });
});
