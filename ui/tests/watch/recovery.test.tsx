import { StrictMode, act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { byPath, createAppStore, effectiveSourceSettings, lastChangeOf, sessionFailureCode, sourceIdsOf, type AppStore } from "../../src/store/appStore";
import { STORAGE_KEY } from "../../src/store/persist";
import { recoverSources, type RecoveryRun, type WatchOwners } from "../../src/watch/recovery";
import { newScanMemory, type ScanMemory } from "../../src/watch/scans";
import { useSourceRecovery, type SourceRecoveryState } from "../../src/watch/WatchManagement";
import { mountTestRoot } from "../dom";
import { held, memoryStorage } from "./fixtures";
import { scriptedNative, type ScriptedNative } from "../native";
import { recordTelemetry, type TelemetryRecorder } from "../telemetry";

const A = "/w/a.scriv";
const B = "/w/b.fdx";
const C = "/w/c.scriv";
const E = 7;

const listed = (path: string, id: string, extra: Record<string, unknown> = {}) => ({
  id,
  platform: path.endsWith(".fdx") ? "final_draft" : "scrivener",
  path,
  projectId: null,
  status: "active",
  settings: { frequency: "on_save", paused: false, includeNonCompile: false, includeResearch: false, title: null, excludedUnitIds: [] },
  globallyPaused: false,
  ...extra,
});

const paused = (s: ReturnType<typeof listed>) => ({ ...s, settings: { ...s.settings, paused: true } });

let store: AppStore;
let storage: Storage;
let native: ScriptedNative;
let telemetry: TelemetryRecorder;
let owners: WatchOwners;
let scans: ScanMemory;
let mounted: boolean;
let cleanUps: (() => void)[];

function run(overrides: Partial<RecoveryRun> = {}) {
  return recoverSources({
    store,
    snapshot: storage.getItem(STORAGE_KEY),
    storage,
    mounted: () => mounted,
    onUnmount: (f) => cleanUps.push(f),
    epoch: () => E,
    owners,
    scans,
    ...overrides,
  });
}

function sources(list: unknown) {
  native = scriptedNative({
    import_legacy_sources: () => 0,
    list_watched_sources: () => list,
    start_watching: () => ({ success: true }),
    stop_watching: () => true,
    scan_source_for_changes: () => "unchanged",
  });
}

const order = () => native.calls.map(({ cmd, args }) => `${cmd} ${String(args.path ?? args.projectPath ?? "")}`.trim());

beforeEach(() => {
  vi.useFakeTimers();
  owners = new Map();
  scans = newScanMemory();
  telemetry = recordTelemetry();
  storage = memoryStorage();
  store = createAppStore({ storage: null, writes: false });
  mounted = true;
  cleanUps = [];
});

afterEach(() => {
  vi.useRealTimers();
});

describe("recovery", () => {
  it("starts every unpaused manuscript in list order under the run's epoch, then scans them in the same order", async () => {
    sources([listed(A, "s:a"), paused(listed(B, "s:b")), listed(C, "s:c")]);
    const outcome = await run();
    await vi.runAllTimersAsync();
    expect(outcome).toEqual({ recovered: true, hasIndexedSource: false, error: false });
    expect(order()).toEqual(["list_watched_sources", `start_watching ${A}`, `start_watching ${C}`, `scan_source_for_changes ${A}`, `scan_source_for_changes ${C}`]);
    expect(native.named("start_watching")).toEqual([
      { path: A, ownerEpoch: E },
      { path: C, ownerEpoch: E },
    ]);
    const s = store.getState();
    expect(s.watchedPaths).toEqual([A, B, C]);
    expect(effectiveSourceSettings(s, B)).toMatchObject({ paused: true, projectId: null });
    expect(byPath(s, "sessionFailure")).toEqual({});
    expect(sourceIdsOf(s)).toEqual({ [A]: "s:a", [B]: "s:b", [C]: "s:c" });
    expect(s.fileWatcherActive).toBe(true);
    expect(telemetry.calls.filter((c) => c.kind === "event")).toEqual([{ kind: "event", name: "companion.app_recovered", properties: { source_count: 2 } }]);
  });

  it("keeps the epoch of its start for every watch call, whatever the epoch becomes meanwhile", async () => {
    sources([listed(A, "s:a"), listed(C, "s:c")]);
    let epoch = E;
    native.answers.start_watching = () => {
      epoch += 1;
      return {};
    };
    await run({ epoch: () => epoch });
    expect(native.named("start_watching").map((a) => a.ownerEpoch)).toEqual([E, E]);
  });

  it("fills the store from the listed settings over the kind's defaults and takes pause-all ids", async () => {
    sources([listed(A, "s:a", { projectId: "p1", settings: { frequency: "idle" }, globallyPaused: true }), listed(B, "s:b", { settings: {} })]);
    await run();
    const s = store.getState();
    expect(effectiveSourceSettings(s, A)).toMatchObject({ frequency: "idle", projectId: "p1", paused: false });
    // A screenplay listed without a frequency keeps the screenplay default.
    expect(effectiveSourceSettings(s, B).frequency).toBe("manual");
    expect(s.globallyPausedSourceIds).toEqual(["s:a"]);
  });

  it("takes the project, the indexed marks and the focus from the snapshot", async () => {
    storage.setItem(STORAGE_KEY, JSON.stringify({ state: { activeProjectId: "p9", indexedPaths: [A], indexedSourceIds: ["s:c"], focusedSourceId: "s:c" }, version: 0 }));
    sources([listed(A, "s:a"), listed(B, "s:b"), listed(C, "s:c")]);
    const outcome = await run();
    const s = store.getState();
    expect(s.activeProjectId).toBe("p9");
    expect(s.indexedPaths).toEqual([A, C]);
    expect(s.focusedPath).toBe(C);
    expect(outcome?.hasIndexedSource).toBe(true);
    // The older marks leave the persisted text.
    expect(JSON.parse(storage.getItem(STORAGE_KEY) ?? "{}").state).toEqual({ activeProjectId: "p9", indexedSourceIds: ["s:c"], focusedSourceId: "s:c" });
  });

  it.each([
    ["a folder moved away", { status: "active" }, "Path does not exist: /w/a.scriv (The system cannot find the path specified.)", "moved_project"],
    ["a manuscript marked for relinking", { status: "needs_relink" }, "watch failed", "moved_project"],
    ["a missing file", { status: "active" }, "No such file or directory", "moved_project"],
    ["a refused folder", { status: "active" }, "Permission denied (os error 13)", "permission_denied"],
    ["anything else", { status: "active" }, "disk on fire", "app_error"],
  ])("session failure of %s", async (_name, source, error, code) => {
    expect(sessionFailureCode(source, error)).toBe(code);
    sources([listed(A, "s:a", source), listed(C, "s:c")]);
    native.answers.start_watching = (args) => {
      if (args.path === A) throw error;
      return {};
    };
    store.getState().setSessionFailureFor(C, "app_error");
    const outcome = await run();
    expect(byPath(store.getState(), "sessionFailure")).toEqual({ [A]: code });
    expect(outcome?.recovered).toBe(true);
  });

  it("a start answering after 12 s counts as failed and its late watch is stopped again", async () => {
    sources([listed(A, "s:a"), listed(C, "s:c")]);
    const slow = held();
    native.answers.start_watching = (args) => (args.path === A ? slow.promise : {});
    const outcome = run();
    await vi.advanceTimersByTimeAsync(10_000);
    await expect(outcome).resolves.toEqual({ recovered: true, hasIndexedSource: false, error: false });
    expect(byPath(store.getState(), "sessionFailure")).toEqual({ [A]: "app_error" });
    expect(native.named("stop_watching")).toEqual([]);
    await vi.advanceTimersByTimeAsync(2_000);
    slow.resolve({});
    await vi.advanceTimersByTimeAsync(0);
    expect(native.named("stop_watching")).toEqual([{ path: A, ownerEpoch: E }]);
  });

  it("a run overtaken by an account change stops the watch it still got and sets no result", async () => {
    sources([listed(A, "s:a"), listed(C, "s:c")]);
    const gate = held();
    native.answers.start_watching = () => gate.promise;
    const outcome = run();
    await vi.advanceTimersByTimeAsync(0);
    store.getState().bumpAuthGeneration();
    gate.resolve({});
    await expect(outcome).resolves.toBeNull();
    expect(native.named("start_watching")).toEqual([{ path: A, ownerEpoch: E }]);
    expect(native.named("stop_watching")).toEqual([{ path: A, ownerEpoch: E }]);
  });

  it("an ended run's late stop leaves the watch a newer run started", async () => {
    sources([listed(A, "s:a")]);
    const first = held();
    native.answers.start_watching = () => first.promise;
    let firstMounted = true;
    const ended = run({ mounted: () => firstMounted });
    await vi.advanceTimersByTimeAsync(0);
    firstMounted = false;
    native.answers.start_watching = () => ({});
    await expect(run()).resolves.toMatchObject({ recovered: true });
    first.resolve({});
    await expect(ended).resolves.toBeNull();
    expect(native.named("start_watching")).toHaveLength(2);
    expect(native.named("stop_watching")).toEqual([]);
  });

  it.each([
    ["an answer that is not a list", () => ({ sources: [] })],
    ["a refusal", () => Promise.reject("local metadata store is unavailable")],
  ])("%s is an error and starts nothing", async (_name, answer) => {
    sources([]);
    native.answers.list_watched_sources = answer;
    await expect(run()).resolves.toEqual({ recovered: false, hasIndexedSource: false, error: true });
    expect(native.named("start_watching")).toEqual([]);
  });

  it("an empty list ends the run with nothing recovered", async () => {
    sources([]);
    await expect(run()).resolves.toEqual({ recovered: false, hasIndexedSource: false, error: false, forgotten: false });
    expect(store.getState().fileWatcherActive).toBe(false);
  });

  it("an empty list although the snapshot lists indexed manuscripts says the record was lost", async () => {
    sources([]);
    const snapshot = JSON.stringify({ state: { indexedSourceIds: ["s:a"] }, version: 0 });
    await expect(run({ snapshot })).resolves.toMatchObject({ recovered: false, forgotten: true });
  });
});

describe("the legacy hand-over", () => {
  const legacy = { watchedPaths: [A], sourceSettings: { [A]: { frequency: "idle" } }, focusedPath: A, indexedPaths: [A], releaseChannel: "beta" };

  it("hands the older list over once and strips it from the persisted text", async () => {
    storage.setItem(STORAGE_KEY, JSON.stringify({ state: legacy, version: 0 }));
    sources([listed(A, "s:a")]);
    await run();
    expect(native.named("import_legacy_sources")).toEqual([{ entries: [{ path: A, projectId: null, settings: expect.objectContaining({ frequency: "idle", paused: false }) }] }]);
    expect(JSON.parse(storage.getItem(STORAGE_KEY) ?? "{}").state).toEqual({ releaseChannel: "beta" });
    // The focus and the indexed mark still came from the snapshot.
    expect(store.getState().focusedPath).toBe(A);
    expect(store.getState().indexedPaths).toEqual([A]);
  });

  it("finds the older marks of a path written with doubled or trailing separators under the stored spelling", async () => {
    storage.setItem(STORAGE_KEY, JSON.stringify({ state: { ...legacy, watchedPaths: [`${A}/`], focusedPath: `${A}/`, indexedPaths: [A.replace("/", "//")] }, version: 0 }));
    sources([listed(A, "s:a")]);
    await run();
    expect(store.getState().focusedPath).toBe(A);
    expect(store.getState().indexedPaths).toEqual([A]);
  });

  it("a failed hand-over keeps the older list in the persisted text after every later store write", async () => {
    storage.setItem(STORAGE_KEY, JSON.stringify({ state: legacy, version: 0 }));
    // A store that writes the same storage, as the page's does.
    store = createAppStore({ storage });
    sources([listed(A, "s:a")]);
    native.answers.import_legacy_sources = () => Promise.reject("database is locked");
    await run();
    store.getState().setReleaseChannel("stable");
    await vi.advanceTimersByTimeAsync(0);
    const state = JSON.parse(storage.getItem(STORAGE_KEY) ?? "{}").state;
    expect(state).toMatchObject({ watchedPaths: [A], sourceSettings: { [A]: { frequency: "idle" } }, releaseChannel: "stable" });
    // Once the view ends, writes are the store's own again.
    for (const f of cleanUps) f();
    store.getState().setReleaseChannel("beta");
    await vi.advanceTimersByTimeAsync(0);
    expect(JSON.parse(storage.getItem(STORAGE_KEY) ?? "{}").state.watchedPaths).toBeUndefined();
  });
});

describe("useSourceRecovery", () => {
  const root = mountTestRoot();
  let seen: SourceRecoveryState;
  function Probe({ scopeKey, enabled = true }: { scopeKey: string | null; enabled?: boolean }) {
    seen = useSourceRecovery({ enabled, scopeKey, store, snapshot: null, storage });
    return null;
  }

  it("under the development double mount starts each watch and stops none, and answers for the current key only", async () => {
    sources([listed(A, "s:a")]);
    root.render(
      <StrictMode>
        <Probe scopeKey="user-1" />
      </StrictMode>,
    );
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(seen).toMatchObject({ complete: true, recovered: true, error: false });
    expect(native.named("stop_watching")).toEqual([]);
    expect(native.named("start_watching").length).toBeGreaterThanOrEqual(1);

    native.answers.list_watched_sources = () => ({ not: "a list" });
    root.render(
      <StrictMode>
        <Probe scopeKey="user-2" />
      </StrictMode>,
    );
    expect(seen.complete).toBe(false);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(seen).toMatchObject({ complete: true, error: true });
    native.answers.list_watched_sources = () => [listed(A, "s:a")];
    const lists = native.named("list_watched_sources").length;
    act(() => seen.retry());
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(native.named("list_watched_sources").length).toBeGreaterThan(lists);
    expect(seen).toMatchObject({ complete: true, error: false, recovered: true });

    root.render(
      <StrictMode>
        <Probe scopeKey="user-2" enabled={false} />
      </StrictMode>,
    );
    expect(seen).toMatchObject({ complete: false, recovered: false, error: false });
  });
});

describe("a scan after recovery", () => {
  it("an answer of changed marks the manuscript changed, as a save would", async () => {
    sources([listed(A, "s:a"), listed(C, "s:c")]);
    native.answers.scan_source_for_changes = (args) => (args.projectPath === C ? "changed" : "unchanged");
    await run();
    await vi.runAllTimersAsync();
    expect(lastChangeOf(store.getState(), A)).toBeNull();
    expect(lastChangeOf(store.getState(), C)).not.toBeNull();
  });
});
