import { afterEach, describe, expect, it } from "vitest";

import { startAnalytics } from "../../src/analytics/capture";
import { activeTabWord, observeLongTasks, stateChangeEvents } from "../../src/analytics/events";
import { startValues, type StoreFields } from "../../src/store/fields";
import { flush } from "../native";

const base = (over: Partial<StoreFields> = {}): StoreFields => ({ ...startValues(), ...over });
const names = (prev: Partial<StoreFields>, next: Partial<StoreFields>) => stateChangeEvents(base(prev), base(next));

describe("stateChangeEvents", () => {
  it.each<[string, Partial<StoreFields>, Partial<StoreFields>, { event: string; properties: Record<string, unknown> }[]]>([
    ["sign-in", { connectionStatus: "connecting" }, { connectionStatus: "connected" }, [{ event: "companion.signed_in", properties: {} }]],
    ["going offline", { connectionStatus: "connected" }, { connectionStatus: "error" }, [{ event: "companion.transport_offline", properties: { reason: "error" } }]],
    ["connected to connecting is not offline", { connectionStatus: "connected" }, { connectionStatus: "connecting" }, []],
    ["watcher start", { fileWatcherActive: false }, { fileWatcherActive: true }, [{ event: "companion.watcher_started", properties: {} }]],
    ["sync start", { syncStatus: "idle" }, { syncStatus: "syncing" }, [{ event: "companion.sync_started", properties: {} }]],
    ["sync done", { syncStatus: "syncing" }, { syncStatus: "idle" }, [{ event: "companion.sync_completed", properties: {} }]],
    ["sync failure", { syncStatus: "syncing" }, { syncStatus: "error" }, [{ event: "companion.sync_failed", properties: {} }]],
    ["check failure", { validationStatus: "validating" }, { validationStatus: "error" }, [{ event: "companion.validation_failed", properties: {} }]],
    ["no change", {}, {}, []],
  ])("%s", (_name, prev, next, events) => expect(names(prev, next)).toEqual(events));

  it("yields one event per new path, in the new list's order, with the platform word", () => {
    const events = names(
      { watchedPaths: ["/w/A.scriv"] },
      { watchedPaths: ["/w/B.FDX", "/w/A.scriv", "/w/C.scriv"], indexedPaths: ["/w/C.scriv"], manuscripts: { "/w/B.FDX": { cloudSyncWarning: "dropbox" } } },
    );
    expect(events).toEqual([
      { event: "companion.source_linked", properties: { path: "/w/B.FDX", platform: "final_draft" } },
      { event: "companion.source_linked", properties: { path: "/w/C.scriv", platform: "scrivener" } },
      { event: "companion.initial_index_completed", properties: { path: "/w/C.scriv", platform: "scrivener" } },
      { event: "companion.cloud_warning_shown", properties: { path: "/w/B.FDX", platform: "final_draft" } },
    ]);
  });

  it("names the focused manuscript of a change, or the first watched one, with its cadence", () => {
    const watched = { watchedPaths: ["/w/A.scriv", "/w/B.fdx"] };
    expect(names(watched, { ...watched, focusedPath: "/w/B.fdx", lastChangeDetectedAt: "t1" })).toEqual([
      { event: "companion.change_detected", properties: { path: "/w/B.fdx", platform: "final_draft", cadence: "manual" } },
    ]);
    expect(names(watched, { ...watched, focusedPath: "/gone.fdx", lastChangeDetectedAt: "t1", manuscripts: { "/w/A.scriv": { settings: { frequency: "idle" } } } })).toEqual([
      { event: "companion.change_detected", properties: { path: "/w/A.scriv", platform: "scrivener", cadence: "idle" } },
    ]);
    expect(names({}, { lastChangeDetectedAt: "t1" })).toEqual([{ event: "companion.change_detected", properties: {} }]);
    expect(names({ lastChangeDetectedAt: "t1" }, { lastChangeDetectedAt: "t1" })).toEqual([]);
  });

  it("reports a check start per path once, and a completed check with its counts", () => {
    const validating = { manuscripts: { "/w/A.scriv": { validation: { status: "validating" as const, initiatedAuto: true } }, "/w/B.fdx": { validation: { status: "validating" as const } } } };
    expect(names({ manuscripts: { "/w/B.fdx": { validation: { status: "validating" } } } }, validating)).toEqual([
      { event: "companion.validation_started", properties: { path: "/w/A.scriv", platform: "scrivener", cadence: "on_save", auto: true } },
    ]);
    const results = { errors: [{}, {}], warnings: [], info: [{}] };
    expect(names({ validationStatus: "validating" }, { validationStatus: "complete", validationResults: results })).toEqual([
      { event: "companion.validation_completed", properties: { findings_total: 3, severity_counts: { error: 2, warning: 0, info: 1 } } },
    ]);
    expect(names({}, { validationStatus: "complete" })[0].properties).toEqual({ findings_total: 0, severity_counts: { error: 0, warning: 0, info: 0 } });
  });
});

describe("observeLongTasks", () => {
  let stopAnalytics = () => {};
  afterEach(() => stopAnalytics());

  function fakeObserver(supported = ["longtask"]) {
    let deliver!: (durations: number[]) => void;
    let disconnected = false;
    class Observer {
      static supportedEntryTypes = supported;
      constructor(cb: (list: { getEntries(): { duration: number }[] }) => void) {
        deliver = (durations) => cb({ getEntries: () => durations.map((duration) => ({ duration })) });
      }
      observe() {}
      disconnect() {
        disconnected = true;
      }
    }
    return { Observer, deliver: (d: number[]) => deliver(d), disconnected: () => disconnected };
  }

  it("sends at most one event a minute, counting the long tasks since the last one", async () => {
    const sent: Record<string, unknown>[] = [];
    stopAnalytics = startAnalytics({
      captureBase: "https://c.test",
      storage: null,
      appVersion: () => new Promise(() => {}),
      fetch: async (_u, init) => void sent.push(JSON.parse(String(init.body))),
    });
    let clock = 1000;
    const o = fakeObserver();
    const stop = observeLongTasks(() => clock, o.Observer);
    o.deliver(Array(20).fill(300));
    o.deliver([150]);
    clock += 59_999;
    o.deliver([250]);
    clock += 1;
    o.deliver([412.6]);
    await flush();
    expect(sent.map((b) => b.properties)).toEqual([
      expect.objectContaining({ duration_ms: 300, tab: "other", signal_count: 1 }),
      expect.objectContaining({ duration_ms: 413, tab: "other", signal_count: 21 }),
    ]);
    stop();
    expect(o.disconnected()).toBe(true);
  });

  it("does nothing where the engine has no long-task entries (WebKitGTK)", () => {
    const o = fakeObserver(["mark", "measure"]);
    expect(() => observeLongTasks(() => 0, o.Observer)()).not.toThrow();
    expect(() => observeLongTasks(() => 0, undefined)()).not.toThrow();
  });

  it.each([
    ['<div role="tab" id="main-tab-search" aria-selected="true"></div>', "search"],
    ['<div role="tab" id="tab-entities" aria-selected="false"></div><div role="tab" id="tab-timeline" aria-selected="true"></div>', "timeline"],
    ['<div role="tab" id="tab-timeline" aria-selected="false"></div>', "other"],
    ['<div role="tab" id="tab-settings" aria-selected="true"></div>', "other"],
    ['<div id="tab-search" aria-selected="true"></div>', "other"],
    ["", "other"],
  ])("active tab of %s is %s", (html, word) => {
    const doc = document.implementation.createHTMLDocument("t");
    doc.body.innerHTML = html;
    expect(activeTabWord(doc)).toBe(word);
  });
});
