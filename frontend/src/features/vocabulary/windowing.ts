// Rendering only the rows of a long list that can be seen: the list keeps its full height and
// places the visible rows at fixed offsets, so filtering 5,000 words renders a screenful, not 5,000.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";

export interface RowRange {
  /** First row to render. */
  start: number;
  /** One past the last row to render. */
  end: number;
}

/**
 * Rows overlapping the viewport, plus `overscan` rows on each side. `listTop` is the list's top
 * edge relative to the viewport's top (negative once scrolled past).
 */
export function visibleRange(listTop: number, viewportHeight: number, count: number, rowHeight: number, overscan: number): RowRange {
  if (count <= 0 || rowHeight <= 0) return { start: 0, end: 0 };
  const first = Math.floor(Math.max(0, -listTop) / rowHeight);
  const last = Math.ceil(Math.max(0, viewportHeight - listTop) / rowHeight);
  const start = Math.min(count, Math.max(0, first - overscan));
  const end = Math.min(count, Math.max(start, last + overscan));
  return { start, end };
}

function scrollParent(el: HTMLElement): HTMLElement | null {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const oy = getComputedStyle(p).overflowY;
    if (oy === "auto" || oy === "scroll") return p;
  }
  return null;
}

/** Follows the nearest scrolling ancestor (or the window) and tells which rows to render. */
export function useWindowedRows(count: number, rowHeight: number, overscan = 6) {
  const listRef = useRef<HTMLElement | null>(null);
  // Before the first measurement: a screenful from the top.
  const [range, setRange] = useState<RowRange>(() => visibleRange(0, 1200, count, rowHeight, overscan));

  const measure = useCallback(() => {
    const list = listRef.current;
    if (!list) return;
    const scroller = scrollParent(list);
    const top = scroller ? scroller.getBoundingClientRect().top : 0;
    const height = scroller ? scroller.clientHeight : window.innerHeight;
    const next = visibleRange(list.getBoundingClientRect().top - top, height, count, rowHeight, overscan);
    setRange((r) => (r.start === next.start && r.end === next.end ? r : next));
  }, [count, rowHeight, overscan]);

  // After every commit: what sits above the list (the lookup panel, an error) may have moved it.
  useLayoutEffect(measure);

  useEffect(() => {
    const list = listRef.current;
    if (!list) return;
    const scroller = scrollParent(list);
    const target: HTMLElement | Window = scroller ?? window;
    target.addEventListener("scroll", measure, { passive: true });
    window.addEventListener("resize", measure);
    const ro = typeof ResizeObserver !== "undefined" ? new ResizeObserver(measure) : null;
    if (scroller) ro?.observe(scroller);
    if (list.parentElement) ro?.observe(list.parentElement);
    return () => {
      target.removeEventListener("scroll", measure);
      window.removeEventListener("resize", measure);
      ro?.disconnect();
    };
  }, [measure]);

  return { listRef, range };
}
