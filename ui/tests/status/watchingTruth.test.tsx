import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act } from "react";
import { describe, expect, it, vi } from "vitest";

vi.mock("../../src/analytics/capture", () => ({ captureEvent: vi.fn() }));

import { overallBanner } from "../../src/dashboard/banners";
import { Dashboard } from "../../src/dashboard/Dashboard";
import { footerTexts } from "../../src/status/overall";
import { DesktopStatusPublisher, pauseAllToggle, resumeWatching } from "../../src/status/publisher";
import { createAppStore, effectiveSourceSettings, type AppStore } from "../../src/store/appStore";
import { mountTestRoot } from "../dom";
import { fakeNativeWithEvents, flush } from "../native";
import { StoreProvider } from "../../src/store/context";

const A = "/m/Winter.scriv";
const B = "/m/Heist.fdx";

type Call = { cmd: string; args: Record<string, unknown> };

function recorder() {
  const calls: Call[] = [];
  const invoke = async (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
    return cmd === "update_source_settings" ? `src-${String(args.path).slice(3, 4)}` : null;
  };
  return { calls, invoke, named: (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args) };
}

function watchedStore(): AppStore {
  const store = createAppStore({ storage: null, writes: false });
  const s = store.getState();
  s.setToken("tok");
  store.setState({ connectionStatus: "connected" });
  for (const p of [A, B]) {
    s.addWatchedPath(p);
    s.setConnectionFor(p, "connected");
  }
  s.setSourceIdsByPath({ [A]: "src-W", [B]: "src-H" });
  s.setFileWatcherActive(true);
  return store;
}

// What every surface says: the tray (its status and its menu's switch), the mini window's first
// line, the dashboard's banner and the footer's right-hand text.
async function surfaces(store: AppStore) {
  const native = recorder();
  new DesktopStatusPublisher(store, { invoke: native.invoke }).publish();
  await flush();
  const tray = native.named("update_tray_status")[0];
  const mini = native.named("publish_mini_status")[0]?.status as { state: string };
  return { tray: [tray.status, tray.watcherActive], mini: mini.state, banner: overallBanner(store.getState(), false)?.kind, footer: footerTexts(store.getState()).right };
}

describe("one truth for watching", () => {
  it("a pause-all undone manuscript by manuscript in Settings leaves no surface saying paused", async () => {
    const store = watchedStore();
    const native = recorder();
    await pauseAllToggle(store, { invoke: native.invoke, transitionEpoch: () => 3 })();
    expect(await surfaces(store)).toEqual({ tray: ["paused", false], mini: "paused", banner: "idle", footer: "Not watching 2 manuscripts" });
    // The settings card's resume: the manuscript's own setting, as the card writes it.
    store.getState().updateSourceSettings(A, { paused: false });
    expect(await surfaces(store)).toEqual({ tray: ["watching", true], mini: "watching", banner: "watching", footer: "Watching 1 of 2 manuscripts" });
    store.getState().updateSourceSettings(B, { paused: false });
    expect(await surfaces(store)).toEqual({ tray: ["watching", true], mini: "watching", banner: "watching", footer: "Not sent to Quenbrix yet" });
    // The tray's switch now reads "Pause" and pauses both again.
    await pauseAllToggle(store, { invoke: native.invoke, transitionEpoch: () => 3 })();
    expect(await surfaces(store)).toMatchObject({ tray: ["paused", false], mini: "paused" });
    // Pausing the last watched manuscript by hand is the same as pausing all.
    await pauseAllToggle(store, { invoke: native.invoke, transitionEpoch: () => 3 })();
    store.getState().updateSourceSettings(A, { paused: true });
    expect(store.getState().fileWatcherActive).toBe(true);
    store.getState().updateSourceSettings(B, { paused: true });
    expect(await surfaces(store)).toMatchObject({ tray: ["paused", false], banner: "idle" });
  });

  it("resumes what the tray paused, or else what was paused by hand", async () => {
    const cases: { name: string; tray: boolean; byHand: string[]; paths: string[] | null; resumed: string[] }[] = [
      { name: "after the tray's pause-all, as the tray would", tray: true, byHand: [], paths: null, resumed: [A, B] },
      { name: "every manuscript paused by hand", tray: false, byHand: [A, B], paths: null, resumed: [A, B] },
      { name: "one manuscript named", tray: false, byHand: [A, B], paths: [B], resumed: [B] },
      { name: "a hand-paused one stays paused when the tray paused the rest", tray: true, byHand: [B], paths: null, resumed: [A] },
    ];
    for (const c of cases) {
      const store = watchedStore();
      const native = recorder();
      for (const p of c.byHand) store.getState().updateSourceSettings(p, { paused: true });
      if (c.tray) await pauseAllToggle(store, { invoke: native.invoke, transitionEpoch: () => 3 })();
      native.calls.length = 0;
      await resumeWatching(store, c.paths, { invoke: native.invoke, transitionEpoch: () => 3 });
      expect(
        native.named("start_watching").map((a) => a.path),
        c.name,
      ).toEqual(c.resumed);
      expect(
        [A, B].filter((p) => !effectiveSourceSettings(store.getState(), p).paused),
        c.name,
      ).toEqual(c.resumed);
      expect(store.getState().fileWatcherActive, c.name).toBe(true);
    }
  });
});

describe("the dashboard's Resume watching", () => {
  const root = mountTestRoot();

  it("resumes watching rather than opening the settings", async () => {
    const store = watchedStore();
    store.getState().setFocusedPath(A);
    const native = fakeNativeWithEvents({
      update_source_settings: (a: Record<string, unknown>) => (a.path === A ? "src-W" : "src-H"),
      stop_watching: true,
      start_watching: {},
      get_identity_conflict: null,
      parse_fdx_file: { title: null, paragraphs: [] },
      parse_scrivener_project: { title: null, documents: [] },
    });
    await pauseAllToggle(store)();
    let settingsOpened = 0;
    root.render(
      <QueryClientProvider client={new QueryClient({ defaultOptions: { queries: { retry: false } } })}>
        <StoreProvider store={store}>
          <Dashboard onOpenSettings={() => (settingsOpened += 1)} />
        </StoreProvider>
      </QueryClientProvider>,
    );
    await act(flush);
    const banner = root.host.querySelector('[data-banner="idle"]');
    expect(banner?.textContent).toContain("Not watching");
    const button = [...(banner?.querySelectorAll("button") ?? [])].find((b) => b.textContent === "Resume watching");
    await act(async () => {
      button?.click();
      for (let i = 0; i < 10; i += 1) await flush();
    });
    expect(settingsOpened).toBe(0);
    expect(native.calls.filter((c) => c.cmd === "start_watching").map((c) => c.args.path)).toEqual([A, B]);
    expect(root.host.querySelector('[data-banner="idle"]')).toBeNull();
    expect(store.getState().fileWatcherActive).toBe(true);
  });
});
