import { describe, expect, it } from "vitest";

import { buildBinderTree, collectCharacterCues, summarizeFdxScript, summarizeScrivenerProject } from "../../src/linking/analysis";
import type { BinderDocument, FdxParseResult, ScrivenerParseResult } from "../../src/sync/sourceAdapter";

const text = (uuid: string | null, title: string, extra: Partial<BinderDocument> = {}): BinderDocument => ({ uuid, title, item_type: "Text", ...extra });
const folder = (uuid: string, title: string, children: BinderDocument[], type = "Folder"): BinderDocument => ({ uuid, title, item_type: type, children });

// A small binder: two chapters in the draft, one a folder of scenes and one a text with a child
// scene, a do-not-compile note, research with a non-compile text, and the trash.
const novel: ScrivenerParseResult = {
  title: "The Long Winter",
  cloud_sync_warning: null,
  documents: [
    folder(
      "draft",
      "Draft",
      [
        folder("ch1", "Chapter One", [text("s1", "Arrival"), text("s2", "The Inn"), text("note", "Idea", { include_in_compile: false })]),
        text("ch2", "Chapter Two", { children: [text("s3", "Storm")] }),
        text(null, "Loose scene"),
      ],
      "DraftFolder",
    ),
    folder("research", "Research", [text("r1", "Maps"), text("r2", "Old notes", { include_in_compile: false })], "researchfolder"),
    folder("trash", "Trash", [text("t1", "Cut")], "TrashFolder"),
  ],
};

describe("the summary of a Scrivener project", () => {
  it("reads the draft, sets aside research and do-not-compile text, and counts chapters and scenes", () => {
    const { summary, units } = summarizeScrivenerProject(novel);
    expect(units).toEqual([
      { id: "s1", title: "Arrival" },
      { id: "s2", title: "The Inn" },
      { id: "ch2", title: "Chapter Two" },
      { id: "s3", title: "Storm" },
      { id: "4", title: "Loose scene" },
    ]);
    // Chapter One and Chapter Two; the draft folder holds a childless text but is never a chapter.
    expect(summary).toEqual({ kind: "scrivener", title: "The Long Winter", includedUnits: 5, skippedUnits: 3, chapters: 2, scenes: 4 });
  });

  it("reads every research text when research is included, and the switches and exclusions change the counts", () => {
    expect(summarizeScrivenerProject(novel, { includeResearch: true }).summary).toMatchObject({ includedUnits: 7, skippedUnits: 1 });
    expect(summarizeScrivenerProject(novel, { includeNonCompile: true }).summary).toMatchObject({ includedUnits: 6, skippedUnits: 2 });
    const excluded = summarizeScrivenerProject(novel, { excludedUnitIds: ["s1", "s3"] });
    // The uuid-less text takes its position among the units that are listed, not among all texts.
    expect(excluded.units.map((u) => u.id)).toEqual(["s2", "ch2", "2"]);
    expect(excluded.summary).toMatchObject({ includedUnits: 3, skippedUnits: 5, chapters: 2, scenes: 2 });
  });

  it("has nothing to read when the only texts lie in research, and an empty title reads Untitled", () => {
    const onlyResearch: ScrivenerParseResult = { title: "", documents: [folder("d", "Draft", [], "DraftFolder"), folder("r", "Research", [text("r1", "Maps")], "ResearchFolder")] };
    expect(summarizeScrivenerProject(onlyResearch).summary).toEqual({ kind: "scrivener", title: "Untitled", includedUnits: 0, skippedUnits: 1, chapters: 0, scenes: 0 });
  });

  it("counts a folder whose only child is a childless text as one chapter and one scene", () => {
    const single: ScrivenerParseResult = { title: "T", documents: [folder("d", "Draft", [folder("c", "Part", [text("a", "Only")])], "DraftFolder")] };
    expect(summarizeScrivenerProject(single).summary).toMatchObject({ chapters: 1, scenes: 1, includedUnits: 1 });
  });
});

describe("the binder tree of the preview", () => {
  it("keeps read texts as documents and folders only with something inside, leaving research and trash out", () => {
    expect(buildBinderTree(novel)).toEqual([
      {
        id: "draft",
        title: "Draft",
        kind: "folder",
        children: [
          {
            id: "ch1",
            title: "Chapter One",
            kind: "folder",
            children: [
              { id: "s1", title: "Arrival", kind: "document", children: [] },
              { id: "s2", title: "The Inn", kind: "document", children: [] },
            ],
          },
          { id: "ch2", title: "Chapter Two", kind: "document", children: [{ id: "s3", title: "Storm", kind: "document", children: [] }] },
          { id: null, title: "Loose scene", kind: "document", children: [] },
        ],
      },
    ]);
  });

  it("does not apply exclusions (an unchecked box stays in the tree) and shows research when it is read", () => {
    const tree = buildBinderTree(novel, { includeResearch: true, excludedUnitIds: ["s1"] });
    expect(tree.map((n) => n.id)).toEqual(["draft", "research"]);
    expect(tree[0].children[0].children.map((n) => n.id)).toEqual(["s1", "s2"]);
    expect(tree[1].children.map((n) => [n.id, n.kind])).toEqual([
      ["r1", "document"],
      ["r2", "document"],
    ]);
  });

  it("turns an unread text with read children into a folder and drops an empty folder", () => {
    const tree = buildBinderTree({ documents: [text("n", "Notes", { include_in_compile: false, children: [text("k", "Kept")] }), folder("e", "Empty", [])] });
    expect(tree).toEqual([{ id: "n", title: "Notes", kind: "folder", children: [{ id: "k", title: "Kept", kind: "document", children: [] }] }]);
  });
});

const para = (type: string, textValue: string | null, extra: Record<string, unknown> = {}) => ({ paragraph_type: { type }, text: textValue, ...extra });

describe("the summary of a Final Draft script", () => {
  it("lists scene headings by number or position, counts unknown paragraphs and collects the cues in order", () => {
    const script: FdxParseResult = {
      title: "Pilot",
      paragraphs: [
        para("SceneHeading", "INT. KITCHEN - DAY", { scene_number: "12A" }),
        para("Character", " MARA "),
        para("Dialogue", "Hi."),
        para("SceneHeading", "EXT. ROAD"),
        para("Character", "JON"),
        para("Unknown", "stray"),
        para("SceneHeading", ""),
        para("Character", "MARA"),
        para("Character", "  "),
      ],
    };
    expect(summarizeFdxScript(script)).toEqual({
      summary: { kind: "final_draft", title: "Pilot", includedUnits: 3, skippedUnits: 1, chapters: 0, scenes: 3 },
      units: [
        { id: "12A", title: "INT. KITCHEN - DAY" },
        { id: "scene-1", title: "EXT. ROAD" },
        { id: "scene-2", title: "Scene 3" },
      ],
    });
    expect(collectCharacterCues(script)).toEqual({ count: 2, names: ["MARA", "JON"] });
  });

  it.each([
    ["typed in small letters", ["mara", "Mara", "MARA"], ["MARA"]],
    ["with extensions", ["MARA (V.O.)", "MARA (CONT'D)", "MARA", "Jon (O.S.) (CONT'D)"], ["MARA", "JON"]],
    ["in dual dialogue", ["MARA ^", "JON^"], ["MARA", "JON"]],
    ["with odd spacing", ["DR.  SMITH", " dr. smith "], ["DR. SMITH"]],
    ["only an extension", ["(V.O.)"], ["(V.O.)"]],
  ])("lists each character once, in capitals, when the cues are %s", (_name, cues, names) => {
    const script: FdxParseResult = { title: null, paragraphs: cues.map((c) => para("Character", c)) };
    expect(collectCharacterCues(script)).toEqual({ count: names.length, names });
  });

  it("stands one unit for a script with text but no heading, and none for a blank one", () => {
    const action: FdxParseResult = { title: "  Short  ", paragraphs: [para("Action", "She runs.")] };
    expect(summarizeFdxScript(action)).toEqual({
      summary: { kind: "final_draft", title: "  Short  ", includedUnits: 1, skippedUnits: 0, chapters: 0, scenes: 0 },
      units: [{ id: "fdx-document", title: "Short" }],
    });
    expect(summarizeFdxScript({ paragraphs: [para("Action", "She runs.")] }).units).toEqual([{ id: "fdx-document", title: "Untitled Screenplay" }]);
    const blank = summarizeFdxScript({ title: null, paragraphs: [para("Action", "   "), para("Action", null)] });
    expect(blank.summary).toMatchObject({ title: "Untitled Screenplay", includedUnits: 0 });
  });
});
