import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { BackgroundScheduler, QUOTA_PAUSE_MS } from "../../src/checks/autoChecks";
import type { IntegrationContext } from "../../src/checks/ports";
import type { CheckRequestArgs } from "../../src/checks/runner";
import { OFFER_EXPLANATION, OFFER_SAVE_FAILED, ValidationOffer } from "../../src/checks/ValidationOffer";
import { RateLimitError } from "../../src/client/errors";
import { IdentityChoiceRequiredError, SyncInFlightError, syncsInFlight } from "../../src/model/syncGuard";
import { createAppStore, effectiveSourceSettings, lastChangeOf, validationStateOf, type AppStore } from "../../src/store/appStore";
import type { ValidationFrequency } from "../../src/store/records";
import { recordTelemetry, type TelemetryRecorder } from "../telemetry";
import { useFocusedAutoCheck } from "../../src/watch/SourceEventListeners";
import { mountTestRoot } from "../dom";
import { memoryStorage } from "../watch/fixtures";
import { scriptedNative } from "../native";
import { StoreProvider } from "../../src/store/context";

const FOCUS = "/w/focus.scriv";
const OTHER = "/w/other.scriv";
const THIRD = "/w/third.scriv";

let store: AppStore;
let telemetry: TelemetryRecorder;
const save = (path: string) => store.getState().setLastChangeDetectedAtFor(path, new Date().toISOString());
const frequency = (path: string, f: ValidationFrequency) => store.getState().updateSourceSettings(path, { frequency: f });

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(Date.parse("2026-03-01T10:00:00Z"));
  store = createAppStore({ storage: null, writes: false });
  for (const p of [FOCUS, OTHER, THIRD]) {
    store.getState().addWatchedPath(p);
    store.getState().setConnectionFor(p, "connected");
  }
  store.getState().setFocusedPath(FOCUS);
  telemetry = recordTelemetry();
});

afterEach(() => {
  vi.useRealTimers();
  syncsInFlight.clear();
});

describe("the focused source's scheduler", () => {
  const root = mountTestRoot();
  let runs: number[];
  let controller: { isValidating: boolean; isConnected: boolean; runAutoValidation: () => Promise<void> };

  function Harness() {
    useFocusedAutoCheck(store, controller as never);
    return null;
  }
  const draw = () => root.render(<Harness />);
  const queued = (path = FOCUS) => validationStateOf(store.getState(), path).queued;

  beforeEach(() => {
    runs = [];
    controller = { isValidating: false, isConnected: true, runAutoValidation: async () => void runs.push(Date.now()) };
  });

  it("three saves a second apart give one check about 2 s after the third, queued meanwhile", async () => {
    draw();
    const start = Date.now();
    for (let i = 0; i < 3; i += 1) {
      act(() => save(FOCUS));
      expect(queued()).toBe(true);
      await act(() => vi.advanceTimersByTimeAsync(1000));
    }
    await act(() => vi.advanceTimersByTimeAsync(999));
    expect(runs).toEqual([]);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(runs).toEqual([start + 2000 + 2000]);
    expect(queued()).toBe(false);
    expect(lastChangeOf(store.getState(), FOCUS)).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(runs).toHaveLength(1);
  });

  it("a save on an idle source during a check leads to a second check 30 s after that check ends", async () => {
    frequency(FOCUS, "idle");
    controller.isValidating = true;
    draw();
    act(() => save(FOCUS));
    await act(() => vi.advanceTimersByTimeAsync(45_000));
    expect(runs).toEqual([]);
    expect(queued()).toBe(false);
    controller = { ...controller, isValidating: false };
    const ended = Date.now();
    draw();
    expect(queued()).toBe(true);
    await act(() => vi.advanceTimersByTimeAsync(30_000));
    expect(runs).toEqual([ended + 30_000]);
  });

  it.each([
    ["manual", (s: AppStore) => s.getState().updateSourceSettings(FOCUS, { frequency: "manual" })],
    ["paused", (s: AppStore) => s.getState().updateSourceSettings(FOCUS, { paused: true })],
  ])("a %s source is never checked automatically", async (_name, setUp) => {
    setUp(store);
    draw();
    act(() => save(FOCUS));
    await act(() => vi.advanceTimersByTimeAsync(120_000));
    expect(runs).toEqual([]);
    expect(queued()).toBe(false);
  });

  it("without a connection nothing is armed, and a focus switch takes the queued mark off the previous source", async () => {
    controller.isConnected = false;
    draw();
    act(() => save(FOCUS));
    expect(queued()).toBe(false);
    controller = { ...controller, isConnected: true };
    draw();
    expect(queued()).toBe(true);
    act(() => store.getState().setFocusedPath(OTHER));
    expect(queued(FOCUS)).toBe(false);
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(runs).toEqual([]);
  });
});

describe("the background scheduler", () => {
  let checks: { path: string; at: number; auto?: boolean }[];
  let answer: (args: CheckRequestArgs) => Promise<unknown>;
  let context: IntegrationContext | null;
  let scheduler: BackgroundScheduler;
  let reachable: Set<string>;

  function start() {
    scheduler = new BackgroundScheduler({
      store,
      integrationContext: () => context,
      subscribeContext: () => () => {},
      requestCheck: (args) => {
        checks.push({ path: args.path, at: Date.now(), auto: args.auto });
        return answer(args);
      },
    });
    return scheduler.start();
  }

  beforeEach(() => {
    checks = [];
    answer = async () => ({});
    reachable = new Set([OTHER, THIRD]);
    const other = { isSessionReady: true } as unknown as IntegrationContext;
    context = { contextFor: (p: string) => (reachable.has(p) ? other : null) } as unknown as IntegrationContext;
  });

  const checked = () => checks.map((c) => c.path);

  it("checks another source its delay after its last change, the focused one never", async () => {
    const stop = start();
    const t0 = Date.now();
    save(FOCUS);
    save(OTHER);
    await vi.advanceTimersByTimeAsync(1999);
    expect(checks).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(checks).toEqual([{ path: OTHER, at: t0 + 2000, auto: true }]);
    expect(lastChangeOf(store.getState(), OTHER)).toBeNull();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(checked()).toEqual([OTHER]);
    stop();
  });

  it.each([
    ["manual", () => frequency(OTHER, "manual")],
    ["paused", () => store.getState().updateSourceSettings(OTHER, { paused: true })],
    ["not connected", () => store.getState().setConnectionFor(OTHER, "disconnected")],
    ["being checked", () => store.getState().setValidationStateFor(OTHER, { status: "validating" })],
    ["waiting for the service to read it", () => store.getState().setValidationStateFor(OTHER, { status: "pending_ingestion" })],
    ["syncing", () => syncsInFlight.add(OTHER)],
    ["out of the context's reach", () => reachable.delete(OTHER)],
    ["without a focused context", () => (context = null)],
  ])("a source %s is not a candidate", async (_name, setUp) => {
    setUp();
    const stop = start();
    save(OTHER);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(checks).toEqual([]);
    stop();
  });

  it("works through due sources one after another, earliest first", async () => {
    frequency(OTHER, "idle");
    const stop = start();
    save(OTHER);
    await vi.advanceTimersByTimeAsync(1000);
    save(THIRD);
    await vi.advanceTimersByTimeAsync(40_000);
    expect(checked()).toEqual([THIRD, OTHER]);
    stop();
  });

  it("stops retrying after three failures until the next save, which starts a new count", async () => {
    answer = async () => {
      throw new Error("HTTP 500");
    };
    const stop = start();
    save(OTHER);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(checked()).toEqual([OTHER, OTHER, OTHER]);
    expect(lastChangeOf(store.getState(), OTHER)).toBeNull();
    save(OTHER);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(checked()).toHaveLength(6);
    stop();
  });

  it("a sync in flight requeues without counting; an identity choice stops without requeue", async () => {
    let busy = 4;
    answer = async () => {
      if (busy-- > 0) throw new SyncInFlightError();
    };
    const stop = start();
    save(OTHER);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(checked()).toEqual([OTHER, OTHER, OTHER, OTHER, OTHER]);
    answer = async () => {
      throw new IdentityChoiceRequiredError();
    };
    save(THIRD);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(checked().filter((p) => p === THIRD)).toHaveLength(1);
    expect(lastChangeOf(store.getState(), THIRD)).toBeNull();
    stop();
  });

  it("a quota refusal pauses every background check for ten minutes", async () => {
    const quota = { kind: "daily_cap" as const, dailyCap: 10, currentUsage: 10, resetsAt: null };
    answer = async (args) => {
      if (args.path === OTHER && checks.length === 1) throw new RateLimitError("HTTP 429: cap", { quota });
    };
    const stop = start();
    const t0 = Date.now();
    save(OTHER);
    await vi.advanceTimersByTimeAsync(2000);
    save(THIRD);
    await vi.advanceTimersByTimeAsync(QUOTA_PAUSE_MS - 1);
    expect(checked()).toEqual([OTHER]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(
      checks
        .slice(1)
        .map((c) => c.path)
        .sort(),
    ).toEqual([OTHER, THIRD].sort());
    expect(checks[1].at).toBe(t0 + 2000 + QUOTA_PAUSE_MS);
    stop();
  });

  it("a failure after an account change is ignored: no count, no requeue", async () => {
    answer = async () => {
      store.getState().bumpAuthGeneration();
      throw new Error("HTTP 500");
    };
    const stop = start();
    save(OTHER);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(checked()).toEqual([OTHER]);
    expect(scheduler.failuresOf(OTHER)).toBe(0);
    stop();
  });

  it("a check that fails after the scheduler ended requeues the source for the next one", async () => {
    let fail!: (e: unknown) => void;
    answer = () => new Promise((_, reject) => (fail = reject));
    const stop = start();
    save(OTHER);
    await vi.advanceTimersByTimeAsync(2000);
    stop();
    fail(new Error("HTTP 500"));
    await vi.advanceTimersByTimeAsync(0);
    expect(lastChangeOf(store.getState(), OTHER)).not.toBeNull();
    expect(scheduler.failuresOf(OTHER)).toBe(0);
  });
});

describe("the validation offer", () => {
  const root = mountTestRoot();
  const SCRIPT = "/w/pilot.fdx";

  const buttons = () => [...root.host.querySelectorAll("button")].map((b) => b.textContent);
  const click = (label: string) => act(() => [...root.host.querySelectorAll("button")].find((b) => b.textContent === label)?.click());

  function offered(s: AppStore = store) {
    s.getState().addWatchedPath(SCRIPT);
    s.getState().markPathIndexed(SCRIPT);
    s.getState().setConnectionFor(SCRIPT, "connected");
  }

  it("shows its texts once for an indexed, connected, manual source", () => {
    scriptedNative({});
    offered();
    root.render(
      <StoreProvider store={store}>
        <ValidationOffer path={SCRIPT} />
      </StoreProvider>,
    );
    const region = root.host.querySelector('[role="region"]');
    expect(region?.getAttribute("aria-label")).toBe("Automatic validation");
    expect(region?.querySelector("h3")?.textContent).toBe("Check your manuscript automatically?");
    expect(OFFER_EXPLANATION).toBe(
      'Your manuscript is synced. Right now checks only run when you ask. "After each save" checks about 2 seconds after a save; "When I pause" waits 30 seconds after your last save. Companion only reads your files; you can change this any time in Settings.',
    );
    expect(region?.textContent).toContain(OFFER_EXPLANATION);
    expect(buttons()).toEqual(["After each save", "When I pause", "Keep manual"]);
    expect(telemetry.calls.map((c) => c.name)).toEqual(["companion.validation_offer_shown"]);
  });

  it("a chosen frequency is written at once and natively, and the offer goes", async () => {
    const native = scriptedNative({ update_source_settings: () => null });
    offered();
    store.getState().updateSourceSettings(SCRIPT, { projectId: "p1", title: "Pilot" });
    root.render(
      <StoreProvider store={store}>
        <ValidationOffer path={SCRIPT} />
      </StoreProvider>,
    );
    click("When I pause");
    expect(effectiveSourceSettings(store.getState(), SCRIPT).frequency).toBe("idle");
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(native.named("update_source_settings")).toEqual([
      {
        path: SCRIPT,
        projectId: "p1",
        settings: { frequency: "idle", paused: false, includeNonCompile: false, includeResearch: false, title: "Pilot", excludedUnitIds: [] },
        transitionEpoch: 0,
      },
    ]);
    expect(root.host.querySelector('[role="region"]')).toBeNull();
    expect(telemetry.calls.at(-1)).toMatchObject({ name: "companion.validation_offer_accepted", properties: { path: SCRIPT, platform: "final_draft", to: "idle" } });
  });

  it("a refused write puts manual back and says so", async () => {
    scriptedNative({ update_source_settings: () => Promise.reject("stale account transition") });
    offered();
    root.render(
      <StoreProvider store={store}>
        <ValidationOffer path={SCRIPT} />
      </StoreProvider>,
    );
    click("After each save");
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(effectiveSourceSettings(store.getState(), SCRIPT).frequency).toBe("manual");
    expect(root.host.querySelector('[role="alert"]')?.textContent).toBe(OFFER_SAVE_FAILED);
    expect(buttons()).toContain("After each save");
    expect(telemetry.calls.map((c) => c.name)).not.toContain("companion.validation_offer_accepted");
  });

  it("keeping manual hides it for that source only, and a known source stays dismissed after a restart", () => {
    scriptedNative({});
    const storage = memoryStorage();
    store = createAppStore({ storage });
    offered();
    const OTHER_SCRIPT = "/w/other.fdx";
    store.getState().addWatchedPath(OTHER_SCRIPT);
    store.getState().markPathIndexed(OTHER_SCRIPT);
    store.getState().setConnectionFor(OTHER_SCRIPT, "connected");
    store.getState().setSourceIdsByPath({ [SCRIPT]: "final_draft:src-1" });
    root.render(
      <StoreProvider store={store}>
        <ValidationOffer path={SCRIPT} />
      </StoreProvider>,
    );
    click("Keep manual");
    expect(root.host.querySelector('[role="region"]')).toBeNull();
    expect(telemetry.calls.at(-1)).toMatchObject({ name: "companion.validation_offer_dismissed", properties: { path: SCRIPT, platform: "final_draft" } });
    root.render(
      <StoreProvider store={store}>
        <ValidationOffer path={OTHER_SCRIPT} />
      </StoreProvider>,
    );
    expect(root.host.querySelector('[role="region"]')).not.toBeNull();

    const restarted = createAppStore({ storage });
    offered(restarted);
    restarted.getState().setSourceIdsByPath({ [SCRIPT]: "final_draft:src-1" });
    root.render(
      <StoreProvider store={restarted}>
        <ValidationOffer path={SCRIPT} />
      </StoreProvider>,
    );
    expect(root.host.querySelector('[role="region"]')).toBeNull();
  });
});
