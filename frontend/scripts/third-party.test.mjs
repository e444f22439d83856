// @vitest-environment node
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { JSON_OUT, MD_OUT, bundledPackages, notices, renderJson, renderMarkdown } from "./third-party.mjs";

function pkg(dir, body) {
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, "package.json"), JSON.stringify(body));
}

describe("third-party notice", () => {
  it("is up to date with the installed production dependencies", () => {
    const n = notices();
    expect(readFileSync(JSON_OUT, "utf8")).toBe(renderJson(n));
    expect(readFileSync(MD_OUT, "utf8")).toBe(renderMarkdown(n));
    expect(n.packages.map((p) => p.name)).toEqual(expect.arrayContaining(["react", "react-dom", "scheduler", "ts-fsrs"]));
  });

  it("walks production dependencies only, resolving nested copies first", () => {
    const root = mkdtempSync(join(tmpdir(), "third-party-"));
    pkg(root, { dependencies: { app: "1" }, devDependencies: { tool: "1" } });
    pkg(join(root, "node_modules/app"), { name: "app", version: "1.0.0", license: "MIT", dependencies: { lib: "2" } });
    pkg(join(root, "node_modules/app/node_modules/lib"), { name: "lib", version: "2.0.0", license: { type: "ISC" }, repository: "git+https://example.org/lib.git" });
    pkg(join(root, "node_modules/lib"), { name: "lib", version: "1.0.0", license: "MIT" });
    pkg(join(root, "node_modules/tool"), { name: "tool", version: "9.0.0", license: "MIT" });
    expect(bundledPackages(root)).toEqual([
      { name: "app", version: "1.0.0", license: "MIT", url: "https://www.npmjs.com/package/app" },
      { name: "lib", version: "2.0.0", license: "ISC", url: "https://example.org/lib" },
    ]);
  });

  it("fails loudly on a dependency that is not installed", () => {
    const root = mkdtempSync(join(tmpdir(), "third-party-"));
    pkg(root, { dependencies: { missing: "1" } });
    expect(() => bundledPackages(root)).toThrow(/missing is not installed/);
  });
});
