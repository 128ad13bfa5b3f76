import { describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { join } from "node:path";

import { followColourScheme } from "../src/shell/theme";

function fakeWindow(matchesAtStart: boolean) {
  const listeners: Array<() => void> = [];
  const query = {
    matches: matchesAtStart,
    addEventListener: (_: string, fn: () => void) => listeners.push(fn),
  };
  const doc = document.implementation.createHTMLDocument("t");
  const win = { document: doc, matchMedia: () => query } as unknown as Window;
  return { win, doc, query, change: () => listeners.forEach((fn) => fn()) };
}

describe("colour theme", () => {
  it("follows the preference at start and on every change without a reload", () => {
    const w = fakeWindow(false);
    followColourScheme(w.win);
    expect(w.doc.documentElement.classList.contains("dark")).toBe(false);
    w.query.matches = true;
    w.change();
    expect(w.doc.documentElement.classList.contains("dark")).toBe(true);
    w.query.matches = false;
    w.change();
    expect(w.doc.documentElement.classList.contains("dark")).toBe(false);
  });

  it("never sets the class where the query cannot be evaluated", () => {
    const doc = document.implementation.createHTMLDocument("t");
    followColourScheme({ document: doc } as unknown as Window);
    followColourScheme({
      document: doc,
      matchMedia: () => {
        throw new Error("unsupported");
      },
    } as unknown as Window);
    expect(doc.documentElement.classList.contains("dark")).toBe(false);
  });
});

describe("page document", () => {
  const html = readFileSync(join(__dirname, "..", "index.html"), "utf8");
  it("holds no inline script or style and one empty root", () => {
    expect(html.startsWith("<!doctype html>")).toBe(true);
    expect(html).toContain('<html lang="en">');
    expect(html).not.toMatch(/<script(?![^>]*\ssrc=)[^>]*>/);
    expect(html).not.toMatch(/<style|style=/);
    expect(html).toContain('<div id="root"></div>');
    expect(html).toContain("<title>Quenbrix Companion</title>");
  });

  it("carries the reduced-motion and print rules of the stylesheet", () => {
    const css = readFileSync(join(__dirname, "..", "src", "styles", "index.css"), "utf8");
    expect(css).toMatch(/prefers-reduced-motion: reduce\)\s*{\s*:root\s*{\s*--qb-motion-duration: 0ms/);
    expect(css).toContain("animation-iteration-count: 1");
    expect(css).toMatch(/@media print\s*{\s*\.dark\s*{\s*--background: #f7f8f8/);
  });

  it("turns its loaders a few steps a second, never at every frame", () => {
    const css = readFileSync(join(__dirname, "..", "src", "styles", "index.css"), "utf8");
    // Every frame in which a loader moved is a composite of the whole window.
    const spin = /--animate-spin:\s*spin\s+([\d.]+)(m?s)\s+steps\((\d+)\)\s+infinite;/.exec(css);
    expect(spin, "the loaders' animation steps").not.toBeNull();
    const seconds = Number(spin![1]) / (spin![2] === "ms" ? 1000 : 1);
    expect(Number(spin![3]) / seconds).toBeLessThanOrEqual(4);
  });
});
