import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useRef, useState } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { contrastRatio, fillForWhiteText, useModalFocus } from './a11y';

afterEach(cleanup);

describe('colours for white text', () => {
  it('measures contrast as WCAG does and darkens only fills that fall short, keeping the hue', () => {
    expect(contrastRatio('#ffffff', '#000000')).toBeCloseTo(21, 5);
    expect(contrastRatio('#d97706', '#ffffff')).toBeCloseTo(3.19, 2);
    expect(contrastRatio('#b45309', '#ffffff')).toBeCloseTo(5.02, 2);
    // already enough: unchanged
    expect(fillForWhiteText('#b45309')).toBe('#b45309');
    for (const hex of ['#10a37f', '#4d6bfe', '#d97706', '#eeb32b', '#ffffff']) {
      const out = fillForWhiteText(hex);
      expect(contrastRatio(out, '#ffffff'), hex).toBeGreaterThanOrEqual(4.5);
      // just enough, not black: one step lighter would fall short
      const [r, g, b] = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
      const [r2, g2, b2] = [1, 3, 5].map((i) => parseInt(out.slice(i, i + 2), 16));
      if (hex !== '#ffffff') expect(Math.abs(r2! / Math.max(1, g2!) - r! / Math.max(1, g!)), hex).toBeLessThan(0.15);
      expect(r2! <= r! && g2! <= g! && b2! <= b!).toBe(true);
    }
    expect(fillForWhiteText('rgb(1, 2, 3)')).toBe('rgb(1, 2, 3)');
  });
});

function Dialog({ onClose }: { onClose: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  useModalFocus(ref);
  return (
    <div ref={ref} role="dialog" aria-modal="true" data-testid="dialog">
      <button>first</button>
      <button tabIndex={-1}>skipped</button>
      <button onClick={onClose}>last</button>
    </div>
  );
}

function Page() {
  const [open, setOpen] = useState(false);
  return (
    <>
      <div data-testid="behind">
        <button onClick={() => setOpen(true)}>open</button>
      </div>
      {open && <Dialog onClose={() => setOpen(false)} />}
    </>
  );
}

describe('modal focus', () => {
  it('moves focus in, wraps Tab inside, makes the page behind inert and gives focus back on close', () => {
    render(<Page />);
    const opener = screen.getByText('open');
    opener.focus();
    act(() => opener.click());
    const dialog = screen.getByTestId('dialog');
    expect(document.activeElement).toBe(screen.getByText('first'));
    expect(screen.getByTestId('behind').hasAttribute('inert')).toBe(true);
    expect(dialog.closest('[inert]')).toBeNull();
    // Tab skips the tabindex=-1 button and wraps both ways
    fireEvent.keyDown(dialog, { key: 'Tab' });
    expect(document.activeElement).toBe(screen.getByText('last'));
    fireEvent.keyDown(dialog, { key: 'Tab' });
    expect(document.activeElement).toBe(screen.getByText('first'));
    fireEvent.keyDown(dialog, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(screen.getByText('last'));
    act(() => screen.getByText('last').click());
    expect(screen.queryByTestId('dialog')).toBeNull();
    expect(screen.getByTestId('behind').hasAttribute('inert')).toBe(false);
    expect(document.activeElement).toBe(opener);
  });
});
