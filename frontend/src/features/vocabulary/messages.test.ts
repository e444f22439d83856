import { describe, expect, it } from "vitest";
import { renderMessage } from "../../i18n/catalogue";
import { messages as lookup } from "../../i18n/messages/lookup";
import { messages as review } from "../../i18n/messages/review";
import { messages as vocabulary } from "../../i18n/messages/vocabulary";

describe("catalogue of the words, review and lookup screens", () => {
  it("renders the store's error keys as the English texts users see", () => {
    expect(renderMessage("en", "请输入要保存的英文单词。")).toBe("Enter an English word to save.");
    expect(renderMessage("en", "保存的复习状态无效")).toBe("Invalid stored review state");
    expect(renderMessage("fr", "{count} 天后", { count: 3 })).toBe("Dans 3 j");
  });

  it("has every text in all nine languages, keeps placeholders and has no duplicate keys", () => {
    const all = [...lookup, ...vocabulary, ...review];
    expect(new Set(all.map((m) => m.zh)).size).toBe(all.length);
    for (const m of all) {
      // A plural block counts as its placeholder.
      const placeholders = (s: string) => [...s.matchAll(/\{([a-z]+)(?:\}|,\s*plural,)/g)].map((x) => x[1]).sort().join();
      for (const text of [m.en, m.ja, m.ko, m.zhHant, m.es, m.pt, m.fr, m.vi]) {
        expect(text.trim(), m.zh).not.toBe("");
        expect(placeholders(text), m.zh).toBe(placeholders(m.zh));
      }
    }
  });
});
