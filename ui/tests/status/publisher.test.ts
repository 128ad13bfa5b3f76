import { describe, expect, it } from "vitest";

import { createAppStore, sourceIdsOf, type AppStore } from "../../src/store/appStore";
import { DesktopStatusPublisher, pauseAllToggle } from "../../src/status/publisher";
import { flush } from "../native";

type Call = { cmd: string; args: Record<string, unknown> };

function recorder(answers: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const calls: Call[] = [];
  const invoke = async (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
    const answer = answers[cmd];
    return answer ? answer(args) : null;
  };
  return { calls, invoke, named: (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args) };
}

function linkedStore(paths: string[]): AppStore {
  const store = createAppStore({ storage: null, writes: false });
  const s = store.getState();
  s.setToken("tok");
  for (const p of paths) {
    s.addWatchedPath(p);
    s.setConnectionFor(p, "connected");
  }
  s.setFileWatcherActive(true);
  return store;
}

const complete = (errors: number, warnings: number, ruleType = "timeline") => ({
  status: "complete" as const,
  results: {
    is_valid: errors === 0,
    errors: Array.from({ length: errors }, (_, i) => ({ rule_id: `e${i}`, rule_type: ruleType, message: "m" })),
    warnings: Array.from({ length: warnings }, (_, i) => ({ rule_id: `w${i}`, rule_type: "character_trait", message: "m" })),
    info: [],
    rules_checked: 12,
    rules_unexamined: 0,
  },
});

describe("the status publisher", () => {
  it("sends the tray status on every run and the mini status only when its text changed", async () => {
    const store = linkedStore(["/a.scriv"]);
    const native = recorder();
    let ready = false;
    const stop = new DesktopStatusPublisher(store, { invoke: native.invoke, sessionReady: () => ready }).start();
    store.getState().setActiveTab("search"); // nothing the status carries
    ready = true;
    store.getState().setEntitySearchDraft("Anna");
    store.getState().setSyncStateFor("/a.scriv", { status: "syncing" });
    stop();
    store.getState().setSyncStateFor("/a.scriv", { status: "idle" });
    await flush();
    expect(native.named("update_tray_status")).toEqual([
      { status: "watching", watcherActive: true, sessionReady: false, sourceFocused: true },
      { status: "watching", watcherActive: true, sessionReady: false, sourceFocused: true },
      { status: "watching", watcherActive: true, sessionReady: true, sourceFocused: true },
      { status: "syncing", watcherActive: true, sessionReady: true, sourceFocused: true },
    ]);
    expect(native.named("publish_mini_status")).toEqual([{ status: { state: "watching", openCount: null, kinds: [] } }, { status: { state: "syncing", openCount: null, kinds: [] } }]);
  });

  it("publishes the global status without manuscripts and the confirmed counts with them", async () => {
    const store = createAppStore({ storage: null, writes: false });
    const native = recorder();
    const publisher = new DesktopStatusPublisher(store, { invoke: native.invoke });
    publisher.publish();
    store.getState().addWatchedPath("/a.scriv");
    store.getState().setConnectionFor("/a.scriv", "connected");
    store.getState().setFileWatcherActive(true);
    store.getState().setValidationStateFor("/a.scriv", complete(2, 1));
    publisher.publish();
    await flush();
    expect(native.named("update_tray_status").map((a) => [a.status, a.sourceFocused])).toEqual([
      ["signed_out", false],
      ["watching", true],
    ]);
    expect(native.named("publish_mini_status").at(-1)).toEqual({ status: { state: "watching", openCount: 3, kinds: ["Timeline", "Character trait"] } });
  });

  it("ignores failed calls and does not send an unchanged mini status again after one failed", async () => {
    const store = linkedStore(["/a.scriv"]);
    let fail = true;
    const native = recorder({
      publish_mini_status: () => {
        if (fail) throw "mini window is gone";
        return null;
      },
      update_tray_status: () => {
        throw "no tray";
      },
    });
    const publisher = new DesktopStatusPublisher(store, { invoke: native.invoke });
    publisher.publish();
    await flush();
    fail = false;
    publisher.publish();
    await flush();
    expect(native.named("update_tray_status")).toHaveLength(2);
    expect(native.named("publish_mini_status")).toHaveLength(1);
  });

  it("keeps its work linear through a 100-unit sync and a check", async () => {
    const store = linkedStore(["/a.scriv", "/b.fdx"]);
    const native = recorder();
    let changes = 0;
    store.subscribe(() => {
      changes += 1;
    });
    const stop = new DesktopStatusPublisher(store, { invoke: native.invoke }).start();
    const s = () => store.getState();
    // The store changes a sync and a check make: status, per-unit mappings before and after each
    // upload, the end of the sync, then the check's start and its results.
    s().setSyncStateFor("/a.scriv", { status: "syncing" });
    const pending: string[] = [];
    for (let i = 0; i < 100; i += 1) {
      pending.push(`doc-${i}`);
      s().setSyncStateFor("/a.scriv", { pendingDocumentIds: [...pending] });
      s().setSourceIdsByPath({ ...sourceIdsOf(s()), "/a.scriv": "src-a" });
      s().setSyncStateFor("/a.scriv", { pendingDocumentIds: pending.slice(0, -1) });
    }
    s().setSyncStateFor("/a.scriv", { status: "idle", lastSyncedAt: new Date().toISOString(), pendingDocumentIds: [] });
    s().setValidationStateFor("/a.scriv", { status: "validating" });
    s().setValidationStateFor("/a.scriv", complete(1, 0));
    s().setValidationStateFor("/b.fdx", complete(0, 1));
    stop();
    await flush();
    expect(changes).toBeGreaterThan(300);
    expect(native.named("update_tray_status")).toHaveLength(changes + 1);
    const shown = native.named("publish_mini_status").map((a) => JSON.stringify(a.status));
    expect(shown).toEqual([
      JSON.stringify({ state: "watching", openCount: null, kinds: [] }),
      JSON.stringify({ state: "syncing", openCount: null, kinds: [] }),
      JSON.stringify({ state: "watching", openCount: null, kinds: [] }),
      JSON.stringify({ state: "validating", openCount: null, kinds: [] }),
      JSON.stringify({ state: "watching", openCount: null, kinds: [] }),
      JSON.stringify({ state: "watching", openCount: 2, kinds: ["Timeline", "Character trait"] }),
    ]);
    // The native menu is rebuilt only when what it shows changed: as many times as distinct
    // tray reports follow each other.
    const reports = native.named("update_tray_status").map((a) => JSON.stringify(a));
    const rebuilds = reports.filter((r, i) => i === 0 || r !== reports[i - 1]).length;
    expect(rebuilds).toBe(5);
  });
});

describe("the pause-all toggle", () => {
  function setUp() {
    const store = linkedStore(["/a.scriv", "/b.scriv", "/c.fdx"]);
    store.getState().setSourceIdsByPath({ "/a.scriv": "src-a", "/c.fdx": "src-c" });
    // Paused by hand before any pause-all.
    store.getState().updateSourceSettings("/c.fdx", { paused: true });
    return store;
  }

  it("pauses every unpaused manuscript and resumes only those it paused", async () => {
    const store = setUp();
    const native = recorder({ update_source_settings: (a) => `src-${String(a.path).slice(1, 2)}` });
    const toggle = pauseAllToggle(store, { invoke: native.invoke, transitionEpoch: () => 7 });
    await toggle();
    const s = store.getState();
    expect(s.fileWatcherActive).toBe(false);
    expect(s.globallyPausedSourceIds).toEqual(["src-a", "src-b"]);
    expect(s.manuscripts["/b.scriv"]?.sourceId).toBe("src-b");
    expect(native.calls.map((c) => [c.cmd, c.args.path])).toEqual([
      ["update_source_settings", "/a.scriv"],
      ["stop_watching", "/a.scriv"],
      ["update_source_settings", "/b.scriv"],
      ["stop_watching", "/b.scriv"],
    ]);
    expect(native.calls[0].args).toMatchObject({ projectId: null, globallyPaused: true, transitionEpoch: 7, settings: { paused: true, frequency: "on_save" } });
    expect(native.calls[0].args.settings).not.toHaveProperty("projectId");
    expect(native.calls[1].args).toEqual({ path: "/a.scriv", ownerEpoch: 7 });

    native.calls.length = 0;
    await toggle();
    const after = store.getState();
    expect(after.fileWatcherActive).toBe(true);
    expect(after.globallyPausedSourceIds).toEqual([]);
    expect(after.manuscripts["/c.fdx"]?.settings?.paused).toBe(true);
    expect(native.calls.map((c) => [c.cmd, c.args.path, c.args.globallyPaused])).toEqual([
      ["update_source_settings", "/a.scriv", false],
      ["start_watching", "/a.scriv", undefined],
      ["update_source_settings", "/b.scriv", false],
      ["start_watching", "/b.scriv", undefined],
    ]);
  });

  it("undoes a manuscript whose watch call failed and goes on with the others", async () => {
    const store = setUp();
    const native = recorder({
      update_source_settings: () => "",
      stop_watching: (a) => {
        if (a.path === "/a.scriv") throw "not_watched: /a.scriv";
        return true;
      },
      start_watching: () => {
        throw "already watched";
      },
    });
    await pauseAllToggle(store, { invoke: native.invoke, transitionEpoch: () => 1 })();
    const s = store.getState();
    expect(s.manuscripts["/a.scriv"]?.settings?.paused).toBe(false);
    expect(s.manuscripts["/b.scriv"]?.settings?.paused).toBe(true);
    expect(s.globallyPausedSourceIds).toEqual([]);
    expect(s.fileWatcherActive).toBe(true);
    expect(native.calls.map((c) => [c.cmd, c.args.path, c.args.globallyPaused])).toEqual([
      ["update_source_settings", "/a.scriv", true],
      ["stop_watching", "/a.scriv", undefined],
      ["update_source_settings", "/a.scriv", false],
      ["start_watching", "/a.scriv", undefined],
      ["update_source_settings", "/b.scriv", true],
      ["stop_watching", "/b.scriv", undefined],
    ]);
  });

  it("only puts the store back when the settings were never accepted", async () => {
    const store = setUp();
    const native = recorder({
      update_source_settings: () => {
        throw "stale account transition";
      },
    });
    await pauseAllToggle(store, { invoke: native.invoke, transitionEpoch: () => 1 })();
    expect(native.calls.map((c) => c.cmd)).toEqual(["update_source_settings", "update_source_settings"]);
    expect(store.getState().manuscripts["/a.scriv"]?.settings?.paused).toBe(false);
    expect(store.getState().fileWatcherActive).toBe(true);
  });

  it("runs two quick clicks one after the other: pause, then resume", async () => {
    const store = setUp();
    let release: () => void = () => {};
    const native = recorder({
      update_source_settings: (a) => `src-${String(a.path).slice(1, 2)}`,
      stop_watching: () => new Promise((resolve) => (release = () => resolve(true))),
    });
    const toggle = pauseAllToggle(store, { invoke: native.invoke, transitionEpoch: () => 1 });
    const first = toggle();
    const second = toggle();
    for (let i = 0; i < 20; i += 1) {
      await flush();
      release();
    }
    await Promise.all([first, second]);
    expect(native.calls.map((c) => [c.cmd, c.args.path])).toEqual([
      ["update_source_settings", "/a.scriv"],
      ["stop_watching", "/a.scriv"],
      ["update_source_settings", "/b.scriv"],
      ["stop_watching", "/b.scriv"],
      ["update_source_settings", "/a.scriv"],
      ["start_watching", "/a.scriv"],
      ["update_source_settings", "/b.scriv"],
      ["start_watching", "/b.scriv"],
    ]);
    expect(store.getState().fileWatcherActive).toBe(true);
    expect(store.getState().globallyPausedSourceIds).toEqual([]);
  });
});
