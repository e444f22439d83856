import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

const api = vi.hoisted(() => ({ mode: "native", nativeAvailable: true, pickAnkiPackage: vi.fn(), readAnkiPackageField: vi.fn() }));
const store = vi.hoisted(() => ({ list: () => [{ normalizedWord: "lonely", status: "known" }], markKnownWords: vi.fn(() => ({ added: 2, marked: 0 })) }));
vi.mock("../../api", async (orig) => ({ ...(await orig<Record<string, unknown>>()), desktopApi: api }));
vi.mock("../vocabulary", () => ({ vocabularyStore: store, notifyLocalVocabularyChange: () => {} }));
vi.mock("../lookup", () => ({ normalizeWord: (w: string) => w.trim().toLowerCase() }));

import { KnownWordsImport } from "./KnownWordsImport";

afterEach(cleanup);

const pkg = {
  package: "apkg-1",
  noteTypes: [
    { id: 7, name: "Vocab", fields: ["Word", "Meaning"], notes: 3 },
    { id: 9, name: "Basic", fields: ["Front", "Back"], notes: 1 },
  ],
};
const fields: Record<string, string[]> = { "7:0": ["Ephemeral", "ubiquitous", "lonely", "a whole sentence"], "7:1": ["short-lived", "everywhere"], "9:0": ["front"] };

describe("known words from an Anki package", () => {
  it("reads the chosen note type's field, previews the new words and marks them known", async () => {
    api.pickAnkiPackage.mockResolvedValue(pkg);
    api.readAnkiPackageField.mockImplementation(async (_p: string, type: number, field: number) => fields[`${type}:${field}`]);
    render(<KnownWordsImport />);
    fireEvent.click(screen.getByTestId("import-known"));
    await act(async () => fireEvent.click(screen.getByTestId("import-known-apkg")));
    expect(api.readAnkiPackageField).toHaveBeenLastCalledWith("apkg-1", 7, 0);
    const select = screen.getByTestId("import-known-apkg-field") as HTMLSelectElement;
    expect([...select.options].map((o) => o.value)).toEqual(["7:0", "7:1", "9:0", "9:1"]);
    // "lonely" is known already; the sentence is no word
    expect(screen.getByTestId("import-known-preview").textContent).toMatch(/2/);

    await act(async () => fireEvent.change(select, { target: { value: "9:0" } }));
    expect(api.readAnkiPackageField).toHaveBeenLastCalledWith("apkg-1", 9, 0);
    await act(async () => fireEvent.change(select, { target: { value: "7:0" } }));
    fireEvent.click(screen.getByTestId("import-known-apply"));
    expect(store.markKnownWords).toHaveBeenCalledWith(["ephemeral", "ubiquitous", "lonely"], expect.any(Number));
  });

  it("shows the native refusal and keeps the text import", async () => {
    api.pickAnkiPackage.mockRejectedValue(new Error("无法读取这个 Anki 包"));
    render(<KnownWordsImport />);
    fireEvent.click(screen.getByTestId("import-known"));
    await act(async () => fireEvent.click(screen.getByTestId("import-known-apkg")));
    expect(screen.getByRole("alert").textContent).toBeTruthy();
    expect(screen.queryByTestId("import-known-apkg-field")).toBeNull();
  });
});
