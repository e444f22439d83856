import { describe, expect, it } from "vitest";
import { tokenize } from "../../lib/subtitles";
import { comprehension } from "./comprehension";
import { StatusIndex } from "./status";

describe("comprehension", () => {
  it("counts a hand-checked transcript", () => {
    const lines = [
      "I was running late, again.", // running (learning via run) -> 1 unknown: i+1
      "The cat sat on the mat.", // mat new -> i+1
      "Tom’s 3 cats were sleeping.", // tom's and sleeping new, cats known through cat; "3" not counted
      "I know.", // all known -> 0 unknown
      "Mat, mat, mat!", // mat x3 -> 3 unknown tokens of one word: not i+1
      "Alice left.", // alice ignored, left known -> 0
    ].map((l) => tokenize(l).filter((t) => t.isWord).map((t) => t.normalized));
    const known = ["i", "was", "late", "again", "the", "cat", "sat", "on", "were", "know", "leave"];
    const entries = [
      ...known.map((w) => ({ normalizedWord: w, word: w, status: "known", meanings: [], lookupCount: 1, firstSeenAt: 1, lastSeenAt: 1 })),
      { normalizedWord: "run", word: "run", status: "saved", meanings: [], lookupCount: 1, firstSeenAt: 1, lastSeenAt: 1 },
      { normalizedWord: "alice", word: "Alice", status: "known", ignoredAt: 1, meanings: [], lookupCount: 1, firstSeenAt: 1, lastSeenAt: 1 },
    ];
    const lemmas: Record<string, string[]> = { running: ["run"], left: ["leave"], cats: ["cat"] };
    const index = new StatusIndex(entries, (k) => lemmas[k] ?? []);
    // tokens: 5 + 6 + 4 + 2 + 3 + 2 = 22; unknown tokens: running, mat, tom's, sleeping, mat x3 = 7
    // (cats is known through cat)
    expect(comprehension(lines, (k) => index.statusOf(k))).toEqual({
      tokens: 22,
      knownTokens: 15,
      knownShare: 15 / 22,
      unknownWords: 4, // running, mat, tom's, sleeping
      iPlusOneLines: 2,
    });
  });

  it("a video without words is fully understood", () => {
    expect(comprehension([["123"], []], () => "new")).toMatchObject({ tokens: 0, knownShare: 1, unknownWords: 0, iPlusOneLines: 0 });
  });
});
