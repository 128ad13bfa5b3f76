// The adapter's derivations from native parse answers (the ids and texts every upload is made
// under), and the stored form of the offline queue.
import { afterEach, describe, expect, it } from "vitest";

import { countCodePoints } from "../../src/client/errors";
import { contentDigest } from "../../src/sync/digest";
import { OfflineQueueStorage } from "../../src/sync/offlineQueueStorage";
import { UnitTexts } from "../../src/sync/unitTexts";
import { noNative, recordingNative } from "../native";
import { fdxProject, fdxSceneIds, normalizeSceneKey, scrivenerProject, SourceAdapter, trimWhite, type BinderDocument, type FdxParagraph } from "../../src/sync/sourceAdapter";

describe("the White_Space rules of headings and titles", () => {
  it.each([
    ["EXT. STREET – ĐAY", "EXT. STREET – ĐAY", "EXT. STREET – ĐAY"],
    ["int.  kitchen - night", "int.  kitchen - night", "INT. KITCHEN - NIGHT"],
    [" int. hall ", "int. hall", "INT. HALL"],
    ["\u00a0a\u0085b\u3000", "a\u0085b", "A B"],
    ["a\tb\u2028c", "a\tb\u2028c", "A B C"],
    // U+FEFF is no White_Space, though JavaScript's \s holds it
    ["\ufeffa\ufeff", "\ufeffa\ufeff", "\ufeffA\ufeff"],
    ["straße 12a", "straße 12a", "STRASSE 12A"],
    ["", "", ""],
    [" \u2000 ", "", ""],
  ])("%j trims to %j and keys as %j", (text, trimmed, key) => {
    expect(trimWhite(text)).toBe(trimmed);
    expect(normalizeSceneKey(text)).toBe(key);
  });
});

describe("content digest", () => {
  it.each([
    ["", "cbf29ce484222325"],
    ["a", "af63dc4c8601ec8c"],
    ["foobar", "85944171f73967e8"],
  ])("%j digests to %s", (text, hex) => {
    expect(contentDigest(text)).toBe(hex);
  });

  it("agrees with a BigInt reference over every UTF-8 length and a lone surrogate", () => {
    const reference = (text: string) => {
      let h = 0xcbf29ce484222325n;
      for (const b of new TextEncoder().encode(text)) h = ((h ^ BigInt(b)) * 0x100000001b3n) & 0xffffffffffffffffn;
      return h.toString(16).padStart(16, "0");
    };
    for (const text of ["Ébauche à passer", "日本語のテキスト", "😀 emoji 𝄞", "lone \ud800 surrogate", "x".repeat(1000), "\u0000\u007f\u0080\u07ff\u0800\uffff"]) {
      expect(contentDigest(text), text).toBe(reference(text));
    }
    expect(countCodePoints("a😀é")).toBe(3);
  });

  it("digests a long text piece by piece as the whole, a pair across a piece's edge included", () => {
    const reference = (text: string) => {
      let h = 0xcbf29ce484222325n;
      for (const b of new TextEncoder().encode(text)) h = ((h ^ BigInt(b)) * 0x100000001b3n) & 0xffffffffffffffffn;
      return h.toString(16).padStart(16, "0");
    };
    // Pieces are 16,384 code units: a pair, a lone surrogate and a three-byte letter at the edges.
    for (const text of ["a".repeat(16383) + "😀" + "b".repeat(20000), "é".repeat(16383) + "\ud800" + "x".repeat(16384) + "日本", "ü".repeat(50000)]) {
      expect(contentDigest(text)).toBe(reference(text));
    }
  });
});

const item = (uuid: string | null, type: string, title: string, extra: Partial<BinderDocument> = {}): BinderDocument => ({
  uuid,
  item_type: type,
  title,
  content: extra.content === undefined ? `text of ${title}` : extra.content,
  include_in_compile: extra.include_in_compile,
  children: extra.children ?? [],
});

describe("Scrivener binder scope", () => {
  const binder: BinderDocument[] = [
    item("D", "DraftFolder", "Draft", {
      content: null,
      children: [
        item("A", "Text", " One ", { include_in_compile: true }),
        item("B", "Text", "Left out", { include_in_compile: false }),
        item("F", "Folder", "Part", { content: "", children: [item("C", "Text", "Inner")] }),
        item("E", "Text", "", { content: "" }),
      ],
    }),
    item("R", "ResearchFolder", "Research", { content: null, children: [item("N", "Text", "Notes", { include_in_compile: false })] }),
    item("T", "TrashFolder", "Trash", { content: null, children: [item("X", "Text", "Gone")] }),
    item(null, "Text", "No id"),
  ];
  const ids = (scope: Parameters<typeof scrivenerProject>[1]) => {
    const p = scrivenerProject({ title: "  Novel ", documents: binder }, scope);
    return { units: [...p.unitContents.keys()], listed: p.sourceUnits.map((u) => u.id), p };
  };

  it.each([
    ["the default scope", { includeResearch: false, includeNonCompile: false, excludedUnitIds: [] }, ["A", "C", "E"], ["A", "C"]],
    ["with research, counted whatever its compile flag", { includeResearch: true, includeNonCompile: false, excludedUnitIds: [] }, ["A", "C", "E", "N"], ["A", "C", "N"]],
    ["with items left out of the compile", { includeResearch: false, includeNonCompile: true, excludedUnitIds: [] }, ["A", "B", "C", "E"], ["A", "B", "C"]],
    ["an excluded folder keeps its children", { includeResearch: false, includeNonCompile: false, excludedUnitIds: ["F", "A"] }, ["C", "E"], ["C"]],
  ])("%s", (_name, scope, units, listed) => {
    const r = ids(scope);
    expect(r.units).toEqual(units);
    expect(r.listed).toEqual(listed);
  });

  it("joins in-scope content with blank lines, items without an id included, and keeps binder paths and the stated title", () => {
    const { p } = ids({ includeResearch: false, includeNonCompile: false, excludedUnitIds: [] });
    expect(p.content).toBe(["text of  One ", "text of Inner", "text of No id"].join("\n\n"));
    expect(p.sourceUnits.find((u) => u.id === "C")?.binderPath).toEqual(["Draft", "Part"]);
    expect(p.sourceUnits[0].title).toBe("One");
    expect(p.statedTitle).toBe("Novel");
    expect(scrivenerProject({ title: "   ", documents: [] }, { includeResearch: false, includeNonCompile: false, excludedUnitIds: [] }).statedTitle).toBeNull();
  });
});

const para = (type: string, text: string, extra: Partial<FdxParagraph> = {}): FdxParagraph => ({ paragraph_type: { type }, text, scene_number: null, paragraph_id: null, ...extra });

describe("Final Draft scenes", () => {
  it("a script without a heading is one document of every paragraph; unknown paragraphs make no preamble", () => {
    const flat = fdxProject({ title: null, paragraphs: [para("Action", "one"), para("Unknown", "?"), para("Dialogue", "two")] });
    expect([...flat.unitContents]).toEqual([["fdx-document", "one\n?\ntwo"]]);
    expect(flat.sourceUnits).toEqual([]);
    const scripted = fdxProject({ title: "T", paragraphs: [para("Unknown", "note"), para("SceneHeading", "INT. A"), para("Action", "x")] });
    expect([...scripted.unitContents.keys()]).toEqual([`fdx-scene-o-${contentDigest("1|INT. A")}`]);
    const withPreamble = fdxProject({ title: "T", paragraphs: [para("Action", "cold open"), para("SceneHeading", "INT. A"), para("Action", "x")] });
    expect(withPreamble.content).toBe("cold open\nINT. A\nx");
    expect([...withPreamble.unitContents.keys()][0]).toBe("fdx-preamble");
  });

  it("a scene's paragraphs are its own, with their roles, whatever their texts hold, in every piece", () => {
    // Long scenes spread the units over several pieces of the manuscript's text.
    const paragraphs: FdxParagraph[] = [para("Action", "cold open")];
    for (let i = 0; i < 6; i += 1) {
      paragraphs.push(para("SceneHeading", `INT. ROOM ${i}`, { scene_number: String(i + 1) }));
      paragraphs.push(para("Character", "MARA"), para("Unknown", "left out"), para("Dialogue", `line one\nline two ${"é".repeat(i * 4000)}`), para("Action", ""));
    }
    const p = fdxProject({ title: null, paragraphs });
    expect(p.sourceUnits).toHaveLength(6);
    p.sourceUnits.forEach((u, i) => {
      const expected = [
        { role: "SceneHeading", text: `INT. ROOM ${i}` },
        { role: "Character", text: "MARA" },
        { role: "Dialogue", text: `line one\nline two ${"é".repeat(i * 4000)}` },
        { role: "Action", text: "" },
      ];
      expect(u.paragraphs).toEqual(expected);
      expect(u.content).toBe(expected.map((x) => x.text).join("\n"));
      // Asked again, the same paragraphs; spread into a plain object, too.
      expect({ ...u }.paragraphs).toEqual(expected);
    });
  });

  const scene = (heading: string, ordinal: number, sceneNumber: string | null = null, paragraphId: string | null = null) => ({ heading, ordinal, sceneNumber, paragraphId });

  it.each([
    ["a numbered scene keys on its normalised number", [scene("INT. A", 1, " 1a ")], [`fdx-scene-n-${contentDigest("1A")}`]],
    [
      "the same heading unnumbered at 3 and 5 gets two ordinal ids",
      [scene("x", 1), scene("y", 2), scene("int.  hall", 3), scene("z", 4), scene("INT. HALL", 5)],
      [1, 2, 3, 4, 5].map((n, i) => `fdx-scene-o-${contentDigest(`${n}|${["X", "Y", "INT. HALL", "Z", "INT. HALL"][i]}`)}`),
    ],
    ["two scenes sharing a number are both left out", [scene("A", 1, "7"), scene("B", 2, "7")], [null, null]],
    ["a paragraph id wins over a colliding number", [scene("A", 1, "7", "g1"), scene("B", 2, "7")], [`fdx-scene-g-${contentDigest("g1")}`, null]],
    ["a paragraph id shared by two scenes leaves both out", [scene("A", 1, null, "g"), scene("B", 2, null, "g"), scene("C", 3)], [null, null, `fdx-scene-o-${contentDigest("3|C")}`]],
  ])("%s", (_name, scenes, expected) => {
    expect(fdxSceneIds(scenes)).toEqual(expected);
  });

  it("excluded scenes, blank headings and colliding scenes stay out of the unit views", () => {
    const p = fdxProject(
      {
        title: " Script ",
        paragraphs: [
          para("SceneHeading", "INT. A", { scene_number: "1" }),
          para("Action", "a"),
          para("SceneHeading", "  "),
          para("SceneHeading", "INT. B", { scene_number: "2" }),
          para("SceneHeading", "INT. C", { scene_number: "2" }),
        ],
      },
      new Set([`fdx-scene-n-${contentDigest("1")}`]),
    );
    expect([...p.unitContents.keys()]).toEqual([`fdx-scene-o-${contentDigest("2|")}`]);
    expect(p.sourceUnits).toEqual([]);
    expect(p.statedTitle).toBe("Script");
  });

  it("a screenplay's unit texts answer as a map of the same entries would, before and after a lookup by id", () => {
    const entries: [string, string][] = [
      ["fdx-preamble", "cold open"],
      ["fdx-scene-n-1", "INT. A\na"],
      ["fdx-scene-o-2", ""],
    ];
    const texts = new UnitTexts(
      entries.map((e) => e[0]),
      entries.map((e) => e[1]),
    );
    const map = new Map(entries);
    const view = (m: ReadonlyMap<string, string>) => {
      const visited: [string, string][] = [];
      m.forEach((text, id) => visited.push([id, text]));
      return { size: m.size, entries: [...m], keys: [...m.keys()], values: [...m.values()], visited };
    };
    expect(view(texts)).toEqual(view(map));
    for (const id of ["fdx-scene-o-2", "fdx-scene-n-1", "fdx-preamble", "fdx-scene-n-9", ""]) {
      expect([texts.get(id), texts.has(id)], id).toEqual([map.get(id), map.has(id)]);
    }
    expect(view(texts)).toEqual(view(map));
    // A long screenplay's texts are slices of pieces of the whole text: each is still its scene's.
    const long = fdxProject({
      title: null,
      paragraphs: Array.from({ length: 3000 }, (_, i) => [para("SceneHeading", `INT. ROOM ${i}`, { scene_number: String(i) }), para("Action", "x".repeat(i % 7 === 0 ? 20000 : 9))]).flat(),
    });
    expect(long.unitContents.size).toBe(3000);
    expect(long.unitContents.get(`fdx-scene-n-${contentDigest("2999")}`)).toBe(`INT. ROOM 2999\n${"x".repeat(9)}`);
    expect(long.unitContents.get(`fdx-scene-n-${contentDigest("2996")}`)).toBe(`INT. ROOM 2996\n${"x".repeat(20000)}`);
    expect(long.content).toBe([...long.unitContents.values()].join("\n"));
    expect(long.sourceUnits.map((u) => u.content)).toEqual([...long.unitContents.values()]);
  });
});

afterEach(noNative);

describe("adapter commands", () => {
  it("reads through the platform's parse command on every call and passes native failures on unchanged", async () => {
    let reads = 0;
    const calls = recordingNative((cmd) => {
      if (cmd === "parse_fdx_file") {
        reads += 1;
        return { title: null, paragraphs: [para("Action", `read ${reads}`)] };
      }
      throw "not_watched: path is not a watched source";
    });
    const fdx = SourceAdapter.forPath("/s/Play.FDX");
    expect((await fdx.getParsedProject()).content).toBe("read 1");
    expect((await fdx.getParsedProject()).content).toBe("read 2");
    await expect(SourceAdapter.forPath("/s/Novel.scriv").getSourceUnits()).rejects.toBe("not_watched: path is not a watched source");
    expect(calls.map((c) => [c.cmd, c.args.path])).toEqual([
      ["parse_fdx_file", "/s/Play.FDX"],
      ["parse_fdx_file", "/s/Play.FDX"],
      ["parse_scrivener_project", "/s/Novel.scriv"],
    ]);
  });

  it("sends its own copy of the scope with the sync command", async () => {
    const calls = recordingNative(() => ({}));
    const scope = { includeResearch: true, includeNonCompile: false, excludedUnitIds: ["X"] };
    const a = SourceAdapter.forPath("/s/N.scriv", scope);
    scope.excludedUnitIds.push("Y");
    await a.syncChangedUnits("https://api", 4, "proj");
    expect(calls[0]).toEqual({
      cmd: "sync_to_quenbrix",
      args: {
        projectPath: "/s/N.scriv",
        apiUrl: "https://api",
        sourceScope: { includeResearch: true, includeNonCompile: false, excludedUnitIds: ["X"] },
        destinationProjectId: "proj",
        transitionEpoch: 4,
        retryNow: false,
      },
    });
  });

  // A first sync of a long screenplay keeps its answer while thousands of units go up: the maps
  // (an object per paragraph) are the bulk of it, and nothing on this side reads them.
  it("keeps the sync's answer without the units' paragraph maps, every other field as sent", async () => {
    const mapped = {
      external_id: "s1",
      title: "INT. A",
      order_index: 0,
      content_hash: "h1",
      quenbrix_document_id: null,
      quenbrix_version: null,
      operation: "create",
      idempotency_key: "k1",
      code_page_warning: null,
    };
    const plain = { ...mapped, external_id: "s2", idempotency_key: "k2" };
    const sent = {
      source_id: "src",
      accepted_unit_hashes: { s0: "h0" },
      status: { syncing: true, last_synced_at: null, error: null },
      changed_units: [{ ...mapped, paragraph_map: [{ index: 0, start: 0, end: 6 }] }, plain],
      waiting_units: [{ external_id: "s3", retry_at: 5 }],
    };
    recordingNative(() => sent);
    const kept = await SourceAdapter.forPath("/s/Play.fdx").syncChangedUnits("https://api");
    expect(kept).toEqual({ ...sent, changed_units: [mapped, plain] });
    expect(kept.changed_units.some((u) => "paragraph_map" in u)).toBe(false);
    // An answer without maps is kept as it came.
    recordingNative(() => ({ ...sent, changed_units: [plain] }));
    expect((await SourceAdapter.forPath("/s/Play.fdx").syncChangedUnits("https://api")).changed_units[0]).toBe(plain);
  });
});

describe("offline queue storage", () => {
  const entry = (params: Record<string, unknown>) => ({ id: "e1", timestamp: 5, type: "validate" as const, retries: 1, params });

  it("stores a hash and a length in place of the text, and never hands a stored entry back", async () => {
    let stored: string | null = null;
    const calls = recordingNative((cmd, args) => {
      if (cmd === "save_offline_queue") stored = args.queueJson as string;
      if (cmd === "load_offline_queue") return stored;
      return null;
    });
    const storage = new OfflineQueueStorage("/s/N.scriv", 3);
    const secret = "The butler did it in the conservatory 😀";
    await storage.save([
      entry({ content: secret, requestId: "r1", incremental: true, documentName: "Chapter", paragraphMap: { paragraphs: [{ id: "p1", start_offset: 0, end_offset: 9, text: "The butler" }] } }),
    ]);
    expect(stored).not.toContain("butler");
    expect(stored).not.toContain("Chapter");
    expect(JSON.parse(stored!)).toEqual([
      {
        id: "e1",
        timestamp: 5,
        type: "validate",
        retries: 1,
        params: {
          requestId: "r1",
          incremental: true,
          paragraphMap: { paragraphs: [{ id: "p1", start_offset: 0, end_offset: 9 }] },
          contentHash: contentDigest(secret),
          contentChars: countCodePoints(secret),
          contentOmitted: true,
        },
      },
    ]);
    expect(await storage.load()).toEqual([]);
    expect(calls.map((c) => [c.cmd, c.args.key, c.args.transitionEpoch])).toEqual([
      ["save_offline_queue", "/s/N.scriv", 3],
      ["load_offline_queue", "/s/N.scriv", 3],
    ]);
  });

  it.each([
    ["nothing stored", null, []],
    ["text that is not JSON", "{nope", []],
    ["JSON that is not a list", '{"a":1}', []],
    [
      "only complete validation entries",
      JSON.stringify([entry({ content: "kept" }), { ...entry({ content: "x" }), type: "sync" }, entry({ contentOmitted: true, content: "x" }), { ...entry({ content: "x" }), id: 7 }, entry({})]),
      [entry({ content: "kept" })],
    ],
  ])("loads %s", async (_name, text, expected) => {
    recordingNative(() => text);
    expect(await new OfflineQueueStorage().load()).toEqual(expected);
  });
});
