import { describe, expect, it, vi } from "vitest";
import { applyVocabularyEvent, onLocalVocabularyChange } from ".";
import { VocabularyStore } from "./store";

const entry = (w: string) => ({ normalizedWord: w, word: w, status: "saved", meanings: [] });

function storeOn(db: { text: string }) {
  return new VocabularyStore({
    native: () => ({ getVocabulary: async () => db.text, saveVocabulary: async (t: string) => void (db.text = t) }),
    storage: () => null,
    now: () => 1,
    logError: () => {},
  });
}

describe("native vocabulary events", () => {
  it.each([
    ["updated", true, 1],
    ["synced", true, 0],
    ["updated", false, 0],
  ] as const)("%s with the database changed=%s notifies %i local change(s)", async (kind, change, notified) => {
    const db = { text: JSON.stringify([entry("a")]) };
    const store = storeOn(db);
    await store.hydrate();
    const listener = vi.fn();
    const off = onLocalVocabularyChange(listener);
    if (change) db.text = JSON.stringify([entry("b"), entry("a")]);
    await expect(applyVocabularyEvent(kind, store)).resolves.toBe(change);
    off();
    expect(listener).toHaveBeenCalledTimes(notified);
    expect(store.list().map((e) => e.normalizedWord)).toEqual(change ? ["b", "a"] : ["a"]);
  });

  it("does not re-announce this window's own write", async () => {
    const db = { text: "[]" };
    const store = storeOn(db);
    await store.hydrate();
    store.add("own");
    const listener = vi.fn();
    const off = onLocalVocabularyChange(listener);
    await expect(applyVocabularyEvent("updated", store)).resolves.toBe(false);
    off();
    expect(listener).not.toHaveBeenCalled();
  });

  it("keeps the list when the re-read fails", async () => {
    const db = { text: JSON.stringify([entry("a")]) };
    const store = storeOn(db);
    await store.hydrate();
    db.text = "{not json";
    await expect(applyVocabularyEvent("updated", store)).resolves.toBe(false);
    expect(store.list()).toHaveLength(1);
  });
});
