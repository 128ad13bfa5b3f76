import { act, useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { startAnalytics } from "../../src/analytics/capture";
import { ErrorBoundary, errorNameOf, ViewErrorBoundary } from "../../src/shell/ErrorBoundary";
import { createQueryCache, isMiniView, startPage } from "../../src/entry/pageEntry";
import { nextRemount, type RemountState } from "../../src/entry/remount";
import { INSTALLED_KEY, runStartupReport, takeFirstRun } from "../../src/entry/startupReport";
import { createAppStore } from "../../src/store/appStore";
import { mountTestRoot } from "../dom";
import { fakeNative, flush } from "../native";

type Body = { event: string; properties: Record<string, unknown> };
let stopAnalytics = () => {};
function recordEvents() {
  const sent: Body[] = [];
  stopAnalytics = startAnalytics({
    captureBase: "https://c.test",
    storage: null,
    appVersion: () => new Promise(() => {}),
    fetch: async (_u, init) => void sent.push(JSON.parse(String(init.body)) as Body),
  });
  return sent;
}
const ownProps = (b: Body) => {
  const { os: _os, schema_version: _s, redaction_version: _r, manuscript_text_included: _m, ...rest } = b.properties;
  return rest;
};

function memoryStorage() {
  const data = new Map<string, string>();
  return { getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v) };
}

afterEach(() => stopAnalytics());

describe("start-up report", () => {
  const quietWindow = { addEventListener: () => {} };

  it("reports the first start, then only starts", async () => {
    fakeNative({ take_previous_run_outcome: null, updater_identity: { install_id: "i-1", target: "linux-x86_64" } });
    const sent = recordEvents();
    const storage = memoryStorage();
    await runStartupReport({ storage, win: quietWindow });
    await runStartupReport({ storage, win: quietWindow });
    await flush();
    expect(sent.map((b) => [b.event, ownProps(b)])).toEqual([
      ["companion.app_installed", {}],
      ["companion.app_started", { first_run: true }],
      ["companion.app_started", { first_run: false }],
    ]);
    expect(storage.getItem(INSTALLED_KEY)).toBe("1");
  });

  it("a storage failure reading or writing the marker gives first_run false", () => {
    const throwsOnRead = {
      getItem: () => {
        throw new Error("denied");
      },
      setItem: () => {},
    };
    const throwsOnWrite = {
      getItem: () => null,
      setItem: () => {
        throw new Error("full");
      },
    };
    expect(takeFirstRun(throwsOnRead)).toBe(false);
    expect(takeFirstRun(throwsOnWrite)).toBe(false);
    expect(takeFirstRun(null)).toBe(false);
  });

  it("reports the previous run's crash with the outcome's words and the install digest", async () => {
    const calls = fakeNative({
      take_previous_run_outcome: { kind: "abnormal_exit", location: "unknown", app_version: "unknown" },
      updater_identity: { install_id: "install-7", target: "linux-x86_64" },
    });
    const sent = recordEvents();
    await runStartupReport({ storage: memoryStorage(), win: quietWindow });
    await vi.waitFor(() => expect(sent.map((b) => b.event)).toContain("companion.app_crashed"));
    const crash = sent.find((b) => b.event === "companion.app_crashed") as Body;
    expect(Object.keys(ownProps(crash))).toEqual(["crash_kind", "crash_location", "crashed_app_version", "install_id_hash"]);
    expect(ownProps(crash)).toMatchObject({ crash_kind: "abnormal_exit", crash_location: "unknown", crashed_app_version: "unknown" });
    expect(JSON.stringify(sent)).not.toContain("install-7");
    expect(calls.map((c) => c.cmd).sort()).toEqual(["take_previous_run_outcome", "updater_identity"]);
  });

  it("without an identity the crash goes without install_id; a failed outcome reports nothing", async () => {
    fakeNative({ take_previous_run_outcome: { kind: "panic", location: "db.rs:12", app_version: "0.1.23" }, updater_identity: () => Promise.reject("no folder") });
    let sent = recordEvents();
    await runStartupReport({ storage: memoryStorage(), win: quietWindow });
    await vi.waitFor(() => expect(sent.map((b) => b.event)).toContain("companion.app_crashed"));
    expect(ownProps(sent.find((b) => b.event === "companion.app_crashed") as Body)).toEqual({ crash_kind: "panic", crash_location: "db.rs:12", crashed_app_version: "0.1.23" });

    fakeNative({ take_previous_run_outcome: () => Promise.reject("cannot open session marker: denied"), updater_identity: { install_id: "i" } });
    sent = recordEvents();
    await runStartupReport({ storage: memoryStorage(), win: quietWindow });
    await flush();
    expect(sent.map((b) => b.event)).toEqual(["companion.app_installed", "companion.app_started"]);
  });

  it("ends the session on page hide and reports store changes", async () => {
    fakeNative({ take_previous_run_outcome: null, updater_identity: { install_id: "i-9" } });
    const sent = recordEvents();
    const win = new EventTarget();
    const store = createAppStore({ writes: false, storage: null });
    await runStartupReport({ storage: memoryStorage(), win: win as unknown as Window, store });
    store.setState({ syncStatus: "syncing" });
    win.dispatchEvent(new Event("pagehide"));
    await vi.waitFor(() => expect(sent).toHaveLength(4));
    expect(sent.map((b) => b.event).slice(2)).toEqual(["companion.sync_started", "companion.session_ended"]);
    expect(sent.at(-1)?.properties).toHaveProperty("install_id_hash");
  });
});

describe("error boundary", () => {
  const view = mountTestRoot();
  // React reports every caught failure on the console; the tests look at what the boundary did.
  beforeEach(() => void vi.spyOn(console, "error").mockImplementation(() => {}));
  afterEach(() => void vi.restoreAllMocks());

  let throwing = true;
  function Fragile({ label }: { label: string }) {
    if (throwing) throw new TypeError("cannot read the draft of /home/ann/Novel");
    return <p>{label} drawn</p>;
  }

  it("shows the nearest fallback only, and Try again draws the view anew", () => {
    throwing = true;
    const names: string[] = [];
    view.render(
      <div>
        <p>outside stays</p>
        <ErrorBoundary onError={({ name }) => names.push(name)}>
          <Fragile label="view" />
        </ErrorBoundary>
      </div>,
    );
    expect(view.host.textContent).toContain("outside stays");
    expect(view.host.textContent).toContain("Something went wrong");
    expect(view.host.textContent).toContain("Try again. If it keeps happening, reload.");
    expect(names).toEqual(["TypeError"]);
    throwing = false;
    act(() => (view.host.querySelector("button") as HTMLButtonElement).click());
    expect(view.host.textContent).toContain("view drawn");
  });

  it("resets when the reset keys change, and calls onReset", () => {
    throwing = true;
    const resets: number[] = [];
    function Keyed() {
      const [key, setKey] = useState(1);
      return (
        <>
          <button id="next" onClick={() => setKey((k) => k + 1)}>
            next
          </button>
          <ErrorBoundary resetKeys={[key]} onReset={() => resets.push(key)} fallback={({ reset }) => <p onClick={reset}>fell back</p>}>
            <Fragile label="keyed" />
          </ErrorBoundary>
        </>
      );
    }
    view.render(<Keyed />);
    expect(view.host.textContent).toContain("fell back");
    throwing = false;
    act(() => (view.host.querySelector("#next") as HTMLButtonElement).click());
    expect(view.host.textContent).toContain("keyed drawn");
    expect(resets).toHaveLength(1);
  });

  it("a throwing reporter still shows the fallback", () => {
    throwing = true;
    view.render(
      <ErrorBoundary
        title="Search failed"
        retryLabel="Reload search"
        onError={() => {
          throw new Error("reporter");
        }}
      >
        <Fragile label="x" />
      </ErrorBoundary>,
    );
    expect(view.host.textContent).toContain("Search failed");
    expect(view.host.querySelector("button")?.textContent).toBe("Reload search");
  });

  it("the view boundary logs a bare code, reports only the error's name, and shows the app_error card", async () => {
    throwing = true;
    const calls = fakeNative({ append_frontend_log: null });
    const sent = recordEvents();
    view.render(
      <ViewErrorBoundary>
        <Fragile label="tab" />
      </ViewErrorBoundary>,
    );
    await act(flush);
    expect(view.host.querySelector('[data-notice="app_error"]')).not.toBeNull();
    expect(calls).toEqual([{ cmd: "append_frontend_log", args: { level: "DEBUG", code: "ui.error_boundary" } }]);
    expect(sent.map((b) => [b.event, ownProps(b)])).toEqual([["companion.error", { last_error_code: "TypeError" }]]);
    expect(JSON.stringify(sent)).not.toContain("Novel");
    throwing = false;
    act(() => (view.host.querySelector('[data-notice="app_error"] button') as HTMLButtonElement).click());
    expect(view.host.textContent).toContain("tab drawn");
  });

  it.each<[unknown, string]>([
    [new RangeError("x"), "RangeError"],
    [Object.assign(new Error("x"), { name: "SdkError$1" }), "SdkError$1"],
    [Object.assign(new Error("x"), { name: "Bad name with spaces" }), "Error"],
    [Object.assign(new Error("x"), { name: "/home/ann" }), "Error"],
    [Object.assign(new Error("x"), { name: "A" + "b".repeat(63) }), "A" + "b".repeat(63)],
    [Object.assign(new Error("x"), { name: "A" + "b".repeat(64) }), "Error"],
    ["a thrown text", "Error"],
    [{ name: "NotAnError" }, "Error"],
  ])("names %s as %s", (error, name) => expect(errorNameOf(error)).toBe(name));
});

describe("remount counter", () => {
  it("counts only a change from one account to another", () => {
    const steps: [string | null, number][] = [
      [null, 0],
      ["offline-cache", 0],
      ["acct-a", 0],
      [null, 0],
      ["acct-a", 0],
      ["acct-b", 1],
      ["offline-cache", 2],
      ["acct-b", 2],
    ];
    let state: RemountState = { kept: null, counter: 0 };
    for (const [key, counter] of steps) {
      state = nextRemount(state, key);
      expect([key, state.counter]).toEqual([key, counter]);
    }
  });
});

describe("page entry", () => {
  it("tells the mini window from the main one by the view query", () => {
    expect(isMiniView("?view=mini")).toBe(true);
    expect(isMiniView("?view=notices")).toBe(false);
    expect(isMiniView("")).toBe(false);
  });

  it("makes the query cache with one retry, 30 s freshness and no refetch on focus", () => {
    const q = createQueryCache().getDefaultOptions().queries;
    expect(q).toMatchObject({ retry: 1, staleTime: 30000, refetchOnWindowFocus: false });
  });
});

describe("startPage", () => {
  async function startAt(search: string) {
    const calls = fakeNative({
      "plugin:app|version": "0.1.24",
      debug_log_enabled: false,
      take_previous_run_outcome: null,
      updater_identity: { install_id: "i" },
      append_frontend_log: null,
    });
    window.history.replaceState(null, "", `/index.html${search}`);
    document.body.innerHTML = '<div id="root"></div>';
    await act(async () => {
      startPage();
      await flush();
    });
    return calls.map((c) => c.cmd);
  }
  afterEach(() => window.history.replaceState(null, "", "/"));

  it("the mini window asks nothing of analytics or the log and draws the mini view", async () => {
    // Only what the access rules grant the mini window: its status and the event subscription.
    const cmds = await startAt("?view=mini");
    expect(cmds).toContain("mini_get_status");
    expect(cmds.filter((c) => !["mini_get_status", "mini_open_main", "plugin:event|listen"].includes(c))).toEqual([]);
    expect(document.querySelector("[data-view=mini]")).not.toBeNull();
  });

  it("the main window starts analytics and capture, then reports its start once", async () => {
    const cmds = await startAt("");
    expect(cmds.slice(0, 2)).toEqual(["plugin:app|version", "debug_log_enabled"]);
    expect(cmds).toContain("take_previous_run_outcome");
    expect(document.querySelector("[data-view=main]")).not.toBeNull();
  });
});
