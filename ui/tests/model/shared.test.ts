import { afterEach, describe, expect, it, vi } from "vitest";

import { clearFallbackDocumentId, getOrCreateFallbackDocumentId, newUuid, pathFingerprint, platformOfPath, readFallbackDocumentId } from "../../src/model/ids";
import { documentLink, openExternal, quoteSpan, siteUrl } from "../../src/model/links";
import { fdxSceneIdentityChanges, sceneIdentityNoticeKey } from "../../src/model/sceneIdentity";
import { IdentityChoiceRequiredError, isIdentityChoiceRequired, SyncInFlightError, syncsInFlight, waitForSyncSlot } from "../../src/model/syncGuard";
import { relationLabel, savePickedUpText, skipReasonText } from "../../src/model/labels";
import { recordingNative } from "../native";

describe("ids and fingerprints", () => {
  it("newUuid gives version 4 texts", () => {
    const a = newUuid();
    expect(a).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(newUuid()).not.toBe(a);
  });

  it("newUuid without the platform's UUID sets the version and variant bits itself", () => {
    const real = globalThis.crypto;
    vi.stubGlobal("crypto", { getRandomValues: (b: Uint8Array) => b.fill(0xff) });
    try {
      expect(newUuid()).toBe("ffffffff-ffff-4fff-bfff-ffffffffffff");
    } finally {
      vi.stubGlobal("crypto", real);
    }
  });

  it.each([
    ["", "fnv:811c9dc501000193"],
    ["a", "fnv:e40c292cfbafdb7e"],
    ["C:\\Novel.scriv", "fnv:50df05a3b138711d"],
    ["é😀", "fnv:44cc4da1ade5cdfb"],
  ])("pathFingerprint(%j)", (path, expected) => {
    expect(pathFingerprint(path)).toBe(expected);
  });

  it.each([
    ["/w/Pilot.FDX", "final_draft"],
    ["/w/pilot.fdx", "final_draft"],
    ["/w/Novel.scriv", "scrivener"],
    [null, "scrivener"],
  ])("platformOfPath(%j) is %s", (path, platform) => {
    expect(platformOfPath(path)).toBe(platform);
  });
});

describe("links", () => {
  it.each([
    [["https://app.example", "p 1", "d/2", { start: 3, end: 9 }], "https://app.example/projects/p%201/documents/d%2F2?pos=3-9"],
    [["https://app.example/base/", "p", "d", { start: 4, end: 4 }], "https://app.example/projects/p/documents/d"],
    [["https://app.example", "p", "d", null], "https://app.example/projects/p/documents/d"],
    [["https://app.example", "  ", "d", null], null],
    [["not a url", "p", "d", null], null],
  ] as const)("documentLink%j", (args, expected) => {
    expect(documentLink(...(args as unknown as Parameters<typeof documentLink>))).toBe(expected);
  });

  it.each([
    ["HTTPS://other.example/x", "HTTPS://other.example/x"],
    ["/help/companion#a", "https://quenbrix.com/help/companion#a"],
    ["contact", "https://quenbrix.com/contact"],
  ])("siteUrl(%j)", (input, expected) => {
    expect(siteUrl(input)).toBe(expected);
  });

  it("openExternal sends the site link and swallows a refusal", async () => {
    const calls = recordingNative(() => {
      throw "not allowed";
    });
    openExternal("/contact");
    await Promise.resolve();
    expect(calls).toEqual([{ cmd: "plugin:shell|open", args: { path: "https://quenbrix.com/contact" } }]);
  });
});

describe("small texts and findings helpers", () => {
  it("skipReasonText knows its reasons and nothing else", () => {
    expect(skipReasonText("not_in_compile")).toBe("Include in Compile is off, so it was not sent.");
    expect(skipReasonText("constructor")).toBeUndefined();
    expect(skipReasonText(undefined)).toBeUndefined();
  });

  it("relationLabel reads underscores as blanks and trims", () => {
    expect(relationLabel({ relation_type: " sibling_of ", target_name: " Anna " })).toEqual({ typeLabel: "sibling of", targetName: "Anna" });
  });

  it.each([
    [
      { verified: true, quote: "q", position: 0, end_position: 2 },
      { quote: "q", span: { start: 0, end: 2 } },
    ],
    [{ verified: false, quote: "q", position: 0, end_position: 2 }, null],
    [{ verified: true, quote: "", position: 0, end_position: 2 }, null],
    [{ verified: true, quote: "q", position: 2, end_position: 2 }, null],
    [{ verified: true, quote: "q", position: -1, end_position: 2 }, null],
    [{ verified: true, quote: "q", position: 0, end_position: Infinity }, null],
  ])("quoteSpan(%j)", (evidence, expected) => {
    expect(quoteSpan(evidence)).toEqual(expected);
  });

  it.each([
    [2000, "Your save was picked up. Quenbrix starts checking about 2 seconds after you stop saving."],
    [1000, "Your save was picked up. Quenbrix starts checking about 1 second after you stop saving."],
    [400, "Your save was picked up. Quenbrix starts checking in a moment."],
  ])("savePickedUpText(%d)", (ms, text) => {
    expect(savePickedUpText(ms)).toBe(text);
  });

  it("isIdentityChoiceRequired: the error class or the exact native text", () => {
    expect(isIdentityChoiceRequired(new IdentityChoiceRequiredError())).toBe(true);
    expect(isIdentityChoiceRequired("identity_choice_required")).toBe(true);
    expect(isIdentityChoiceRequired(new Error("identity_choice_required"))).toBe(true);
    expect(isIdentityChoiceRequired("identity_choice_required now")).toBe(false);
  });
});

describe("Final Draft scene identity changes", () => {
  const unit = (external_id: string, operation: string, order_index: number, title = `S${order_index}`) => ({ external_id, operation, order_index, title });

  it("a positional delete next to positional creates: only neighbours within one position", () => {
    const changes = fdxSceneIdentityChanges([
      unit("fdx-scene-o-5", "delete", 5, "INT. KITCHEN"),
      unit("fdx-scene-o-4", "create", 4, "INT. HALL"),
      unit("fdx-scene-o-7", "create", 7, "EXT. YARD"),
    ]);
    expect(changes).toEqual([{ deletedExternalId: "fdx-scene-o-5", deletedHeading: "INT. KITCHEN", deletedOrderIndex: 5, adjacentCreatedHeadings: ["INT. HALL"] }]);
    expect(sceneIdentityNoticeKey("/p.fdx", changes[0])).toBe("/p.fdx::fdx-scene-o-5");
  });

  it("numbered scenes and deletes without neighbours give nothing", () => {
    expect(fdxSceneIdentityChanges([unit("fdx-scene-12", "delete", 5), unit("fdx-scene-o-4", "create", 4)])).toEqual([]);
    expect(fdxSceneIdentityChanges([unit("fdx-scene-o-1", "delete", 1), unit("fdx-scene-o-9", "create", 9)])).toEqual([]);
    expect(fdxSceneIdentityChanges([unit("fdx-scene-o-1", "delete", 1), unit("fdx-scene-2", "create", 2)])).toEqual([]);
  });
});

describe("fallback document ids", () => {
  afterEach(() => localStorage.clear());

  it("the same id twice, a new one after clearing; signed out the key says anon", () => {
    const a = getOrCreateFallbackDocumentId("/n.scriv", "acc", "p");
    expect(getOrCreateFallbackDocumentId("/n.scriv", "acc", "p")).toBe(a);
    clearFallbackDocumentId("/n.scriv", "acc", "p");
    expect(getOrCreateFallbackDocumentId("/n.scriv", "acc", "p")).not.toBe(a);
    const anon = getOrCreateFallbackDocumentId("/n.scriv", null, "p");
    expect(localStorage.getItem(`quenbrix.fallbackDocumentId:anon:p:${pathFingerprint("/n.scriv")}`)).toBe(anon);
  });

  it("needs a project id, and fails when the id cannot be kept", () => {
    expect(() => getOrCreateFallbackDocumentId("/n", "acc", "")).toThrow("fallback document id requires a project id");
    const setItem = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    try {
      expect(() => getOrCreateFallbackDocumentId("/n", "acc", "p")).toThrow("fallback document id could not be persisted");
    } finally {
      setItem.mockRestore();
    }
    expect(readFallbackDocumentId("/n", "acc", "p")).toBeNull();
  });
});

describe("waitForSyncSlot", () => {
  afterEach(() => {
    syncsInFlight.clear();
    vi.useRealTimers();
  });

  it("gives up after 60 s while the same manuscript keeps syncing", async () => {
    vi.useFakeTimers();
    syncsInFlight.add("/a");
    const wait = waitForSyncSlot("/a");
    const outcome = wait.then(
      () => "resolved",
      (e) => e,
    );
    await vi.advanceTimersByTimeAsync(59900);
    syncsInFlight.add("/b");
    await vi.advanceTimersByTimeAsync(200);
    expect(await outcome).toBeInstanceOf(SyncInFlightError);
  });

  it("starts as soon as the sync ends; another manuscript's sync does not delay it", async () => {
    vi.useFakeTimers();
    syncsInFlight.add("/b");
    await expect(waitForSyncSlot("/a")).resolves.toBeUndefined();
    syncsInFlight.add("/a");
    const wait = waitForSyncSlot("/a");
    await vi.advanceTimersByTimeAsync(500);
    syncsInFlight.delete("/a");
    await vi.advanceTimersByTimeAsync(100);
    await expect(wait).resolves.toBeUndefined();
  });
});
