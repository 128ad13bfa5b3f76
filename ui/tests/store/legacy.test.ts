import { afterEach, describe, expect, it } from "vitest";

import {
  importLegacySources,
  readActiveProjectId,
  readFocusedSourceId,
  readIndexedSourceIds,
  readLegacyFocusedPath,
  readLegacyIndexedPaths,
  readLegacySourceEntries,
  restoreLegacySourceKeys,
  stripLegacyMarks,
  stripLegacySourceKeys,
} from "../../src/store/legacy";
import { STORAGE_KEY } from "../../src/store/persist";
import { recordingNative } from "../native";

const text = (state: unknown, version: unknown = 0) => JSON.stringify({ state, version });

describe("readLegacySourceEntries", () => {
  it("reads each watched path with checked settings and the path's defaults", () => {
    const entries = readLegacySourceEntries(
      text({
        watchedPaths: ["/a.scriv", "", 7, "/b.fdx"],
        sourceSettings: {
          "/a.scriv": { projectId: "p1", frequency: "idle", paused: true, title: "Novel", includeResearch: "yes" },
          "/b.fdx": { projectId: "", frequency: "hourly", title: "x".repeat(201) },
        },
      }),
    );
    expect(entries).toEqual([
      {
        path: "/a.scriv",
        projectId: "p1",
        settings: { frequency: "idle", paused: true, includeNonCompile: false, includeResearch: false, title: "Novel", excludedUnitIds: [] },
      },
      {
        path: "/b.fdx",
        projectId: null,
        settings: { frequency: "manual", paused: false, includeNonCompile: false, includeResearch: false, title: null, excludedUnitIds: [] },
      },
    ]);
  });

  it("keeps the first 500 distinct excluded ids, non-empty and at most 256 characters", () => {
    const ids = Array.from({ length: 550 }, (_, i) => `u${i}`);
    const withDuplicates = [...ids.slice(0, 50), ...ids]; // 600 ids, 50 of them repeated
    const [entry] = readLegacySourceEntries(text({ watchedPaths: ["/a.scriv"], sourceSettings: { "/a.scriv": { excludedUnitIds: withDuplicates } } }));
    expect(entry.settings.excludedUnitIds).toEqual(ids.slice(0, 500));
    const [other] = readLegacySourceEntries(text({ watchedPaths: ["/a.scriv"], sourceSettings: { "/a.scriv": { excludedUnitIds: ["", "y".repeat(257), "y".repeat(256), 3] } } }));
    expect(other.settings.excludedUnitIds).toEqual(["y".repeat(256)]);
  });

  it("counts a project id's length in code points", () => {
    const emoji = "😀".repeat(200); // 400 UTF-16 units, 200 code points
    const [entry] = readLegacySourceEntries(text({ watchedPaths: ["/a"], sourceSettings: { "/a": { projectId: emoji } } }));
    expect(entry.projectId).toBe(emoji);
    const [longer] = readLegacySourceEntries(text({ watchedPaths: ["/a"], sourceSettings: { "/a": { projectId: `${emoji}x` } } }));
    expect(longer.projectId).toBeNull();
  });

  it.each([null, "", "nope", text({ watchedPaths: "x" }), JSON.stringify([1]), text(null)])("answers nothing for %j", (t) => {
    expect(readLegacySourceEntries(t)).toEqual([]);
  });
});

describe("strip and restore", () => {
  const old = text({ activeProjectId: "p", watchedPaths: ["/a"], indexedPaths: ["/a"], focusedPath: "/a", sourceSettings: { "/a": {} } });

  it("stripLegacySourceKeys removes the four keys; stripLegacyMarks only the marks", () => {
    expect(JSON.parse(stripLegacySourceKeys(old) as string)).toEqual({ state: { activeProjectId: "p" }, version: 0 });
    expect(JSON.parse(stripLegacyMarks(old) as string).state).toEqual({ activeProjectId: "p", watchedPaths: ["/a"], sourceSettings: { "/a": {} } });
    expect(stripLegacySourceKeys(text({ activeProjectId: "p" }))).toBeNull();
    expect(stripLegacyMarks("garbage")).toBeNull();
  });

  it("restoreLegacySourceKeys puts the list and settings back into the current text", () => {
    const current = text({ activeProjectId: "q", releaseChannel: "beta" });
    expect(JSON.parse(restoreLegacySourceKeys(old, current) as string)).toEqual({
      state: { activeProjectId: "q", releaseChannel: "beta", watchedPaths: ["/a"], sourceSettings: { "/a": {} } },
      version: 0,
    });
    expect(JSON.parse(restoreLegacySourceKeys(text({ watchedPaths: ["/a"] }, 0), null) as string)).toEqual({
      state: { watchedPaths: ["/a"] },
      version: 0,
    });
    expect(restoreLegacySourceKeys(text({ activeProjectId: "p" }), current)).toBe(current);
  });

  it("readers take the marks and the ids, keeping only non-empty texts", () => {
    const t = text({ indexedPaths: ["/a", "", 3], focusedPath: "", indexedSourceIds: ["s", ""], focusedSourceId: "s", activeProjectId: "" });
    expect([readLegacyIndexedPaths(t), readLegacyFocusedPath(t), readIndexedSourceIds(t), readFocusedSourceId(t), readActiveProjectId(t)]).toEqual([["/a"], null, ["s"], "s", null]);
    expect(readLegacyIndexedPaths("{")).toEqual([]);
  });
});

describe("importLegacySources", () => {
  afterEach(() => localStorage.clear());

  it("sends the entries, then writes the stripped text", async () => {
    const calls = recordingNative(() => undefined);
    const snapshot = text({ activeProjectId: "p", watchedPaths: ["/a.scriv"] });
    await importLegacySources(snapshot, localStorage);
    expect(calls.map((c) => c.cmd)).toEqual(["import_legacy_sources"]);
    expect((calls[0].args.entries as unknown[]).length).toBe(1);
    expect(JSON.parse(localStorage.getItem(STORAGE_KEY) as string).state).toEqual({ activeProjectId: "p" });
  });

  it("a rejected import reaches the caller and leaves the text alone; no entries, no call", async () => {
    const calls = recordingNative(() => {
      throw "db lock poisoned";
    });
    localStorage.setItem(STORAGE_KEY, "kept");
    await expect(importLegacySources(text({ watchedPaths: ["/a"] }), localStorage)).rejects.toBe("db lock poisoned");
    expect(localStorage.getItem(STORAGE_KEY)).toBe("kept");
    await importLegacySources(text({ watchedPaths: [] }), localStorage);
    expect(calls.map((c) => c.cmd)).toEqual(["import_legacy_sources"]);
  });
});
