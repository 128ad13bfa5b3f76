import { afterEach, describe, expect, it, vi } from "vitest";

import { resetTransitionsForTest } from "../../src/store/transitions";
import { closeLinkAttempt, createLinkAttempt, pickManuscript, withdrawSource } from "../../src/linking/attempt";
import { ALREADY_LINKED_TEXT } from "../../src/linking/kinds";
import { createAppStore } from "../../src/store/appStore";
import { fakeNative, flush } from "../native";
import { deferred } from "../deferred";

const NOVEL = "/home/ada/Novel.scriv";
const project = { title: "Novel", documents: [{ uuid: "d", title: "Draft", item_type: "DraftFolder", children: [{ uuid: "s1", title: "One", item_type: "Text" }] }] };

const cmds = (calls: { cmd: string }[]) => calls.map((c) => c.cmd).filter((c) => c !== "record_diagnostic_event");

afterEach(() => {
  resetTransitionsForTest();
  vi.restoreAllMocks();
});

describe("picking a manuscript", () => {
  it("watches it before reading it and hands over the preview", async () => {
    const calls = fakeNative({ "plugin:dialog|open": `${NOVEL}/`, start_watching: true, parse_scrivener_project: { ...project, cloud_sync_warning: "In Dropbox" } });
    const attempt = createLinkAttempt(createAppStore({ storage: null }));
    const outcome = await pickManuscript(attempt, "scrivener");
    expect(cmds(calls)).toEqual(["plugin:dialog|open", "start_watching", "parse_scrivener_project"]);
    expect(calls[0].args).toEqual({ options: { title: "Select a Scrivener manuscript", directory: true, multiple: false } });
    expect(calls[1].args).toEqual({ path: `${NOVEL}/`, ownerEpoch: 0 });
    expect(outcome).toMatchObject({ preview: { kind: "scrivener", path: `${NOVEL}/`, cloudWarning: "In Dropbox", characterCues: null, analysis: { summary: { includedUnits: 1 } } } });
    expect(attempt.startedLease).toEqual({ path: `${NOVEL}/`, ownerEpoch: 0 });
  });

  it("keeps the manuscript under the spelling the watch answers, and knows a linked one through a linked folder", async () => {
    const viaLink = "/home/ada/Books/Novel.scriv";
    const started = { success: true, cloud_sync_warning: null, path: NOVEL };
    const calls = fakeNative({ "plugin:dialog|open": `${viaLink}/`, start_watching: started, parse_scrivener_project: project, remove_source: true });
    const attempt = createLinkAttempt(createAppStore({ storage: null }));
    const outcome = await pickManuscript(attempt, "scrivener");
    expect(calls[1].args).toEqual({ path: `${viaLink}/`, ownerEpoch: 0 });
    expect(calls[2]).toEqual({ cmd: "parse_scrivener_project", args: { path: NOVEL } });
    expect(outcome).toMatchObject({ preview: { path: NOVEL } });
    expect(attempt.startedLease).toEqual({ path: NOVEL, ownerEpoch: 0 });
    await withdrawSource(attempt, NOVEL);
    expect(calls.at(-1)).toEqual({ cmd: "remove_source", args: { path: NOVEL, ownerEpoch: 0 } });

    const store = createAppStore({ storage: null });
    store.getState().addWatchedPath(NOVEL);
    const again = createLinkAttempt(store);
    const before = calls.length;
    expect(await pickManuscript(again, "scrivener")).toEqual({ rejection: ALREADY_LINKED_TEXT });
    closeLinkAttempt(again);
    await flush();
    expect(cmds(calls.slice(before))).toEqual(["plugin:dialog|open", "start_watching"]);
    expect(store.getState().focusedPath).toBe(NOVEL);
  });

  it("asks the Final Draft dialog for .fdx files only", async () => {
    const calls = fakeNative({ "plugin:dialog|open": null });
    expect(await pickManuscript(createLinkAttempt(createAppStore({ storage: null })), "final_draft")).toBeNull();
    expect(calls).toEqual([
      {
        cmd: "plugin:dialog|open",
        args: { options: { title: "Select a Final Draft manuscript", directory: false, multiple: false, filters: [{ name: "Final Draft manuscript", extensions: ["fdx"] }] } },
      },
    ]);
  });

  it("refuses a manuscript that is already linked without touching it, and focuses it", async () => {
    const calls = fakeNative({ "plugin:dialog|open": `${NOVEL}/`, start_watching: true, remove_source: true });
    const store = createAppStore({ storage: null });
    store.getState().addWatchedPath("/home/ada/Other.fdx");
    store.getState().addWatchedPath(NOVEL);
    store.getState().setFocusedPath("/home/ada/Other.fdx");
    const attempt = createLinkAttempt(store);
    expect(await pickManuscript(attempt, "scrivener")).toEqual({ rejection: ALREADY_LINKED_TEXT });
    closeLinkAttempt(attempt);
    await flush();
    expect(cmds(calls)).toEqual(["plugin:dialog|open"]);
    expect(store.getState().focusedPath).toBe(NOVEL);
  });

  it.each([
    [
      "a path inside the project",
      `${NOVEL}/Novel.scrivx`,
      {},
      ["plugin:dialog|open"],
      "Choose the Scrivener manuscript folder itself (the one ending in .scriv), not a file or folder inside it.",
    ],
    [
      "a watch that cannot start",
      NOVEL,
      { start_watching: () => Promise.reject("denied") },
      ["plugin:dialog|open", "start_watching"],
      "Quenbrix couldn't open that Scrivener manuscript. Make sure the .scriv folder is complete and try again.",
    ],
    [
      "a reader failure",
      NOVEL,
      { parse_scrivener_project: () => Promise.reject("bad xml") },
      ["plugin:dialog|open", "start_watching", "parse_scrivener_project", "remove_source"],
      "Quenbrix couldn't open that Scrivener manuscript. Make sure the .scriv folder is complete and try again.",
    ],
    [
      "nothing to read",
      NOVEL,
      { parse_scrivener_project: { title: "X", documents: [{ uuid: "r", item_type: "ResearchFolder", children: [{ uuid: "a", item_type: "Text" }] }] } },
      ["plugin:dialog|open", "start_watching", "parse_scrivener_project", "remove_source"],
      "This manuscript doesn't have any text yet. Add some writing to your Draft folder, then try again.",
    ],
    [
      "a failing dialog",
      NOVEL,
      { "plugin:dialog|open": () => Promise.reject("no portal") },
      ["plugin:dialog|open"],
      "Quenbrix couldn't open that Scrivener manuscript. Make sure the .scriv folder is complete and try again.",
    ],
  ])("rejects %s with the writer's text and withdraws what it opened", async (_name, chosen, answers, sent, text) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const calls = fakeNative({ "plugin:dialog|open": chosen, start_watching: true, parse_scrivener_project: project, remove_source: true, record_diagnostic_event: null, ...answers });
    const attempt = createLinkAttempt(createAppStore({ storage: null }));
    expect(await pickManuscript(attempt, "scrivener")).toEqual({ rejection: text });
    await attempt.removals;
    expect(cmds(calls)).toEqual(sent);
    if (sent.includes("remove_source")) expect(calls.find((c) => c.cmd === "remove_source")?.args).toEqual({ path: NOVEL, ownerEpoch: 0 });
  });

  it("records which subsystem failed", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const diag = async (answers: Record<string, unknown>) => {
      const calls = fakeNative({ "plugin:dialog|open": NOVEL, start_watching: true, parse_scrivener_project: project, remove_source: true, record_diagnostic_event: null, ...answers });
      await pickManuscript(createLinkAttempt(createAppStore({ storage: null })), "scrivener");
      return calls.filter((c) => c.cmd === "record_diagnostic_event").map((c) => c.args);
    };
    expect(await diag({ parse_scrivener_project: () => Promise.reject("x") })).toEqual([{ subsystem: "parser", code: "source_parse_failed" }]);
    expect(await diag({ start_watching: () => Promise.reject("x") })).toEqual([{ subsystem: "watcher", code: "source_link_failed" }]);
    expect(await diag({})).toEqual([]);
  });

  it("removes a watch that finished starting after the flow was closed", async () => {
    const start = deferred();
    const calls = fakeNative({ "plugin:dialog|open": NOVEL, start_watching: () => start.promise, remove_source: true });
    const attempt = createLinkAttempt(createAppStore({ storage: null }));
    const pick = pickManuscript(attempt, "scrivener");
    await flush();
    closeLinkAttempt(attempt);
    start.resolve(true);
    expect(await pick).toBeNull();
    await flush();
    expect(cmds(calls)).toEqual(["plugin:dialog|open", "start_watching", "remove_source"]);
    expect(calls[2].args).toEqual({ path: NOVEL, ownerEpoch: 0 });
    expect(attempt.startedLease).toBeNull();
  });
});

describe("the removal chain", () => {
  it("sends removals one after the other in the order asked, past a failed one", async () => {
    const answers = [deferred(), deferred(), deferred()];
    let n = 0;
    const calls = fakeNative({ remove_source: () => answers[n++].promise });
    const attempt = createLinkAttempt(createAppStore({ storage: null }));
    attempt.startedLease = { path: "/b.fdx", ownerEpoch: 3 };
    void withdrawSource(attempt, "/a.fdx");
    void withdrawSource(attempt, "/b.fdx");
    const last = withdrawSource(attempt, "/c.fdx");
    await flush();
    expect(calls.map((c) => c.args.path)).toEqual(["/a.fdx"]);
    answers[0].reject("gone");
    await flush();
    expect(calls.map((c) => c.args.path)).toEqual(["/a.fdx", "/b.fdx"]);
    answers[1].resolve(true);
    await flush();
    answers[2].resolve(true);
    await last;
    // The flow's own lease is used once and then forgotten.
    expect(calls.map((c) => c.args)).toEqual([
      { path: "/a.fdx", ownerEpoch: 0 },
      { path: "/b.fdx", ownerEpoch: 3 },
      { path: "/c.fdx", ownerEpoch: 0 },
    ]);
    expect(attempt.startedLease).toBeNull();
  });

  it("withdraws the flow's manuscript when it is closed before linking, and keeps a linked one", async () => {
    const calls = fakeNative({ remove_source: true });
    const open = createLinkAttempt(createAppStore({ storage: null }));
    open.startedLease = { path: NOVEL, ownerEpoch: 0 };
    closeLinkAttempt(open);
    await open.removals;
    const done = createLinkAttempt(createAppStore({ storage: null }));
    done.startedLease = { path: "/x.fdx", ownerEpoch: 0 };
    done.linkCompleted = true;
    closeLinkAttempt(done);
    await done.removals;
    expect(calls.map((c) => c.args.path)).toEqual([NOVEL]);
  });
});
