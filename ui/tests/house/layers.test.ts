// @vitest-environment node
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

import { folderCycles, graphOfTexts, layerDepth, readGraph, tierOf, wrongWayImports } from "./imports";

const src = fileURLToPath(new URL("../../src", import.meta.url));

describe("the import checks on made-up trees", () => {
  it.each([
    // [what, files, wrong-way imports expected]
    ["shared to shared", { "store/a.ts": 'import { b } from "../model/b";', "model/b.ts": "" }, 0],
    ["feature to shared", { "watch/a.ts": 'import { b } from "../store/b";', "store/b.ts": "" }, 0],
    ["feature to feature", { "watch/a.ts": 'import { b } from "../checks/b";', "checks/b.ts": "" }, 0],
    ["app to feature", { "shell/a.tsx": 'import { B } from "../watch/B";', "watch/B.tsx": "" }, 0],
    ["main.tsx to the entry", { "main.tsx": 'import("./entry/pageEntry");', "entry/pageEntry.tsx": "" }, 0],
    ["within a folder", { "model/a.ts": 'import { b } from "./b";', "model/b.ts": "" }, 0],
    ["a package", { "model/a.ts": 'import { create } from "zustand";' }, 0],
    ["shared to a feature", { "model/a.ts": 'import { b } from "../diagnostics/b";', "diagnostics/b.ts": "" }, 1],
    ["shared to a feature by type only", { "store/a.ts": 'import type { B } from "../account/b";', "account/b.ts": "" }, 1],
    ["shared to the app", { "client/a.ts": 'export { b } from "../entry/b";', "entry/b.ts": "" }, 1],
    ["a feature to the shell", { "watch/a.ts": 'import { b } from "../shell/b";', "shell/b.ts": "" }, 1],
    ["a feature to the entry, loaded late", { "checks/a.ts": 'const m = import("../entry/b");', "entry/b.ts": "" }, 1],
    [
      "an import over several lines, beside a comment that looks like one",
      {
        "store/a.ts": '// import { x } from "../watch/x";\nimport {\n  b,\n  c,\n} from "../watch/b";\n',
        "watch/b.ts": "",
      },
      1,
    ],
  ] as const)("%s", (_what, files, expected) => {
    expect(wrongWayImports(graphOfTexts(files))).toHaveLength(expected);
  });

  it("finds a folder cycle however long, and none in a tree that only runs down", () => {
    const cycle = graphOfTexts({
      "checks/a.ts": 'import "../sync/b";',
      "sync/b.ts": 'import "../notices/c";',
      "notices/c.ts": 'import "../checks/d";',
      "checks/d.ts": "",
      "watch/e.ts": 'import "../checks/a";',
    });
    expect(folderCycles(cycle)).toEqual([["checks", "notices", "sync"]]);
    expect(folderCycles(graphOfTexts({ "shell/a.ts": 'import "../entry/b";', "entry/b.ts": 'import "../shell/c";', "shell/c.ts": "" }))).toEqual([["entry", "shell"]]);
    expect(folderCycles(graphOfTexts({ "watch/a.ts": 'import "../checks/b";', "checks/b.ts": 'import "../model/c";', "model/c.ts": "" }))).toEqual([]);
  });

  it("counts the folders of the longest chain of imports, a folder of a cycle once", () => {
    const chain = { "shell/a.ts": 'import "../watch/b";', "watch/b.ts": 'import "../store/c";', "store/c.ts": 'import "../model/d";', "model/d.ts": "" };
    expect(layerDepth(graphOfTexts(chain))).toBe(4);
    expect(layerDepth(graphOfTexts({ ...chain, "model/e.ts": 'import "../watch/f";', "watch/f.ts": "" }))).toBe(4);
    expect(layerDepth(graphOfTexts({ ...chain, "checks/e.ts": 'import "../watch/f";', "shell/g.ts": 'import "../checks/e";', "watch/f.ts": "" }))).toBe(5);
  });

  it("places every shared folder the house names, the app's folders on top, and any other folder among the features", () => {
    expect(["native", "config", "components", "model", "client", "store"].map(tierOf)).toEqual(Array(6).fill("shared"));
    expect(["shell", "entry", "dev", "main"].map(tierOf)).toEqual(Array(4).fill("app"));
    expect(["checks", "a-new-folder"].map(tierOf)).toEqual(["feature", "feature"]);
  });
});

describe("the interface's own tree", () => {
  it("is read in full", () => {
    // A wrong folder would make every check on the tree pass on nothing.
    const graph = readGraph(src);
    expect(Object.keys(graph).length).toBeGreaterThan(100);
    expect(graph["main.tsx"]).toContain("entry/pageEntry");
  });

  it("draws no view from the page's singleton store: views reach it through the context hook", () => {
    const singleton = /import\s*\{[^}]*\bappStore\b[^}]*\}\s*from\s*"[./]*store\/pageStore"/;
    const views = Object.keys(readGraph(src)).filter((f) => f.endsWith(".tsx") && !["entry", "store", "main"].includes(f.split("/")[0].replace(".tsx", "")));
    expect(views.length).toBeGreaterThan(40);
    expect(views.filter((f) => singleton.test(readFileSync(join(src, f), "utf8")))).toEqual([]);
  });

  it("has no import running the wrong way and no folder cycle", () => {
    const graph = readGraph(src);
    expect(wrongWayImports(graph)).toEqual([]);
    expect(folderCycles(graph)).toEqual([]);
  });
});
