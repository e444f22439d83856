import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

const firstRun = vi.hoisted(() => new Set<() => void>());
const notifyFirstRunComplete = () => firstRun.forEach((fn) => fn());
vi.mock('../features/account', () => ({
  onFirstRunComplete: (fn: () => void) => (firstRun.add(fn), () => firstRun.delete(fn)),
}));
vi.mock('../features/learning', () => ({
  PlacementTest: ({ onClose }: { onClose: (done: string | null) => void }) => (
    <div data-testid="placement-dialog">
      <button data-testid="stub-cancel" onClick={() => onClose(null)} />
      <button data-testid="stub-apply" onClick={() => onClose('marked 3000')} />
    </div>
  ),
}));

import { PlacementOffer } from './PlacementOffer';

afterEach(cleanup);

describe('placement offer after the first run', () => {
  it('stays away until the first-run dialog is finished, and "later" dismisses it', () => {
    render(<PlacementOffer />);
    expect(screen.queryByTestId('placement-offer')).toBeNull();
    act(() => notifyFirstRunComplete());
    expect(screen.getByTestId('placement-offer')).toBeTruthy();
    fireEvent.click(screen.getByTestId('placement-offer-later'));
    expect(screen.queryByTestId('placement-offer')).toBeNull();
  });

  it.each([
    ['cancelled', 'stub-cancel', null],
    ['applied', 'stub-apply', 'marked 3000'],
  ])('opens the test, which when %s leaves %s', async (_, button, message) => {
    render(<PlacementOffer />);
    act(() => notifyFirstRunComplete());
    fireEvent.click(screen.getByTestId('placement-offer-take'));
    await screen.findByTestId('placement-dialog');
    fireEvent.click(screen.getByTestId(button));
    expect(screen.queryByTestId('placement-dialog')).toBeNull();
    expect(screen.queryByTestId('placement-offer-done')?.textContent ?? null).toBe(message);
  });
});
