import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ReviewFitResult, StoredReviewParameters } from "../../api/types";
import { activeWeights, FSRS_WEIGHTS, setFittedWeights } from "../vocabulary";

const api = vi.hoisted(() => ({
  mode: "native",
  nativeAvailable: true,
  stored: null as unknown,
  fitReviewParameters: vi.fn(),
  getReviewParameters: vi.fn(),
  resetReviewParameters: vi.fn(),
}));
vi.mock("../../api", async (orig) => ({ ...(await orig<Record<string, unknown>>()), desktopApi: api }));

import { ReviewFitCard } from "./ReviewFitCard";

const fitted = FSRS_WEIGHTS.map((w, i) => (i === 20 ? 0.3 : w));
const metrics = (logLoss: number, rmse: number) => ({ logLoss, rmse, reviews: 400 });

function result(over: Partial<ReviewFitResult>): ReviewFitResult {
  return { cards: 300, reviews: 2000, minReviews: 1000, enough: true, defaults: metrics(0.4129, 0.0642), fitted: metrics(0.3951, 0.0338), better: true, used: true, weights: fitted, defaultWeights: [...FSRS_WEIGHTS], ...over };
}

beforeEach(() => {
  api.stored = null;
  api.getReviewParameters.mockImplementation(async () => api.stored);
  api.resetReviewParameters.mockImplementation(async () => {
    api.stored = null;
  });
});
afterEach(() => {
  cleanup();
  setFittedWeights(null);
});

async function fitWith(r: ReviewFitResult) {
  api.fitReviewParameters.mockImplementation(async () => {
    if (r.used) api.stored = { version: 1, weights: r.weights, fittedAt: 1_800_000_000, reviews: r.reviews, defaults: r.defaults, fitted: r.fitted! } satisfies StoredReviewParameters;
    return r;
  });
  render(<ReviewFitCard />);
  await act(async () => fireEvent.click(screen.getByTestId("review-fit-run")));
}

describe("review fit card", () => {
  it("uses better fitted weights, shows both models' figures, and goes back to the defaults", async () => {
    await fitWith(result({}));
    expect(activeWeights()).toEqual(fitted);
    const figures = screen.getByTestId("review-fit-figures").textContent!;
    for (const n of ["0.4129", "0.0642", "0.3951", "0.0338"]) expect(figures).toContain(n);
    expect(screen.getByTestId("review-fit-weights").textContent).toContain("0.3000");

    await act(async () => fireEvent.click(screen.getByTestId("review-fit-reset")));
    expect(api.resetReviewParameters).toHaveBeenCalled();
    expect(activeWeights()).toBe(FSRS_WEIGHTS);
    expect(screen.queryByTestId("review-fit-reset")).toBeNull();
  });

  it.each([
    ["not better", result({ better: false, used: false, fitted: metrics(0.42, 0.07) })],
    ["too few reviews", result({ enough: false, better: false, used: false, fitted: null, reviews: 120 })],
  ])("keeps the defaults when %s", async (_, r) => {
    setFittedWeights(fitted); // an earlier fit the native side has now cleared
    await fitWith(r);
    expect(activeWeights()).toBe(FSRS_WEIGHTS);
    expect(screen.getByTestId("review-fit-verdict")).toBeTruthy();
    expect(screen.queryByTestId("review-fit-reset")).toBeNull();
  });
});
