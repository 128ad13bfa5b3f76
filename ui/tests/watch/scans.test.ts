import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { createAppStore, lastChangeOf, type AppStore } from "../../src/store/appStore";
import { newScanMemory, scanSourcesForChanges, SCAN_LIMIT_MS, type ScanMemory } from "../../src/watch/scans";
import { rescanCandidates, startWakeRescan } from "../../src/watch/wake";
import { held } from "./fixtures";
import { scriptedNative, type ScriptedNative } from "../native";

const A = "/w/a.scriv";
const B = "/w/b.scriv";
const C = "/w/c.fdx";

let store: AppStore;
let native: ScriptedNative;
let memory: ScanMemory;
let answer: Record<string, unknown>;

const scanned = () => native.named("scan_source_for_changes").map((a) => a.projectPath);

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(Date.parse("2026-03-01T10:00:00Z"));
  memory = newScanMemory();
  store = createAppStore({ storage: null, writes: false });
  for (const p of [A, B, C]) store.getState().addWatchedPath(p);
  answer = {};
  native = scriptedNative({ scan_source_for_changes: (args) => answer[args.projectPath as string] ?? "unchanged" });
});

afterEach(() => {
  vi.useRealTimers();
});

describe("scanSourcesForChanges", () => {
  it("scans one path after the other and marks the changed ones", async () => {
    const first = held();
    native.answers.scan_source_for_changes = (args) => (args.projectPath === A ? first.promise : "changed");
    const done = scanSourcesForChanges([A, B], { store, memory });
    await vi.advanceTimersByTimeAsync(0);
    expect(scanned()).toEqual([A]);
    first.resolve("unchanged");
    await done;
    expect(scanned()).toEqual([A, B]);
    expect(lastChangeOf(store.getState(), A)).toBeNull();
    expect(lastChangeOf(store.getState(), B)).toBe("2026-03-01T10:00:00.000Z");
  });

  it("a request for a path being scanned joins it; within the cooldown an answered path is skipped", async () => {
    const gate = held();
    native.answers.scan_source_for_changes = () => gate.promise;
    const one = scanSourcesForChanges([A], { store, memory });
    await vi.advanceTimersByTimeAsync(0);
    await scanSourcesForChanges([A], { store, memory });
    gate.resolve("changed");
    await one;
    expect(scanned()).toEqual([A]);
    native.answers.scan_source_for_changes = () => "changed";
    await vi.advanceTimersByTimeAsync(29_000);
    await scanSourcesForChanges([A], { store, memory, cooldownMs: 30_000 });
    expect(scanned()).toEqual([A]);
    await vi.advanceTimersByTimeAsync(1_000);
    await scanSourcesForChanges([A], { store, memory, cooldownMs: 30_000 });
    expect(scanned()).toEqual([A, A]);
  });

  it("a scan that never answers is given up after its limit and the next path goes on", async () => {
    native.answers.scan_source_for_changes = (args) => (args.projectPath === A ? new Promise(() => {}) : "changed");
    const done = scanSourcesForChanges([A, B], { store, memory });
    await vi.advanceTimersByTimeAsync(SCAN_LIMIT_MS - 1);
    expect(scanned()).toEqual([A]);
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(scanned()).toEqual([A, B]);
    // A timed-out scan is not an answer: no cooldown holds it back.
    native.answers.scan_source_for_changes = () => "unchanged";
    await scanSourcesForChanges([A], { store, memory, cooldownMs: 30_000 });
    expect(scanned()).toEqual([A, B, A]);
  });

  it("an answer after the caller stopped wanting it marks nothing, and the rest is not scanned", async () => {
    let live = true;
    const gate = held();
    native.answers.scan_source_for_changes = () => gate.promise;
    const done = scanSourcesForChanges([A, B], { store, memory, live: () => live });
    await vi.advanceTimersByTimeAsync(0);
    live = false;
    gate.resolve("changed");
    await done;
    expect(scanned()).toEqual([A]);
    expect(lastChangeOf(store.getState(), A)).toBeNull();
  });
});

describe("WakeRescan", () => {
  it("leaves paused and failed manuscripts out", () => {
    store.getState().updateSourceSettings(B, { paused: true });
    store.getState().setSessionFailureFor(C, "moved_project");
    expect(rescanCandidates(store.getState())).toEqual([A]);
  });

  it("after ten minutes of sleep scans every candidate once within a tick, and nothing on ordinary ticks", async () => {
    store.getState().setSessionFailureFor(C, "moved_project");
    const stop = startWakeRescan(store, memory);
    await vi.advanceTimersByTimeAsync(15_000 * 4);
    expect(scanned()).toEqual([]);
    // The machine sleeps: the clock jumps, no timer ran meanwhile.
    vi.setSystemTime(Date.now() + 600_000);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(scanned()).toEqual([A, B]);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(scanned()).toEqual([A, B]);
    stop();
    vi.setSystemTime(Date.now() + 600_000);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(scanned()).toEqual([A, B]);
  });

  it("rescans once when a lost connection comes back", async () => {
    const stop = startWakeRescan(store, memory);
    const s = () => store.getState();
    s().setConnectionFor(A, "connecting");
    s().setConnectionFor(A, "connected");
    s().setConnectionFor(B, "connected");
    await vi.advanceTimersByTimeAsync(0);
    expect(scanned()).toEqual([]);
    s().setConnectionFor(A, "disconnected");
    s().setConnectionFor(A, "connected");
    await vi.advanceTimersByTimeAsync(0);
    expect(scanned()).toEqual([A, B, C]);
    // A path that left the connections is forgotten: its return is a first connection.
    s().removeWatchedPath(B);
    s().setConnectionFor(B, "disconnected");
    s().setConnectionFor(B, "connected");
    await vi.advanceTimersByTimeAsync(60_000);
    expect(scanned()).toEqual([A, B, C]);
    stop();
  });

  it("a rescan begun under the previous account marks nothing", async () => {
    const gate = held();
    native.answers.scan_source_for_changes = () => gate.promise;
    const stop = startWakeRescan(store, memory);
    vi.setSystemTime(Date.now() + 600_000);
    await vi.advanceTimersByTimeAsync(15_000);
    store.getState().bumpAuthGeneration();
    gate.resolve("changed");
    await vi.advanceTimersByTimeAsync(0);
    expect(lastChangeOf(store.getState(), A)).toBeNull();
    stop();
  });
});
