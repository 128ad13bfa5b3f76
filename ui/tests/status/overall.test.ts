import { describe, expect, it } from "vitest";
import { shallow } from "zustand/shallow";

import { createAppStore } from "../../src/store/appStore";
import {
  footerTexts,
  globalOverallStatus,
  OverallStatus,
  relativeTime,
  sourcesTrayStatus,
  statusBanner,
  statusDotClass,
  statusWord,
  trayStatusFor,
  type OverallStatusInputs,
  type OverallStatusValue,
} from "../../src/status/overall";

const calm: OverallStatusInputs = {
  needsRelink: false,
  connectionStatus: "connected",
  syncStatus: "idle",
  validating: false,
  fileWatcherActive: true,
  cloudSyncWarningCount: 0,
};

function storeWith(paths: string[]) {
  const store = createAppStore({ storage: null, writes: false });
  const s = store.getState();
  for (const p of paths) {
    s.addWatchedPath(p);
    s.setConnectionFor(p, "connected");
  }
  s.setToken("tok");
  s.setFileWatcherActive(true);
  return store;
}

describe("the status precedence", () => {
  it("takes the first rule that applies", () => {
    const cases: [Partial<OverallStatusInputs>, OverallStatusValue][] = [
      [{ needsRelink: true, connectionStatus: "error", syncStatus: "error" }, "relink_required"],
      [{ connectionStatus: "error", syncStatus: "syncing" }, "error"],
      [{ syncStatus: "error", connectionStatus: "connecting" }, "error"],
      [{ connectionStatus: "connecting", signedIn: true, hasWatchedPaths: false }, "connecting"],
      [{ signedIn: true, hasWatchedPaths: false, connectionStatus: "disconnected" }, "no_project_linked"],
      [{ signedIn: false, hasWatchedPaths: false, connectionStatus: "disconnected" }, "signed_out"],
      [{ signedIn: false, hasWatchedPaths: true, connectionStatus: "disconnected" }, "offline"],
      // Without both inputs given, a disconnected manuscript is offline, never signed out.
      [{ connectionStatus: "disconnected" }, "offline"],
      [{ hasWatchedPaths: false, connectionStatus: "disconnected" }, "offline"],
      [{ cloudSyncWarningCount: 2, syncStatus: "syncing", validating: true }, "warning"],
      [{ syncStatus: "syncing", validating: true }, "syncing"],
      [{ validating: true, fileWatcherActive: false }, "validating"],
      [{}, "watching"],
      [{ fileWatcherActive: false }, "idle"],
    ];
    for (const [over, expected] of cases) expect([over, OverallStatus({ ...calm, ...over })]).toEqual([over, expected]);
  });

  it("maps each status to its tray key, word and dot colour", () => {
    const rows: [OverallStatusValue, string, string, string][] = [
      ["relink_required", "error", "Error", "destructive"],
      ["error", "error", "Error", "destructive"],
      ["connecting", "connecting", "Connecting", "warning"],
      ["no_project_linked", "no_project", "No manuscript linked", "muted-foreground"],
      ["signed_out", "signed_out", "Signed out", "muted-foreground"],
      ["offline", "offline", "Offline", "muted-foreground"],
      ["warning", "warning", "Connected", "success"],
      ["syncing", "syncing", "Connected", "success"],
      ["validating", "validating", "Connected", "success"],
      ["watching", "watching", "Connected", "success"],
      ["idle", "paused", "Connected", "success"],
    ];
    for (const [status, tray, word, dot] of rows) {
      expect([status, trayStatusFor(status), statusWord(status), statusDotClass(status)]).toEqual([status, tray, word, `bg-${dot}`]);
    }
  });
});

describe("the store-wide status", () => {
  it("tells no manuscript, signed out and offline apart", () => {
    const store = createAppStore({ storage: null, writes: false });
    expect(globalOverallStatus(store.getState())).toBe("signed_out");
    store.getState().setToken("tok");
    store.setState({ connectionStatus: "connected" });
    expect(globalOverallStatus(store.getState())).toBe("no_project_linked");
    store.getState().setToken(null);
    store.setState({ connectionStatus: "disconnected" });
    store.getState().addWatchedPath("/a.fdx");
    expect(globalOverallStatus(store.getState())).toBe("offline");
  });
});

describe("the tray fold over the manuscripts", () => {
  it("shows the most urgent manuscript while the header follows the focused one", () => {
    const store = storeWith(["/a.scriv", "/b.scriv"]);
    store.getState().setSessionFailureFor("/b.scriv", "permission_denied");
    store.setState({ connectionStatus: "connected" });
    expect(sourcesTrayStatus(store.getState())).toBe("error");
    expect(statusWord(globalOverallStatus(store.getState()))).toBe("Connected");
  });

  it("reads each manuscript's own state", () => {
    const cases: [string, (s: ReturnType<typeof storeWith>) => void, string][] = [
      ["all calm", () => {}, "watching"],
      ["moved", (s) => s.getState().setSessionFailureFor("/b.scriv", "moved_project"), "error"],
      ["drive gone", (s) => s.getState().setSessionFailureFor("/a.scriv", "drive_disconnected"), "error"],
      ["validation failed, sync idle", (s) => s.getState().setValidationStateFor("/b.scriv", { status: "error" }), "error"],
      ["one validating", (s) => s.getState().setValidationStateFor("/b.scriv", { status: "validating" }), "validating"],
      [
        "one syncing, one validating",
        (s) => {
          s.getState().setValidationStateFor("/a.scriv", { status: "validating" });
          s.getState().setSyncStateFor("/b.scriv", { status: "syncing" });
        },
        "syncing",
      ],
      ["one not connected", (s) => s.getState().setConnectionFor("/b.scriv", "disconnected"), "offline"],
      ["one connecting", (s) => s.getState().setConnectionFor("/a.scriv", "connecting"), "connecting"],
      ["a cloud-sync warning", (s) => s.getState().setCloudSyncWarning("/a.scriv", "iCloud"), "warning"],
      ["one paused by hand", (s) => s.getState().updateSourceSettings("/a.scriv", { paused: true }), "watching"],
      [
        "every one paused",
        (s) => {
          s.getState().updateSourceSettings("/a.scriv", { paused: true });
          s.getState().updateSourceSettings("/b.scriv", { paused: true });
        },
        "paused",
      ],
      ["watcher off", (s) => s.getState().setFileWatcherActive(false), "paused"],
    ];
    for (const [name, arrange, expected] of cases) {
      const store = storeWith(["/a.scriv", "/b.scriv"]);
      arrange(store);
      expect([name, sourcesTrayStatus(store.getState())]).toEqual([name, expected]);
    }
  });
});

describe("the dashboard banner", () => {
  it("has one row per status and none without manuscripts", () => {
    const cases: [Partial<Parameters<typeof statusBanner>[0]>, [string, string, string, string | null] | null][] = [
      [{ hasWatchedPaths: false, connectionStatus: "error" }, null],
      [{ needsRelink: true }, ["relink_required", "error", "Project not found", "Reconnect in Settings"]],
      [{ syncStatus: "error" }, ["error", "error", "Update did not finish", "Try again"]],
      [{ connectionStatus: "error", connectionErrorReason: "auth_expired" }, ["error", "error", "Connection error", "Sign in"]],
      [{ connectionStatus: "error", syncStatus: "error" }, ["error", "error", "Connection error", null]],
      [{ connectionStatus: "connecting" }, ["connecting", "info", "Connecting\u2026", null]],
      [{ connectionStatus: "disconnected" }, ["offline", "warning", "Offline", "Try again"]],
      [{ cloudSyncWarningCount: 1 }, ["cloud_sync_warning", "warning", "Cloud-sync warning", null]],
      [{ syncStatus: "syncing" }, ["syncing", "info", "Syncing", null]],
      [{ validating: true }, ["validating", "info", "Validating", null]],
      [{}, ["watching", "success", "Watching for saves", null]],
      [{ fileWatcherActive: false }, ["idle", "info", "Not watching", "Resume watching"]],
      [{ signedIn: true, hasWatchedPaths: true, connectionStatus: "disconnected", needsRelink: false }, ["offline", "warning", "Offline", "Try again"]],
    ];
    for (const [over, expected] of cases) {
      const b = statusBanner({ ...calm, hasWatchedPaths: true, ...over });
      expect([over, b && [b.kind, b.tone, b.title, b.action?.label ?? null]]).toEqual([over, expected]);
    }
  });

  // The dashboard selects the banner with a shallow comparison: a banner rebuilt from the same
  // inputs must compare equal field by field, its action included, or the view would draw forever.
  it.each([
    { needsRelink: true },
    { syncStatus: "error" as const },
    { connectionStatus: "error", connectionErrorReason: "auth_expired" as const },
    { connectionStatus: "disconnected" },
    { fileWatcherActive: false },
  ])("is the same field by field when built twice from %j", (over) => {
    const inputs = { ...calm, hasWatchedPaths: true, ...over };
    const [first, second] = [statusBanner(inputs), statusBanner(inputs)];
    expect(first?.action).not.toBeNull();
    expect(shallow(first, second)).toBe(true);
  });

  it("counts cloud-synced projects in the warning", () => {
    expect(statusBanner({ ...calm, cloudSyncWarningCount: 1 })?.detail).toBe("A watched project is in a cloud-synced folder. It is flagged in the list below.");
    expect(statusBanner({ ...calm, cloudSyncWarningCount: 3 })?.detail).toBe("3 watched projects are in cloud-synced folders. They are flagged in the list below.");
  });
});

describe("the footer", () => {
  const now = Date.parse("2026-05-01T12:00:00Z");
  it("writes relative times in whole minutes, then whole hours", () => {
    const cases: [number, string][] = [
      [0, "just now"],
      [59_999, "just now"],
      [60_000, "1m ago"],
      [59 * 60_000 + 59_999, "59m ago"],
      [60 * 60_000, "1h ago"],
      [5 * 3_600_000 + 59 * 60_000, "5h ago"],
      [-120_000, "just now"],
    ];
    for (const [ago, text] of cases) expect([ago, relativeTime(new Date(now - ago).toISOString(), now)]).toEqual([ago, text]);
  });

  it("says how many manuscripts are watched when not all are", () => {
    const store = storeWith(["/a.scriv", "/b.scriv", "/c.scriv"]);
    store.getState().updateSourceSettings("/b.scriv", { paused: true });
    store.getState().updateSourceSettings("/c.scriv", { paused: true });
    expect(footerTexts(store.getState(), now).right).toBe("Watching 1 of 3 manuscripts");
    const one = storeWith(["/a.scriv"]);
    one.getState().updateSourceSettings("/a.scriv", { paused: true });
    expect(footerTexts(one.getState(), now).right).toBe("Not watching 1 manuscript");
    one.getState().addWatchedPath("/b.scriv");
    one.getState().updateSourceSettings("/b.scriv", { paused: true });
    expect(footerTexts(one.getState(), now).right).toBe("Not watching 2 manuscripts");
  });

  it("puts the sync text first while syncing or failed, and the transport as the hint", () => {
    const store = storeWith(["/a.scriv", "/b.scriv"]);
    store.getState().updateSourceSettings("/b.scriv", { paused: true });
    store.setState({ connectionStatus: "connected", lastSyncedAt: new Date(now - 3 * 60_000).toISOString() });
    store.getState().setTransportFor("/a.scriv", "sse");
    let t = footerTexts(store.getState(), now);
    expect([t.word, t.hint, t.right]).toEqual(["Connected", "secure live updates", "Watching 1 of 2 manuscripts"]);
    store.getState().updateSourceSettings("/b.scriv", { paused: false });
    expect(footerTexts(store.getState(), now).right).toBe("Updated 3m ago");
    store.setState({ syncStatus: "syncing" });
    t = footerTexts(store.getState(), now);
    expect([t.right, t.syncing]).toEqual(["Updating Quenbrix...", true]);
    store.setState({ syncStatus: "error" });
    t = footerTexts(store.getState(), now);
    expect([t.word, t.hint, t.right]).toEqual(["Error", null, "Update did not finish"]);
    store.setState({ syncStatus: "idle", lastSyncedAt: null });
    store.getState().setTransportFor("/a.scriv", "polling");
    t = footerTexts(store.getState(), now);
    expect([t.hint, t.right, t.validated]).toEqual(["polling fallback", "Not sent to Quenbrix yet", null]);
  });
});
