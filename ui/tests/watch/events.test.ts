import { beforeEach, describe, expect, it, vi } from "vitest";

import { createAppStore, lastChangeOf, syncStateOf, type AppStore } from "../../src/store/appStore";
import { ChangeMemory, sourceEventHandlers, WatcherNoticeModel } from "../../src/watch/events";
import { newScanMemory } from "../../src/watch/scans";
import { subscribeEvents } from "../../src/watch/subscribe";
import { noticeEntry } from "../../src/notices/catalogue";
import { fakeNative, flush, type NativeCall } from "../native";
import { recordTelemetry, type TelemetryRecorder } from "../telemetry";

const FDX = "/w/script.fdx";
const BUNDLE = "/w/novel.scriv";
const EPOCH = 4;

let store: AppStore;
let calls: NativeCall[];
let telemetry: TelemetryRecorder;
let clock = Date.parse("2026-03-01T10:00:00Z");

function setUp() {
  store = createAppStore({ storage: null, writes: false });
  store.getState().addWatchedPath(FDX);
  store.getState().addWatchedPath(BUNDLE);
  calls = fakeNative({ mark_source_needs_relink: true, mark_source_recovered: true });
  telemetry = recordTelemetry();
  const deps = { store, epoch: () => EPOCH, now: () => new Date((clock += 1000)), scans: newScanMemory() };
  const memory = new ChangeMemory(deps);
  const stop = memory.start();
  return { deps, memory, handlers: sourceEventHandlers(deps, memory), stop };
}

const revision = (path: string) => syncStateOf(store.getState(), path).observedSaveRevision;
const events = () => telemetry.calls.filter((c) => c.kind === "event").map((c) => [c.name, c.properties]);

describe("change events", () => {
  let h: ReturnType<typeof setUp>["handlers"];
  beforeEach(() => {
    h = setUp().handlers;
  });

  it("records a change per new hash of a watched path; a repeat, another epoch or an unwatched path is dropped", () => {
    const fdx = (hash: string, extra: Record<string, unknown> = {}) => h["fdx:changes-detected"]({ file_path: FDX, content_hash: hash, transition_epoch: EPOCH, ...extra });
    fdx("aa");
    fdx("aa");
    expect(revision(FDX)).toBe(1);
    fdx("bb");
    expect(revision(FDX)).toBe(2);
    expect(lastChangeOf(store.getState(), FDX)).toMatch(/^2026-03-01T10:00:0\dZ$|^2026-03-01T10:00:\d\d\.\d+Z$/);
    // An empty hash is always news and is not remembered.
    fdx("");
    fdx("");
    expect(revision(FDX)).toBe(4);
    fdx("cc", { transition_epoch: 3 });
    fdx("cc", { file_path: "/w/gone.fdx" });
    // A Final Draft event naming a Scrivener bundle is not of the watched kind.
    h["fdx:changes-detected"]({ file_path: BUNDLE, content_hash: "x", transition_epoch: EPOCH });
    expect(revision(FDX)).toBe(4);
    expect(revision(BUNDLE)).toBe(0);
  });

  it("keeps the document and binder memories apart", () => {
    h["scrivener:changes-detected"]({ bundle_path: BUNDLE, changed_uuids: ["U1"], content_hash: "same", transition_epoch: EPOCH });
    h["scrivener:binder-changed"]({ bundle_path: BUNDLE, changes: [{ change: "renamed" }, { change: "moved" }], content_hash: "same", transition_epoch: EPOCH });
    expect(revision(BUNDLE)).toBe(2);
    h["scrivener:binder-changed"]({ bundle_path: BUNDLE, changes: [], content_hash: "same", transition_epoch: EPOCH });
    expect(revision(BUNDLE)).toBe(2);
  });

  it("forgets the hashes at an account change and a path's hash when it stops being watched", () => {
    const fdx = () => h["fdx:changes-detected"]({ file_path: FDX, content_hash: "aa", transition_epoch: EPOCH });
    fdx();
    store.getState().bumpAuthGeneration();
    store.getState().addWatchedPath(FDX);
    fdx();
    expect(revision(FDX)).toBe(2);
    store.getState().removeWatchedPath(FDX);
    store.getState().addWatchedPath(FDX);
    fdx();
    expect(revision(FDX)).toBe(1);
  });

  it("marks a missing and a recovered manuscript natively under the event's epoch, for any path", async () => {
    h["fdx:source-missing"]({ path: "/elsewhere/a.fdx", transition_epoch: EPOCH });
    h["scrivener:source-recovered"]({ path: BUNDLE, transition_epoch: EPOCH });
    h["scrivener:source-missing"]({ path: BUNDLE, transition_epoch: 3 });
    await flush();
    expect(calls.filter((c) => c.cmd !== "scan_source_for_changes")).toEqual([
      { cmd: "mark_source_needs_relink", args: { originalPath: "/elsewhere/a.fdx", transitionEpoch: EPOCH } },
      { cmd: "mark_source_recovered", args: { originalPath: BUNDLE, transitionEpoch: EPOCH } },
    ]);
    // Neither changes the interface store.
    expect(store.getState().watchedPaths).toEqual([FDX, BUNDLE]);
  });

  it("scans a recovered manuscript once it is marked active, and a change found is checked as after a save", async () => {
    const scans: Record<string, string> = { [BUNDLE]: "changed", [FDX]: "unchanged" };
    let marked = false;
    calls = fakeNative({
      mark_source_recovered: async () => {
        await flush();
        marked = true;
        return true;
      },
      scan_source_for_changes: (a: Record<string, unknown>) => {
        expect(marked).toBe(true);
        return scans[String(a.projectPath)];
      },
    });
    h["scrivener:source-recovered"]({ path: BUNDLE, transition_epoch: EPOCH });
    h["fdx:source-recovered"]({ path: FDX, transition_epoch: EPOCH });
    await vi.waitFor(() => expect(calls.filter((c) => c.cmd === "scan_source_for_changes").map((c) => c.args)).toEqual([{ projectPath: BUNDLE }, { projectPath: FDX }]), {
      timeout: 30_000,
      interval: 10,
    });
    // The change is recorded as a save's is: the automatic checks take it from there.
    expect(revision(BUNDLE)).toBe(1);
    expect(lastChangeOf(store.getState(), BUNDLE)).not.toBeNull();
    expect(revision(FDX)).toBe(0);
    expect(lastChangeOf(store.getState(), FDX)).toBeNull();
  });

  it("does not scan a recovered manuscript of another epoch, one not watched, or one paused", async () => {
    calls = fakeNative({ mark_source_recovered: true, scan_source_for_changes: "changed" });
    store.getState().updateSourceSettings(FDX, { paused: true });
    h["scrivener:source-recovered"]({ path: BUNDLE, transition_epoch: 3 });
    h["scrivener:source-recovered"]({ path: "/elsewhere/gone.scriv", transition_epoch: EPOCH });
    h["fdx:source-recovered"]({ path: FDX, transition_epoch: EPOCH });
    await vi.waitFor(() => expect(calls).toHaveLength(2), { timeout: 30_000 });
    // A while for a scan, if one were coming, to be asked for.
    await new Promise((r) => setTimeout(r, 20));
    expect(calls.map((c) => c.cmd)).toEqual(["mark_source_recovered", "mark_source_recovered"]);
    expect(revision(BUNDLE) + revision(FDX)).toBe(0);
  });

  it("a refused native mark reports nothing", async () => {
    fakeNative({ mark_source_needs_relink: () => Promise.reject("db lock poisoned") });
    h["fdx:source-missing"]({ path: FDX, transition_epoch: EPOCH });
    await flush();
    expect(events()).toEqual([]);
  });
});

describe("the watcher notice state", () => {
  let model: WatcherNoticeModel;
  let n: Record<string, (p: Record<string, unknown>) => void>;
  beforeEach(() => {
    const { deps } = setUp();
    model = new WatcherNoticeModel(deps);
    n = model.handlers();
  });

  const error = (code: string, epoch = EPOCH) => n["watcher:error"]({ path: BUNDLE, code, message: "m", transition_epoch: epoch });

  it.each([
    ["cloud_sync_advisory", [["companion.error", { last_error_code: "cloud_sync_advisory" }]]],
    [
      "moved_project",
      [
        ["companion.error", { last_error_code: "moved_project" }],
        ["companion.watcher_path_missing", { last_error_code: "moved_project" }],
      ],
    ],
    [
      "corrupt_fdx",
      [
        ["companion.error", { last_error_code: "corrupt_fdx" }],
        ["companion.parser_fdx_error", { last_error_code: "corrupt_fdx" }],
      ],
    ],
    ["watch_limit", [["companion.error", { last_error_code: "watch_limit" }]]],
  ])("a catalogue code %s becomes the source failure", (code, sent) => {
    error(code);
    expect(model.getState().sourceFailure).toEqual({ code, path: BUNDLE });
    expect(events()).toEqual(sent);
  });

  it("the watch limit is explained by name, so the writer learns why saves go unseen", () => {
    expect(noticeEntry("watch_limit")).toMatchObject({ tone: "warning" });
    expect(noticeEntry("watch_limit")?.detail).toContain("fs.inotify.max_user_watches");
    expect(noticeEntry("watch_limit")?.detail).toContain("not seen until it is raised");
  });

  it("an unknown code or another epoch changes nothing", () => {
    error("cosmic_rays");
    error("moved_project", 3);
    n["fdx:source-missing"]({ path: FDX, transition_epoch: 3 });
    expect(model.getState()).toEqual({ needsRelink: null, sourceFailure: null });
    expect(events()).toEqual([]);
  });

  it("a missing manuscript needs relinking until it comes back; another path's return leaves it", () => {
    n["fdx:source-missing"]({ path: FDX, transition_epoch: EPOCH });
    expect(model.getState().needsRelink).toEqual({ path: FDX });
    expect(events()).toEqual([
      ["companion.relink_required", { path: FDX, last_error_code: "watcher.path_missing" }],
      ["companion.watcher_path_missing", { path: FDX, last_error_code: "moved_project" }],
    ]);
    n["scrivener:source-recovered"]({ path: BUNDLE, transition_epoch: EPOCH });
    expect(model.getState().needsRelink).toEqual({ path: FDX });
    n["fdx:source-recovered"]({ path: FDX, transition_epoch: EPOCH });
    expect(model.getState().needsRelink).toBeNull();
  });

  it.each([
    ["partial_write", "companion.watcher_partial_write"],
    ["duplicate_event", "companion.watcher_duplicate_event"],
    ["source_unit_deleted", "companion.source_unit_deleted"],
    ["overflow", null],
  ])("signal %s", (kind, event) => {
    n["watcher:signal"]({ kind, count: 3, path: FDX, transition_epoch: EPOCH });
    expect(events()).toEqual(event ? [[event, { path: FDX, signal_count: 3 }]] : []);
    expect(model.getState().sourceFailure).toBeNull();
  });

  it("a binder change that removes an item is a failure once per hash; renames and moves are not", () => {
    const binder = (hash: string, changes: string[]) =>
      n["scrivener:binder-changed"]({ bundle_path: BUNDLE, changes: changes.map((change) => ({ change })), content_hash: hash, transition_epoch: EPOCH });
    binder("h1", ["renamed", "moved"]);
    expect(model.getState().sourceFailure).toBeNull();
    binder("h2", ["removed"]);
    expect(model.getState().sourceFailure).toEqual({ code: "item_removed", path: BUNDLE });
    model.dismissSourceFailure();
    binder("h2", ["removed"]);
    expect(model.getState().sourceFailure).toBeNull();
    expect(events()).toEqual([
      ["companion.error", { last_error_code: "item_removed" }],
      ["companion.source_unit_deleted", { last_error_code: "item_removed" }],
    ]);
  });

  describe("a read failure ends once a sync has read the manuscript again", () => {
    const synced = (path: string, at: string, unreadable: { external_id: string; code: string }[] = []) => store.getState().setSyncStateFor(path, { lastSyncedAt: at, unreadable });
    let stop: () => void;
    beforeEach(() => {
      stop = model.followSyncs();
      synced(FDX, "2026-03-01T09:00:00Z");
    });

    it.each([
      ["the script that could not be parsed", "corrupt_fdx", FDX, FDX, [], null],
      ["the project whose binder could not be read", "corrupt_scrivx", BUNDLE, BUNDLE, [], null],
      ["a scene file of the project, read again", "permission_denied", `${BUNDLE}/Files/Data/A/content.rtf`, BUNDLE, [], null],
      ["a scene file of the project still unreadable", "source_unreadable", `${BUNDLE}/Files/Data/A/content.rtf`, BUNDLE, [{ external_id: "A", code: "source_unreadable" }], "source_unreadable"],
      ["another manuscript's sync", "corrupt_fdx", FDX, BUNDLE, [], "corrupt_fdx"],
      ["a failure that is not a read failure", "cloud_conflict", FDX, FDX, [], "cloud_conflict"],
    ])("%s", (_name, code, path, syncedPath, unreadable, left) => {
      n["watcher:error"]({ path, code, message: "m", transition_epoch: EPOCH });
      // The sync that was already done when the failure came does not end it.
      synced(FDX, "2026-03-01T09:00:00Z");
      expect(model.getState().sourceFailure?.code).toBe(code);
      synced(syncedPath, "2026-03-01T10:00:00Z", unreadable);
      expect(model.getState().sourceFailure?.code ?? null).toBe(left);
    });

    it.each([
      ["a read of a later save of the script", "corrupt_fdx", FDX, FDX, 1, null],
      ["a read of the save that failed", "corrupt_fdx", FDX, FDX, 0, "corrupt_fdx"],
      ["a read of another manuscript", "corrupt_fdx", FDX, BUNDLE, 1, "corrupt_fdx"],
      ["a read of the project, for a scene file inside it", "permission_denied", `${BUNDLE}/Files/Data/A/content.rtf`, BUNDLE, 1, "permission_denied"],
      ["a read of the script, for a failure that is not a read failure", "cloud_conflict", FDX, FDX, 1, "cloud_conflict"],
    ])("without a sync, %s", (_name, code, path, readPath, later, left) => {
      for (const p of [FDX, BUNDLE]) store.getState().setLastChangeDetectedAtFor(p, "2026-03-01T09:30:00Z");
      n["watcher:error"]({ path, code, message: "m", transition_epoch: EPOCH });
      model.noteRead(readPath, 1 + later);
      expect(model.getState().sourceFailure?.code ?? null).toBe(left);
    });

    it("stops following the syncs when the view leaves", () => {
      stop();
      n["watcher:error"]({ path: FDX, code: "corrupt_fdx", message: "m", transition_epoch: EPOCH });
      synced(FDX, "2026-03-01T10:00:00Z");
      expect(model.getState().sourceFailure?.code).toBe("corrupt_fdx");
    });
  });

  it.each([
    ["moved_project", null],
    ["drive_disconnected", null],
    ["corrupt_fdx", "corrupt_fdx"],
  ])("a manuscript that comes back ends its %s failure", (code, left) => {
    n["fdx:source-missing"]({ path: FDX, transition_epoch: EPOCH });
    n["watcher:error"]({ path: FDX, code, message: "m", transition_epoch: EPOCH });
    n["scrivener:source-recovered"]({ path: BUNDLE, transition_epoch: EPOCH });
    expect(model.getState().sourceFailure?.code).toBe(code);
    n["fdx:source-recovered"]({ path: FDX, transition_epoch: EPOCH });
    expect(model.getState()).toEqual({ needsRelink: null, sourceFailure: left ? { code: left, path: FDX } : null });
  });

  it("an account change resets the failure, the relink mark and the binder memory", () => {
    n["fdx:source-missing"]({ path: FDX, transition_epoch: EPOCH });
    n["scrivener:binder-changed"]({ bundle_path: BUNDLE, changes: [{ change: "removed" }], content_hash: "h", transition_epoch: EPOCH });
    store.getState().bumpAuthGeneration();
    model.followGeneration(store.getState().authGeneration);
    expect(model.getState()).toEqual({ needsRelink: null, sourceFailure: null });
    n["scrivener:binder-changed"]({ bundle_path: BUNDLE, changes: [{ change: "removed" }], content_hash: "h", transition_epoch: EPOCH });
    expect(model.getState().sourceFailure?.code).toBe("item_removed");
  });
});

describe("subscribeEvents", () => {
  it("releases a subscription confirmed only after the view ended, and delivers nothing after", async () => {
    const released: string[] = [];
    const handlers = new Map<string, (m: { payload: unknown }) => void>();
    let confirm!: () => void;
    const gate = new Promise<void>((resolve) => (confirm = resolve));
    const listen = async <T>(name: string, handler: (m: { payload: T }) => void) => {
      handlers.set(name, handler as (m: { payload: unknown }) => void);
      if (name === "late") await gate;
      return () => void released.push(name);
    };
    const seen: unknown[] = [];
    const stop = subscribeEvents({ early: (p) => seen.push(p), late: (p) => seen.push(p) }, listen as never);
    await flush();
    handlers.get("early")?.({ payload: { a: 1 } });
    handlers.get("early")?.({ payload: null });
    stop();
    expect(released).toEqual(["early"]);
    confirm();
    await flush();
    expect(released).toEqual(["early", "late"]);
    handlers.get("late")?.({ payload: { b: 2 } });
    expect(seen).toEqual([{ a: 1 }]);
    // A view that ends twice (a repeated clean-up) releases nothing twice.
    stop();
    expect(released).toEqual(["early", "late"]);
  });
});
