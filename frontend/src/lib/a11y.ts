import { type KeyboardEvent as ReactKeyboardEvent, type RefObject, useEffect, useLayoutEffect } from 'react';

const FOCUSABLE =
  'a[href], button:not(:disabled), input:not(:disabled):not([type=hidden]), select:not(:disabled), textarea:not(:disabled), summary, [tabindex]:not([tabindex="-1"])';

/** The elements Tab reaches inside `root`, in document order. */
export function tabbables(root: Element): HTMLElement[] {
  const all = [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => el.tabIndex >= 0 && !el.closest('[inert]'));
  const shown = all.filter((el) => el.getClientRects().length > 0);
  // Without layout (a test's document) nothing has boxes: every candidate counts.
  return shown.length > 0 ? shown : all;
}

/** Open modal dialogs, innermost last: only the innermost keeps Tab inside itself. */
const stack: HTMLElement[] = [];

// The last two elements that took focus: a control with autoFocus inside a new dialog takes it
// before the dialog's effect runs, and the opener is then the one before.
let focusedNow: HTMLElement | null = null;
let focusedBefore: HTMLElement | null = null;
let watching = false;
function watchFocus(): void {
  if (watching || typeof document === 'undefined') return;
  watching = true;
  focusedNow = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  document.addEventListener(
    'focusin',
    (e) => {
      if (!(e.target instanceof HTMLElement) || e.target === focusedNow) return;
      focusedBefore = focusedNow;
      focusedNow = e.target;
    },
    true,
  );
}
if (typeof document !== 'undefined') watchFocus();

/**
 * Makes everything outside `dialog` inert: each sibling of the dialog and of each of its ancestors up
 * to <body>. Returns the undo, which clears only what it set.
 */
export function inertOutside(dialog: HTMLElement): () => void {
  const set: HTMLElement[] = [];
  for (let el: HTMLElement | null = dialog; el && el !== document.body; el = el.parentElement) {
    const parent: HTMLElement | null = el.parentElement;
    if (!parent) break;
    for (const sib of Array.from(parent.children) as Element[]) {
      if (sib === el || !(sib instanceof HTMLElement) || sib.hasAttribute('inert') || sib.tagName === 'SCRIPT') continue;
      sib.setAttribute('inert', '');
      set.push(sib);
    }
  }
  return () => set.forEach((el) => el.removeAttribute('inert'));
}

/**
 * A modal dialog's focus: on open it moves into the dialog (to `initial`, else the element already
 * focused inside, else the first tabbable, else the dialog), Tab and Shift+Tab wrap inside it, the
 * page behind is inert, and on close focus returns to what had it before.
 */
export function useModalFocus(ref: RefObject<HTMLElement | null>, initial?: RefObject<HTMLElement | null>): void {
  // Layout effect: the opener is still focused and nothing has painted without the trap.
  useLayoutEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    const active = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const opener = active && dialog.contains(active) ? focusedBefore : active;
    stack.push(dialog);
    const undoInert = inertOutside(dialog);
    if (!dialog.contains(document.activeElement)) {
      const first = initial?.current ?? tabbables(dialog)[0];
      if (first) first.focus();
      else {
        if (!dialog.hasAttribute('tabindex')) dialog.tabIndex = -1;
        dialog.focus();
      }
    }
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Tab' || stack[stack.length - 1] !== dialog) return;
      const items = tabbables(dialog);
      if (items.length === 0) {
        e.preventDefault();
        return;
      }
      // Every move is made here, so the order is the dialog's own whatever the page around it holds.
      const i = items.indexOf(document.activeElement as HTMLElement);
      const n = items.length;
      const next = i < 0 ? (e.shiftKey ? n - 1 : 0) : (i + (e.shiftKey ? n - 1 : 1)) % n;
      e.preventDefault();
      items[next]!.focus();
    };
    document.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('keydown', onKey, true);
      const at = stack.lastIndexOf(dialog);
      if (at >= 0) stack.splice(at, 1);
      undoInert();
      // Back to the opener, unless the user has already put focus somewhere else.
      const lost = !document.activeElement || document.activeElement === document.body || dialog.contains(document.activeElement);
      if (opener?.isConnected && lost) opener.focus();
    };
    // once per opening
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}

/** WCAG relative luminance of `#rrggbb`. */
function luminance(hex: string): number {
  const n = parseInt(hex.slice(1), 16);
  const ch = [(n >> 16) & 255, (n >> 8) & 255, n & 255].map((c) => {
    const v = c / 255;
    return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * ch[0]! + 0.7152 * ch[1]! + 0.0722 * ch[2]!;
}

/** The contrast ratio of two `#rrggbb` colours. */
export function contrastRatio(a: string, b: string): number {
  const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
  return (x! + 0.05) / (y! + 0.05);
}

/**
 * A fill for white text: the colour itself when white on it reaches `min`, else the same hue
 * darkened (each channel scaled down) just until it does. Anything that is not `#rrggbb` is kept.
 */
export function fillForWhiteText(hex: string, min = 4.5): string {
  if (!/^#[0-9a-f]{6}$/i.test(hex)) return hex;
  const n = parseInt(hex.slice(1), 16);
  const rgb = [(n >> 16) & 255, (n >> 8) & 255, n & 255];
  for (let k = 1; k >= 0; k -= 0.02) {
    const out = '#' + rgb.map((c) => Math.round(c * k).toString(16).padStart(2, '0')).join('');
    if (contrastRatio(out, '#ffffff') >= min) return out;
  }
  return '#000000';
}

const NEXT: Record<string, 1 | -1> = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 };

/**
 * Arrow keys, Home and End over the items of a radio group, tab list, menu or toolbar: focus moves
 * (wrapping) and, for radios and tabs, the item is chosen. Items are `[role=<role>]` inside the target.
 */
export function onArrowKeys(e: ReactKeyboardEvent<HTMLElement>, role: 'radio' | 'tab' | 'menuitem' | 'menuitemradio' | 'button', opts: { choose?: boolean; vertical?: boolean } = {}): void {
  let step = NEXT[e.key];
  if (opts.vertical === true && (e.key === 'ArrowLeft' || e.key === 'ArrowRight')) return;
  if (opts.vertical === false && (e.key === 'ArrowUp' || e.key === 'ArrowDown')) return;
  const items = [...e.currentTarget.querySelectorAll<HTMLElement>(`[role=${role}]`)].filter((el) => !(el as HTMLButtonElement).disabled);
  if (items.length === 0) return;
  const i = items.indexOf(document.activeElement as HTMLElement);
  let to: number;
  if (e.key === 'Home') to = 0;
  else if (e.key === 'End') to = items.length - 1;
  else if (step) to = i < 0 ? 0 : (i + step + items.length) % items.length;
  else return;
  e.preventDefault();
  e.stopPropagation();
  const el = items[to]!;
  el.focus();
  if (opts.choose ?? (role === 'radio' || role === 'tab')) el.click();
}

/** Closes on Escape while mounted (listening on the document, so focus anywhere in the window counts). */
export function useEscape(onEscape: () => void, active = true): void {
  useEffect(() => {
    if (!active) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onEscape();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [onEscape, active]);
}
