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
      if (sib === el || !(sib instanceof HTMLElement) || sib.inert || sib.tagName === 'SCRIPT') continue;
      sib.inert = true;
      set.push(sib);
    }
  }
  return () => set.forEach((el) => (el.inert = false));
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
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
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
