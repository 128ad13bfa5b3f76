import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, type ReactElement } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../src/analytics/capture", () => ({ captureEvent: vi.fn() }));
// The hosted views as stand-ins of their own, so a test can make one of them fail while drawing.
const failing = vi.hoisted(() => ({ search: false }));
// The onboarding's stand-in can hold back its action until `bump`, and draws its action anew on
// each `bump`, as a screen whose content arrives or remounts after the screen itself.
const standIn = vi.hoisted(() => ({ hold: false, bump: null as (() => void) | null }));
vi.mock("../../src/shell/views", async () => {
  const { useEffect, useState } = await import("react");
  function OnboardingStandIn({ onOpenSettings }: { onOpenSettings: () => void }) {
    const [drawn, setDrawn] = useState(0);
    useEffect(() => {
      standIn.bump = () => setDrawn((n) => n + 1);
      return () => {
        standIn.bump = null;
      };
    }, []);
    if (standIn.hold && drawn === 0) return <p role="status">preparing</p>;
    return (
      <button key={drawn} type="button" onClick={onOpenSettings}>
        onboarding view
      </button>
    );
  }
  return {
    DashboardTab: () => <p>dashboard view</p>,
    LoremarkTab: () => <p>loremark view</p>,
    SearchTab: () => {
      if (failing.search) throw new Error("search view broke");
      return <p>search view</p>;
    },
    TimelineTab: () => <p>timeline view</p>,
    OnboardingView: OnboardingStandIn,
    ProjectsSection: () => null,
    UpdatesSection: () => null,
    DiagnosticsSection: () => null,
  };
});

import type { AccountState } from "../../src/account/AccountCard";
import type { AccountStatus } from "../../src/account/session";
import { captureEvent } from "../../src/analytics/capture";
import { activeTabWord } from "../../src/analytics/events";
import { ShellForAccount } from "../../src/entry/AppRoot";
import { runStartupReport } from "../../src/entry/startupReport";
import { MainShell, RESTORE_FAILED_TEXT } from "../../src/shell/MainShell";
import { noteStoreDamage, resetStoreDamageForTest, STORE_DAMAGE_TITLE, STORE_EMPTIED_TEXT, STORE_MOVED_ASIDE_TEXT } from "../../src/shell/storeDamage";
import { knownSourcesPresent, probeSources, startupScreen, type ScreenInputs } from "../../src/shell/startup";
import { createAppStore, type AppStore } from "../../src/store/appStore";
import { startValues } from "../../src/store/fields";
import { mountTestRoot } from "../dom";
import { fakeNativeWithEvents, flush } from "../native";
import { deferred } from "../deferred";
import { StoreProvider } from "../../src/store/context";

const account = (status: AccountStatus, scopeKey: string | null = null, retry = () => {}): AccountState => ({ status, scopeKey, retry });

function nativeSide(answers: Record<string, unknown> = {}) {
  return fakeNativeWithEvents({
    update_tray_status: null,
    publish_mini_status: null,
    get_notifications: false,
    get_floating_window: false,
    debug_log_enabled: false,
    list_watched_sources: [],
    start_watching: {},
    stop_watching: true,
    scan_source_for_changes: "unchanged",
    "plugin:shell|open": null,
    tray_notice_ack: null,
    ...answers,
  });
}

const settle = async () => {
  for (let i = 0; i < 8; i += 1) await act(flush);
};

describe("the start-up screen", () => {
  const base: ScreenInputs = {
    settingsOpen: false,
    status: "authenticated",
    recovery: { complete: true, error: false, hasIndexedSource: false },
    sourcesKnown: false,
    sourceProbe: "pending",
    onboardingNeeded: false,
  };
  const notDone = { complete: false, error: false, hasIndexedSource: false };
  it.each<[string, Partial<ScreenInputs>, string]>([
    ["the settings page comes first, even while loading", { settingsOpen: true, status: "loading" }, "settings"],
    ["loading", { status: "loading" }, "restoring"],
    ["signed in while recovery runs", { recovery: notDone }, "restoring"],
    ["offline while recovery runs", { status: "offline", recovery: notDone }, "recovering_offline"],
    ["a failed restore", { status: "error" }, "restore_failed"],
    ["a failed recovery", { recovery: { complete: true, error: true, hasIndexedSource: false } }, "recovery_failed"],
    ["signed out, the probe pending", { status: "signed_out" }, "checking"],
    ["signed out, manuscripts known", { status: "signed_out", sourcesKnown: true }, "signed_out"],
    ["signed out, the native side has some", { status: "signed_out", sourceProbe: "present" }, "signed_out"],
    ["signed out, an unreadable answer", { status: "signed_out", sourceProbe: "unreadable" }, "signed_out"],
    ["signed out with none anywhere", { status: "signed_out", sourceProbe: "absent", onboardingNeeded: true }, "onboarding"],
    ["signed in, nothing indexed", { onboardingNeeded: true }, "onboarding"],
    ["recovery found an indexed manuscript", { onboardingNeeded: true, recovery: { complete: true, error: false, hasIndexedSource: true } }, "tabs"],
    ["signed in, onboarding done", {}, "tabs"],
  ])("%s", (_name, change, screen) => {
    expect(startupScreen({ ...base, ...change })).toBe(screen);
  });
});

describe("known manuscripts", () => {
  const storage = (text: string | null) => ({ getItem: () => text }) as unknown as Storage;
  const persisted = (state: Record<string, unknown>) => JSON.stringify({ state, version: 0 });
  it.each<[string, Partial<ReturnType<typeof startValues>>, Storage | null, boolean]>([
    ["a watched path in the store", { watchedPaths: ["/a.fdx"] }, null, true],
    ["an indexed source id in the store", { indexedSourceIds: ["src-a"] }, null, true],
    ["indexed ids in the persisted text", {}, storage(persisted({ indexedSourceIds: ["src-a"] })), true],
    ["manuscripts of the older form", {}, storage(persisted({ watchedPaths: ["/old.scriv"] })), true],
    ["a persisted text without any", {}, storage(persisted({ indexedSourceIds: [] })), false],
    ["no storage", {}, null, false],
  ])("%s", (_name, fields, store, known) => {
    expect(knownSourcesPresent({ ...startValues(), ...fields }, store)).toBe(known);
  });

  it("a storage that fails to read answers false", () => {
    const broken = {
      getItem: () => {
        throw new Error("denied");
      },
    } as unknown as Storage;
    expect(knownSourcesPresent(startValues(), broken)).toBe(false);
  });
});

describe("the source probe", () => {
  it.each<[string, () => Promise<unknown>, string]>([
    ["a non-empty list", async () => [{ path: "/a.fdx", id: "src-a" }], "present"],
    ["an empty list", async () => [], "absent"],
    ["an answer that is not a list", async () => ({ sources: [] }), "unreadable"],
    ["a failure", () => Promise.reject(new Error("db lock poisoned")), "unreadable"],
  ])("%s", async (_name, answer, probe) => {
    nativeSide({ list_watched_sources: answer });
    const seen: string[] = [];
    probeSources((p) => seen.push(p));
    await flush();
    expect(seen).toEqual([probe]);
  });

  it("drops an answer that arrives after it was called off", async () => {
    const late = deferred<unknown>();
    nativeSide({ list_watched_sources: () => late.promise });
    const seen: string[] = [];
    const cancel = probeSources((p) => seen.push(p));
    cancel();
    late.resolve([{ path: "/a.fdx", id: "src-a" }]);
    await flush();
    expect(seen).toEqual([]);
  });
});

describe("the main shell", () => {
  const root = mountTestRoot();
  let store: AppStore;
  beforeEach(() => {
    store = createAppStore({ storage: null, writes: false });
    failing.search = false;
    standIn.hold = false;
    vi.mocked(captureEvent).mockClear();
  });

  const draw = (el: ReactElement) => root.render(<QueryClientProvider client={new QueryClient()}>{el}</QueryClientProvider>);
  const text = () => root.host.textContent ?? "";
  const button = (label: string) => [...root.host.querySelectorAll("button")].find((b) => b.textContent?.trim() === label || b.getAttribute("aria-label") === label) ?? null;
  const click = async (label: string) => {
    const b = button(label);
    if (!b) throw new Error(`no button ${label}: ${text()}`);
    await act(async () => b.click());
    await settle();
  };
  const gear = () => root.host.querySelector<HTMLButtonElement>("header button[aria-label=Settings]")!;
  const screen = () => root.host.querySelector<HTMLElement>("[data-startup-screen]")?.dataset.startupScreen;
  const shell = (state: AccountState) =>
    draw(
      <StoreProvider store={store}>
        <MainShell account={state} snapshot={null} />
      </StoreProvider>,
    );

  it("signed out with manuscripts only in the native store: checking, then signed out, and Sign in opens the settings", async () => {
    const answer = deferred<unknown>();
    const native = nativeSide({ list_watched_sources: () => answer.promise });
    draw(
      <StoreProvider store={store}>
        <MainShell account={account("signed_out")} snapshot={null} />
      </StoreProvider>,
    );
    await settle();
    expect(text()).toContain("Checking for saved projects\u2026");
    await act(async () => answer.resolve([{ path: "/a.fdx", id: "src-a" }]));
    await settle();
    expect(text()).toContain("You're signed out.");
    expect(native.calls.filter((c) => c.cmd === "list_watched_sources")).toHaveLength(1);
    await click("Sign in");
    expect(screen()).toBe("settings");
    expect(gear().getAttribute("aria-expanded")).toBe("true");
  });

  it("signed out with none anywhere shows the onboarding, and linking one there keeps it", async () => {
    nativeSide({ list_watched_sources: [] });
    draw(
      <StoreProvider store={store}>
        <MainShell account={account("signed_out")} snapshot={null} />
      </StoreProvider>,
    );
    await settle();
    expect(screen()).toBe("onboarding");
    await act(async () => store.getState().addWatchedPath("/new.fdx"));
    await settle();
    expect(screen()).toBe("onboarding");
  });

  it.each<[string, AccountState, string]>([
    ["the restore runs", account("loading"), "Restoring your Quenbrix account\u2026"],
    ["offline while the recovery runs", account("offline", "offline-cache"), "Recovering your saved projects for offline use\u2026"],
  ])("the status text while %s", async (_name, state, wanted) => {
    nativeSide({ list_watched_sources: () => new Promise(() => {}) });
    draw(
      <StoreProvider store={store}>
        <MainShell account={state} snapshot={null} />
      </StoreProvider>,
    );
    await settle();
    expect(root.host.querySelector("main [role=status]")?.textContent).toBe(wanted);
  });

  it("the privacy section's links open the site's pages", async () => {
    const native = nativeSide();
    draw(
      <StoreProvider store={store}>
        <MainShell account={account("signed_out")} snapshot={null} />
      </StoreProvider>,
    );
    await settle();
    await click("Settings");
    const links = [...root.host.querySelectorAll<HTMLButtonElement>("#settings-privacy ~ p button")];
    expect(links.map((b) => b.textContent)).toEqual(["Read the privacy policy (opens in your browser)", "Read the terms of service (opens in your browser)"]);
    for (const b of links) await act(async () => b.click());
    await settle();
    expect(native.calls.filter((c) => c.cmd === "plugin:shell|open").map((c) => c.args.path)).toEqual(["https://quenbrix.com/privacy", "https://quenbrix.com/terms"]);
  });

  it("the restore's failure offers its retry, and the settings stay reachable", async () => {
    nativeSide();
    const retry = vi.fn();
    draw(
      <StoreProvider store={store}>
        <MainShell account={account("error", null, retry)} snapshot={null} />
      </StoreProvider>,
    );
    await settle();
    expect(root.host.querySelector("[role=alert]")?.textContent).toContain("Quenbrix couldn't restore your account. Check your connection and try again.");
    await click("Retry sign-in");
    expect(retry).toHaveBeenCalledTimes(1);
    await click("Settings");
    expect(root.host.querySelector("h2")?.textContent).toBe("Settings");
  });

  it("a recovery that cannot read the list offers its retry, which runs it again", async () => {
    let answers = 0;
    nativeSide({ list_watched_sources: () => (answers++ === 0 ? "not a list" : []) });
    store.getState().addWatchedPath("/a.fdx");
    store.getState().markPathIndexed("/a.fdx");
    draw(
      <StoreProvider store={store}>
        <MainShell account={account("authenticated", "acct-a")} snapshot={null} />
      </StoreProvider>,
    );
    await settle();
    expect(text()).toContain("Quenbrix couldn't recover your saved projects.");
    await click("Retry recovery");
    expect(screen()).toBe("tabs");
  });

  it("closing the settings gives the focus back to its button and leaves the onboarding once a manuscript is indexed", async () => {
    nativeSide();
    draw(
      <StoreProvider store={store}>
        <MainShell account={account("authenticated", "acct-a")} snapshot={null} />
      </StoreProvider>,
    );
    await settle();
    expect(screen()).toBe("onboarding");
    expect(gear().getAttribute("aria-expanded")).toBe("false");
    await click("Settings");
    expect(document.activeElement?.textContent).toBe("Settings");
    expect([...root.host.querySelectorAll("h3")].map((h) => [h.id, h.textContent])).toEqual([
      ["settings-account", "Account"],
      ["settings-projects", "Projects"],
      ["settings-mini", "Mini window"],
      ["settings-notifications", "Notifications"],
      ["settings-privacy", "Privacy"],
    ]);
    await click("Back");
    expect(document.activeElement).toBe(gear());
    expect(screen()).toBe("onboarding");
    await act(async () => {
      store.getState().addWatchedPath("/a.fdx");
      store.getState().markPathIndexed("/a.fdx");
    });
    await click("Settings");
    await click("Settings");
    expect(screen()).toBe("tabs");
    expect(gear().getAttribute("aria-expanded")).toBe("false");
  });

  it("a screen that replaces the one the focus was on hands the focus to its first action, and leaves a focus that stayed alone", async () => {
    nativeSide();
    shell(account("loading"));
    await settle();
    expect(screen()).toBe("restoring");
    (document.activeElement as HTMLElement | null)?.blur();
    shell(account("authenticated", "acct-a"));
    await settle();
    expect(screen()).toBe("onboarding");
    expect(document.activeElement).toBe(button("onboarding view"));
    shell(account("loading"));
    await settle();
    gear().focus();
    shell(account("authenticated", "acct-a"));
    await settle();
    expect(document.activeElement).toBe(gear());
  });

  // The restore that follows a sign-in swaps the screens while the focus is on the page; the
  // screen's action may come a render later, or be drawn anew just after it took the focus.
  it.each([
    ["arrives after the screen", true],
    ["is drawn anew after it took the focus", false],
  ])("the focus reaches the first action of a screen whose action %s, and is not taken from where the writer put it", async (_, hold) => {
    nativeSide();
    standIn.hold = hold;
    shell(account("loading"));
    await settle();
    (document.activeElement as HTMLElement | null)?.blur();
    shell(account("authenticated", "acct-a"));
    await settle();
    expect(screen()).toBe("onboarding");
    const first = button("onboarding view");
    expect(document.activeElement).toBe(hold ? document.body : first);
    await act(async () => standIn.bump?.());
    await settle();
    const drawn = button("onboarding view");
    expect(drawn).not.toBe(first);
    expect(document.activeElement).toBe(drawn);
    gear().focus();
    await act(async () => standIn.bump?.());
    await settle();
    expect(document.activeElement).toBe(gear());
  });

  it("Escape leaves Settings as Back does, unless something inside took the key first", async () => {
    nativeSide();
    draw(
      <StoreProvider store={store}>
        <MainShell account={account("authenticated", "acct-a")} snapshot={null} />
      </StoreProvider>,
    );
    await settle();
    await click("Settings");
    expect(gear().getAttribute("aria-expanded")).toBe("true");
    const escape = (taken: boolean) =>
      act(async () => {
        const e = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
        if (taken) e.preventDefault();
        document.activeElement!.dispatchEvent(e);
      });
    await escape(true);
    expect(gear().getAttribute("aria-expanded")).toBe("true");
    await escape(false);
    expect(gear().getAttribute("aria-expanded")).toBe("false");
    expect(screen()).toBe("onboarding");
    expect(document.activeElement).toBe(gear());
  });

  it("shows the four tabs in order, records each choice, and a view that throws fails in its own tab only", async () => {
    nativeSide();
    store.getState().addWatchedPath("/a.fdx");
    store.getState().markPathIndexed("/a.fdx");
    draw(
      <StoreProvider store={store}>
        <MainShell account={account("authenticated", "acct-a")} snapshot={null} />
      </StoreProvider>,
    );
    await settle();
    const tabs = [...root.host.querySelectorAll("[role=tab]")];
    expect(tabs.map((t) => t.textContent)).toEqual(["Dashboard", "Loremark", "Search", "Timeline"]);
    expect(tabs[0].getAttribute("aria-selected")).toBe("true");
    // What the long-task event reports as its tab is read from these very buttons.
    expect(activeTabWord(root.host.ownerDocument)).toBe("dashboard");
    failing.search = true;
    vi.spyOn(console, "error").mockImplementation(() => {});
    await act(async () => (tabs[2] as HTMLButtonElement).click());
    await settle();
    expect(store.getState().activeTab).toBe("search");
    expect(activeTabWord(root.host.ownerDocument)).toBe("search");
    expect(captureEvent).toHaveBeenCalledWith("companion.navigated", { tab: "search" });
    const panel = root.host.querySelector("[role=tabpanel]:not([hidden])")!;
    expect(panel.querySelector("[data-notice=app_error]")).not.toBeNull();
    expect(root.host.querySelectorAll("[data-notice=app_error]")).toHaveLength(1);
    expect(root.host.querySelector("header")).not.toBeNull();
    expect(root.host.querySelector("footer")).not.toBeNull();
    await act(async () => (tabs[3] as HTMLButtonElement).click());
    await settle();
    expect(text()).toContain("timeline view");
    expect(root.host.querySelector("[data-notice=app_error]")).toBeNull();
  });

  it("the recovered notice has its action only off the dashboard and goes by itself once watching", async () => {
    nativeSide({ list_watched_sources: [{ path: "/a.fdx", id: "src-a", settings: { paused: false } }] });
    store.getState().setToken("t");
    store.getState().setAccountId("acct-a");
    store.getState().addWatchedPath("/a.fdx");
    store.getState().markPathIndexed("/a.fdx");
    draw(
      <StoreProvider store={store}>
        <MainShell account={account("authenticated", "acct-a")} snapshot={null} />
      </StoreProvider>,
    );
    await settle();
    const notice = () => root.host.querySelector("[data-notice=app_recovered]");
    expect(notice()).not.toBeNull();
    expect(button("Open dashboard")).toBeNull();
    await act(async () => store.getState().setActiveTab("search"));
    await click("Open dashboard");
    expect(store.getState().activeTab).toBe("dashboard");
    expect(notice()).toBeNull();
  });

  it("the recovered notice closes itself when the status reaches watching", async () => {
    nativeSide({ list_watched_sources: [{ path: "/a.fdx", id: "src-a", settings: { paused: false } }] });
    store.getState().setToken("t");
    store.getState().setAccountId("acct-a");
    draw(
      <StoreProvider store={store}>
        <MainShell account={account("authenticated", "acct-a")} snapshot={null} />
      </StoreProvider>,
    );
    await settle();
    expect(root.host.querySelector("[data-notice=app_recovered]")).not.toBeNull();
    await act(async () => store.getState().setConnectionFor("/a.fdx", "connected"));
    await settle();
    expect(root.host.querySelector("[data-notice=app_recovered]")).toBeNull();
  });
});

describe("a lost record of the linked manuscripts", () => {
  const root = mountTestRoot();
  let store: AppStore;
  beforeEach(() => {
    store = createAppStore({ storage: null, writes: false });
    resetStoreDamageForTest();
    store.getState().setToken("t");
    store.getState().setAccountId("acct-a");
  });
  const draw = (snapshot: string | null) =>
    root.render(
      <QueryClientProvider client={new QueryClient()}>
        <StoreProvider store={store}>
          <MainShell account={account("authenticated", "acct-a")} snapshot={snapshot} />
        </StoreProvider>
      </QueryClientProvider>,
    );
  const alerts = () => [...root.host.querySelectorAll("[data-notice=store_damage] [role=alert]")].map((n) => n.textContent);
  const persisted = (ids: string[]) => JSON.stringify({ state: { indexedSourceIds: ids }, version: 0 });

  it.each<[string, unknown, string | null, string | null]>([
    ["a damaged store the native side set aside", { kind: null, location: null, app_version: null, store_damage: "moved_aside" }, null, STORE_MOVED_ASIDE_TEXT],
    ["an empty store in a folder used before", { kind: null, location: null, app_version: null, store_damage: "emptied" }, null, STORE_EMPTIED_TEXT],
    ["the page's own record lists indexed manuscripts the native list lacks", null, persisted(["src-a"]), STORE_EMPTIED_TEXT],
    [
      "a crash with a damaged store: the set-aside is told",
      { kind: "abnormal_exit", location: "unknown", app_version: "unknown", store_damage: "moved_aside" },
      persisted(["src-a"]),
      STORE_MOVED_ASIDE_TEXT,
    ],
    ["a fresh install", null, null, null],
    ["a page record without indexed manuscripts", null, persisted([]), null],
  ])("%s", async (_name, outcome, snapshot, wanted) => {
    nativeSide({ list_watched_sources: [], take_previous_run_outcome: outcome, updater_identity: { install_id: "i-1" } });
    await runStartupReport({ storage: null, win: { addEventListener: () => {} } });
    draw(snapshot);
    await settle();
    const text = root.host.textContent ?? "";
    expect(text).not.toContain(RESTORE_FAILED_TEXT);
    if (wanted === null) {
      expect(alerts()).toEqual([]);
      return;
    }
    expect(alerts()).toHaveLength(1);
    expect(alerts()[0]).toContain(wanted);
    // It goes once the writer has linked a manuscript again.
    await act(async () => {
      store.getState().addWatchedPath("/a.fdx");
      store.getState().markPathIndexed("/a.fdx");
    });
    await settle();
    expect(alerts()).toEqual([]);
  });

  it("the writer can dismiss it", async () => {
    nativeSide({ list_watched_sources: [] });
    noteStoreDamage("moved_aside");
    draw(null);
    await settle();
    const dismiss = root.host.querySelector<HTMLButtonElement>(`button[aria-label="Dismiss: ${STORE_DAMAGE_TITLE}"]`);
    await act(async () => dismiss?.click());
    await settle();
    expect(alerts()).toEqual([]);
  });
});

describe("the shell across account changes", () => {
  const root = mountTestRoot();
  const store = createAppStore({ storage: null, writes: false });
  const draw = (a: AccountState) =>
    root.render(
      <QueryClientProvider client={new QueryClient()}>
        <ShellForAccount account={a} store={store} snapshot={null} />
      </QueryClientProvider>,
    );
  const expanded = () => root.host.querySelector("header button[aria-label=Settings]")?.getAttribute("aria-expanded");

  it.each<[string, AccountState[], string]>([
    ["A, out, then B draws it anew", [account("authenticated", "a"), account("signed_out"), account("authenticated", "b")], "false"],
    ["A, out, then A again keeps it", [account("authenticated", "a"), account("signed_out"), account("authenticated", "a")], "true"],
    ["offline, then A keeps it", [account("offline", "offline-cache"), account("authenticated", "a")], "true"],
  ])("%s", async (_name, steps, after) => {
    nativeSide();
    draw(steps[0]);
    await settle();
    await act(async () => root.host.querySelector<HTMLButtonElement>("header button[aria-label=Settings]")!.click());
    expect(expanded()).toBe("true");
    for (const step of steps.slice(1)) {
      draw(step);
      await settle();
    }
    expect(expanded()).toBe(after);
  });
});
