import { describe, expect, it } from 'vitest';
import { coverWidthFor, gridColumns, gridWindow } from './grid';

describe('video grid window', () => {
  it('counts the columns the CSS grid makes', () => {
    // minmax(210px, 1fr) with 16px gaps: n columns need n*210 + (n-1)*16.
    expect([0, 209, 210, 435, 436, 887, 888].map(gridColumns)).toEqual([1, 1, 1, 1, 2, 3, 4]);
  });

  it('asks for covers at the next kept width in device pixels', () => {
    expect([coverWidthFor(210, 1), coverWidthFor(240, 1), coverWidthFor(250, 2), coverWidthFor(2000, 2), coverWidthFor(300, 0)]).toEqual([
      240, 240, 640, 960, 320,
    ]);
  });

  it.each([
    // gridTop, viewport, count, columns, rowHeight, overscan -> start, end, padTop, padBottom
    ['top of the library', 0, 600, 1000, 4, 200, 1, [0, 16, 0, 246 * 200]],
    ['scrolled into the middle', -10_000, 600, 1000, 4, 200, 1, [49 * 4, 54 * 4, 49 * 200, 196 * 200]],
    ['a last row that is not full', -49_400, 600, 997, 4, 200, 1, [246 * 4, 997, 246 * 200, 0]],
    ['scrolled past the end', -1e9, 600, 10, 4, 200, 2, [10, 10, 600, 0]],
    ['grid below the viewport', 900, 600, 100, 4, 200, 0, [0, 0, 0, 25 * 200]],
    ['empty library', 0, 600, 0, 4, 200, 2, [0, 0, 0, 0]],
  ])('%s', (_name, top, vh, count, cols, rh, over, [start, end, padTop, padBottom]) => {
    const w = gridWindow(top, vh, count, cols, rh, over);
    expect(w).toEqual({ start, end, padTop, padBottom });
  });
});
