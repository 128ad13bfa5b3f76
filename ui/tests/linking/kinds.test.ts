import { describe, expect, it } from "vitest";

import { alreadyLinkedPath, checkManuscriptPath, describeLinkProblem, INSIDE_SCRIV_TEXT, type ManuscriptKind } from "../../src/linking/kinds";

const SCRIV_WRONG = "That doesn't look like a Scrivener manuscript. Choose the folder ending in .scriv.";
const FDX_WRONG = "That doesn't look like a Final Draft manuscript. Choose a file ending in .fdx.";

describe("the check of a chosen manuscript path", () => {
  const cases: [string, ManuscriptKind, string | null][] = [
    ["/home/ada/Novel.scriv", "scrivener", null],
    ["/home/ada/Novel.scriv/", "scrivener", null],
    ["C:\\Users\\ada\\Novel.SCRIV\\\\", "scrivener", null],
    ["/home/ada/Novel.scriv/Novel.scrivx", "scrivener", INSIDE_SCRIV_TEXT],
    ["/home/ada/Novel.scriv/Files/Data", "scrivener", INSIDE_SCRIV_TEXT],
    ["C:\\ada\\Novel.scriv\\Files", "scrivener", INSIDE_SCRIV_TEXT],
    ["/home/ada/Novel", "scrivener", SCRIV_WRONG],
    ["/home/ada/Novel.scrivbackup", "scrivener", SCRIV_WRONG],
    ["/home/ada/Pilot.fdx", "final_draft", null],
    ["/home/ada/Pilot.FDX", "final_draft", null],
    ["/home/ada/Pilot.fdx.txt", "final_draft", FDX_WRONG],
    ["/home/ada/Pilot.pdf", "final_draft", FDX_WRONG],
    ["/home/ada/Novel.scriv", "final_draft", FDX_WRONG],
  ];
  it.each(cases)("%s as %s", (path, kind, message) => {
    expect(checkManuscriptPath(path, kind)).toEqual(message === null ? { ok: true } : { ok: false, message });
  });
});

describe("the texts of a manuscript that cannot be linked", () => {
  it.each([
    ["scrivener", "unreadable", "Quenbrix couldn't open that Scrivener manuscript. Make sure the .scriv folder is complete and try again."],
    ["final_draft", "unreadable", "Quenbrix couldn't open that Final Draft manuscript. Make sure it's a valid .fdx file and try again."],
    ["scrivener", "empty", "This manuscript doesn't have any text yet. Add some writing to your Draft folder, then try again."],
    ["final_draft", "empty", "This manuscript doesn't have any scenes yet. Add a scene heading, then try again."],
  ] as const)("%s %s", (kind, reason, text) => {
    expect(describeLinkProblem(kind, reason)).toBe(text);
  });

  it("finds a linked manuscript whatever trailing separators either spelling has", () => {
    expect(alreadyLinkedPath("/a/Novel.scriv/", ["/b/x.fdx", "/a/Novel.scriv"])).toBe("/a/Novel.scriv");
    expect(alreadyLinkedPath("/a/Novel.scriv", ["/a/Novel.scriv//"])).toBe("/a/Novel.scriv//");
    expect(alreadyLinkedPath("/a/Other.scriv", ["/a/Novel.scriv"])).toBeNull();
  });
});
