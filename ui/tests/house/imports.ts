// The structure of ui/src as its imports draw it, checked the way tests/house checks the native
// includes. Each top folder of src/ is one node; a file at the top (main.tsx) is a node of its own.
//
// Three tiers, bottom to top. The shared folders hold what every screen stands on and know no
// feature. A feature folder is one thing the writer does or sees; features may use each other,
// never in a circle, and never the app tier. The app tier wires the features into pages: the main
// window's shell, the page entry, the development pages and main.tsx that picks among them.
import { readdirSync, readFileSync } from "node:fs";
import { join, relative, resolve, dirname, sep } from "node:path";
import ts from "typescript";

export const SHARED = ["native", "config", "components", "model", "client", "store", "styles"];
export const APP = ["shell", "entry", "dev", "main"];

export type Tier = "shared" | "feature" | "app";

/** {file: [imported file]}, every name relative to src/ with "/" between folders. */
export type ImportGraph = Record<string, string[]>;

export function tierOf(folder: string): Tier {
  if (SHARED.includes(folder)) return "shared";
  if (APP.includes(folder)) return "app";
  return "feature";
}

export function folderOf(file: string): string {
  const parts = file.split("/");
  return parts.length === 1 ? parts[0].replace(/\.[^.]+$/, "") : parts[0];
}

/** The modules a source text names: static imports, re-exports, `import type` and `import()`. */
export function importsOf(text: string): string[] {
  return ts.preProcessFile(text, true, true).importedFiles.map((f) => f.fileName);
}

/** The graph of the files below `src` from their texts; a name outside src (a package) is left out. */
export function graphOfTexts(texts: Record<string, string>): ImportGraph {
  const graph: ImportGraph = {};
  for (const [file, text] of Object.entries(texts)) {
    graph[file] = importsOf(text)
      .filter((name) => name.startsWith("."))
      .map((name) => join(dirname(file), name).split(sep).join("/"))
      .filter((target) => !target.startsWith(".."));
  }
  return graph;
}

export function readGraph(src: string): ImportGraph {
  const texts: Record<string, string> = {};
  const walk = (dir: string) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) walk(path);
      else if (/\.(ts|tsx)$/.test(entry.name) && !entry.name.endsWith(".d.ts")) {
        texts[relative(src, path).split(sep).join("/")] = readFileSync(path, "utf8");
      }
    }
  };
  walk(resolve(src));
  return graphOfTexts(texts);
}

/** {folder: folders it imports}, its own folder left out. */
export function folderEdges(graph: ImportGraph): Map<string, Set<string>> {
  const edges = new Map<string, Set<string>>();
  const node = (name: string) => {
    let set = edges.get(name);
    if (!set) edges.set(name, (set = new Set()));
    return set;
  };
  for (const [file, targets] of Object.entries(graph)) {
    const own = folderOf(file);
    const out = node(own);
    for (const target of targets) {
      const other = folderOf(target);
      if (other !== own) {
        out.add(other);
        node(other);
      }
    }
  }
  return edges;
}

/** Every import that runs the wrong way: a shared folder to a feature or the app, a feature to the app. */
export function wrongWayImports(graph: ImportGraph): string[] {
  const rank: Record<Tier, number> = { shared: 0, feature: 1, app: 2 };
  const faults: string[] = [];
  for (const [file, targets] of Object.entries(graph)) {
    const own = folderOf(file);
    for (const target of targets) {
      const other = folderOf(target);
      if (other === own) continue;
      if (rank[tierOf(other)] > rank[tierOf(own)]) {
        faults.push(`${file} -> ${target}: ${tierOf(own)} \`${own}\` imports ${tierOf(other)} \`${other}\``);
      }
    }
  }
  return faults.sort();
}

/** The strongly connected folders (Tarjan's), each sorted; a folder alone is no cycle. */
function components(edges: Map<string, Set<string>>): string[][] {
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const found: string[][] = [];
  const visit = (node: string) => {
    index.set(node, index.size);
    low.set(node, index.get(node)!);
    stack.push(node);
    onStack.add(node);
    for (const next of [...edges.get(node)!].sort()) {
      if (!index.has(next)) {
        visit(next);
        low.set(node, Math.min(low.get(node)!, low.get(next)!));
      } else if (onStack.has(next)) {
        low.set(node, Math.min(low.get(node)!, index.get(next)!));
      }
    }
    if (low.get(node) === index.get(node)) {
      const component: string[] = [];
      let top: string;
      do {
        top = stack.pop()!;
        onStack.delete(top);
        component.push(top);
      } while (top !== node);
      found.push(component.sort());
    }
  };
  for (const node of [...edges.keys()].sort()) if (!index.has(node)) visit(node);
  return found;
}

export function folderCycles(graph: ImportGraph): string[][] {
  return components(folderEdges(graph))
    .filter((c) => c.length > 1)
    .sort((a, b) => a[0].localeCompare(b[0]));
}

/** How many floors the house has: the longest chain of folders, each importing the next, that
 * visits no folder twice (so the figure exists before the cycles are gone). */
export function layerDepth(graph: ImportGraph): number {
  const edges = folderEdges(graph);
  let longest = 0;
  const walk = (node: string, seen: Set<string>) => {
    longest = Math.max(longest, seen.size);
    for (const next of edges.get(node)!) {
      if (seen.has(next)) continue;
      seen.add(next);
      walk(next, seen);
      seen.delete(next);
    }
  };
  for (const node of edges.keys()) walk(node, new Set([node]));
  return longest;
}

export function largestFiles(src: string, count: number): { file: string; lines: number }[] {
  return Object.keys(readGraph(src))
    .map((file) => ({ file, lines: readFileSync(join(src, file), "utf8").split("\n").length - 1 }))
    .sort((a, b) => b.lines - a.lines || a.file.localeCompare(b.file))
    .slice(0, count);
}
