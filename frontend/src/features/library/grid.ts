// The video grid draws only the rows that can be seen: rows above and below the window are
// stood in for by padding, so a library of 5,000 videos renders a screenful of cards.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';

// Must match .card-grid in library.css.
export const CARD_MIN_WIDTH = 210;
export const CARD_GAP = 16;
// Cover border plus the title and channel lines under it.
const CARD_TEXT_HEIGHT = 46;

export interface GridWindow {
  /** First item to render (always the first of a row). */
  start: number;
  /** One past the last item to render. */
  end: number;
  padTop: number;
  padBottom: number;
}

/** Columns that `repeat(auto-fill, minmax(CARD_MIN_WIDTH, 1fr))` makes in width. */
export function gridColumns(width: number): number {
  return Math.max(1, Math.floor((width + CARD_GAP) / (CARD_MIN_WIDTH + CARD_GAP)));
}

// Widths the bridge keeps scaled covers at; a card asks for the next one up, so that small
// changes of the window's size keep the same pictures.
const COVER_WIDTHS = [160, 240, 320, 480, 640, 960];

/** The cover width (device pixels) to ask for a card `cssWidth` wide. */
export function coverWidthFor(cssWidth: number, pixelRatio: number): number {
  const want = Math.ceil(cssWidth * (pixelRatio || 1));
  return COVER_WIDTHS.find((w) => w >= want) ?? COVER_WIDTHS[COVER_WIDTHS.length - 1]!;
}

/** A row's height (gap included) before one has been measured. */
export function estimatedRowHeight(width: number, columns: number): number {
  const cardWidth = Math.max(CARD_MIN_WIDTH, (width - CARD_GAP * (columns - 1)) / columns);
  return Math.round((cardWidth * 9) / 16 + CARD_TEXT_HEIGHT + CARD_GAP);
}

/**
 * Items of the rows overlapping the viewport, plus `overscan` rows each side. `gridTop` is the
 * grid's top edge relative to the viewport's top (negative once scrolled past).
 */
export function gridWindow(
  gridTop: number,
  viewportHeight: number,
  count: number,
  columns: number,
  rowHeight: number,
  overscan: number,
): GridWindow {
  if (count <= 0 || columns <= 0 || rowHeight <= 0) return { start: 0, end: 0, padTop: 0, padBottom: 0 };
  const rows = Math.ceil(count / columns);
  const first = Math.floor(Math.max(0, -gridTop) / rowHeight);
  const last = Math.ceil(Math.max(0, viewportHeight - gridTop) / rowHeight);
  const startRow = Math.min(rows, Math.max(0, first - overscan));
  const endRow = Math.min(rows, Math.max(startRow, last + overscan));
  return {
    start: Math.min(count, startRow * columns),
    end: Math.min(count, endRow * columns),
    padTop: startRow * rowHeight,
    padBottom: (rows - endRow) * rowHeight,
  };
}

function scrollParent(el: HTMLElement): HTMLElement | null {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const oy = getComputedStyle(p).overflowY;
    if (oy === 'auto' || oy === 'scroll') return p;
  }
  return null;
}

function sameWindow(a: GridWindow, b: GridWindow) {
  return a.start === b.start && a.end === b.end && a.padTop === b.padTop && a.padBottom === b.padBottom;
}

/** Follows the grid's scrolling ancestor and width and tells which cards to render. */
export function useWindowedGrid(count: number, overscan = 2) {
  const gridRef = useRef<HTMLDivElement | null>(null);
  // Before the first measurement: a generous screenful from the top.
  const [win, setWin] = useState<GridWindow>(() => gridWindow(0, 1200, count, 6, 180, overscan));
  const [coverWidth, setCoverWidth] = useState(0);

  const measure = useCallback(() => {
    const grid = gridRef.current;
    if (!grid) return;
    const scroller = scrollParent(grid);
    const top = scroller ? scroller.getBoundingClientRect().top : 0;
    const height = scroller ? scroller.clientHeight : window.innerHeight;
    const width = grid.clientWidth;
    const columns = gridColumns(width);
    // The first rendered card tells the real row height (fonts, zoom); a card with a failure
    // line makes its row taller, which only moves the estimate for rows not drawn.
    const card = grid.firstElementChild as HTMLElement | null;
    const measured = card ? card.offsetHeight + CARD_GAP : 0;
    const rowHeight = measured > CARD_GAP ? measured : estimatedRowHeight(width, columns);
    const next = gridWindow(grid.getBoundingClientRect().top - top, height, count, columns, rowHeight, overscan);
    setWin((w) => (sameWindow(w, next) ? w : next));
    if (width > 0) setCoverWidth(coverWidthFor((width - CARD_GAP * (columns - 1)) / columns, window.devicePixelRatio));
  }, [count, overscan]);

  useLayoutEffect(measure);

  useEffect(() => {
    const grid = gridRef.current;
    if (!grid) return;
    const scroller = scrollParent(grid);
    const target: HTMLElement | Window = scroller ?? window;
    target.addEventListener('scroll', measure, { passive: true });
    window.addEventListener('resize', measure);
    const ro = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(measure) : null;
    if (scroller) ro?.observe(scroller);
    ro?.observe(grid);
    return () => {
      target.removeEventListener('scroll', measure);
      window.removeEventListener('resize', measure);
      ro?.disconnect();
    };
  }, [measure]);

  return { gridRef, win, coverWidth };
}
