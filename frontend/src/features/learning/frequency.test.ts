import { describe, expect, it } from "vitest";
import { frequencyRank, loadFrequency, rankTable } from "./frequency";

describe("frequency rank", () => {
  it("ranks by lower-cased word and keeps a word's more common spelling", () => {
    const t = rankTable([{ word: "you", count: 9 }, { word: "I", count: 8 }, { word: "Mark", count: 7 }, { word: "mark", count: 6 }, { word: "i", count: 1 }]);
    expect([...t]).toEqual([["you", 1], ["i", 2], ["mark", 3]]);
  });

  it("loads the shipped spoken-English list: common words first, the first key found wins", async () => {
    expect(frequencyRank("you")).toBeNull(); // not loaded yet
    await loadFrequency();
    expect(frequencyRank("you")).toBe(1);
    expect(frequencyRank("the")).toBe(3);
    expect(frequencyRank("qzxv", "art")).toBeGreaterThan(900);
    expect(frequencyRank("art")!).toBeLessThan(frequencyRank("artichoke")!);
    expect(frequencyRank("qzxv")).toBeNull();
  });
});
