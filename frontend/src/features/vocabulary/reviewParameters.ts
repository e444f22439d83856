import { desktopApi } from "../../api";
import { setFittedWeights } from "./scheduler";

/** Schedules with the fitted weights the native setting holds, if any; without them (or on failure) the defaults. */
export async function applyStoredReviewParameters(): Promise<void> {
  if (desktopApi.mode !== "native") return;
  try {
    setFittedWeights((await desktopApi.getReviewParameters())?.weights ?? null);
  } catch {
    setFittedWeights(null);
  }
}
