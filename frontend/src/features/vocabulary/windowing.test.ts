import { expect, it } from "vitest";
import { visibleRange } from "./windowing";

it.each([
  // listTop, viewport, count, row, overscan → range
  ["at the top", 0, 440, 5000, 88, 2, { start: 0, end: 7 }],
  ["below a panel", 300, 440, 5000, 88, 0, { start: 0, end: 2 }],
  ["scrolled into the list", -880, 440, 5000, 88, 2, { start: 8, end: 17 }],
  ["scrolled to the end", -88 * 4995, 440, 5000, 88, 3, { start: 4992, end: 5000 }],
  ["list shorter than the viewport", 0, 1000, 3, 88, 6, { start: 0, end: 3 }],
  ["list below the viewport", 2000, 440, 5000, 88, 2, { start: 0, end: 2 }],
  ["empty list", 0, 440, 0, 88, 6, { start: 0, end: 0 }],
  ["scrolled past a list that shrank", -88 * 400, 440, 10, 88, 6, { start: 10, end: 10 }],
])("%s", (_name, top, height, count, row, overscan, expected) => {
  expect(visibleRange(top as number, height as number, count as number, row as number, overscan as number)).toEqual(expected);
});
