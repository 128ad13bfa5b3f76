import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import type { Channel } from "../../src/native/bridge";
import { createAppStore, type AppStore } from "../../src/store/appStore";
import { MANIFEST_LIMIT_MS, UpdateController, updateErrorText, type UpdatePorts } from "../../src/updates/controller";
import { fakeNative, flush, type NativeAnswer } from "../native";
import { held } from "../watch/fixtures";

type Deferred<T> = ReturnType<typeof held<T>>;

const ENDPOINT = "https://releases.quenbrix.com";
const ID_15 = "0123456789abcdef0123456789abcdef";
const identity = { install_id: ID_15, target: "linux-x86_64" };

function manifest(version = "0.1.25", channel = "stable", patch: Record<string, unknown> = {}) {
  return {
    version,
    notes: "Fixes",
    pub_date: "2026-12-01T10:00:00Z",
    channel,
    rollout: 100,
    platforms: { "linux-x86_64": { url: `${ENDPOINT}/files/u.tar`, signature: "c2ln" } },
    ...patch,
  };
}

const metadata = (version: string) => ({ rid: 1, currentVersion: "0.1.24", version, date: null, body: null, rawJson: {} });

// The rollout's hash is worked out off the main thread, in a pool a busy machine may be slow to
// reach: a settle waits for every hash begun, not for a number of turns alone.
const hashing = new Set<Promise<unknown>>();
const digest = crypto.subtle.digest.bind(crypto.subtle);
beforeAll(() => {
  vi.spyOn(crypto.subtle, "digest").mockImplementation((...args: Parameters<SubtleCrypto["digest"]>) => {
    const done = digest(...args);
    const gone = () => void hashing.delete(done);
    hashing.add(done);
    done.then(gone, gone);
    return done;
  });
});
afterAll(() => vi.restoreAllMocks());

async function settle() {
  do {
    await Promise.allSettled([...hashing]);
    for (let i = 0; i < 10; i += 1) await flush();
  } while (hashing.size > 0);
}

// The outside of the controller: manifests per address (a value, an error to throw, or a pending
// answer), product events, timers run by hand, and the browser's online signal.
function outside() {
  const manifests = new Map<string, unknown>();
  const fetched: string[] = [];
  const events: [string, Record<string, unknown>][] = [];
  const timers: { run: () => void; ms: number; cleared: boolean }[] = [];
  const online = { value: true, listeners: new Set<() => void>() };
  let restarts = 0;
  let restart: () => Promise<unknown> = async () => {
    restarts += 1;
  };
  const ports: Partial<UpdatePorts> = {
    fetch: async (url) => {
      fetched.push(url);
      const answer = manifests.get(url);
      if (answer instanceof Error) throw answer;
      const body = answer && typeof (answer as Deferred<unknown>).promise === "object" ? await (answer as Deferred<unknown>).promise : answer;
      if (typeof body === "number") return { ok: false, status: body, json: async () => ({}) };
      return { ok: true, status: 200, json: async () => (body === "not json" ? Promise.reject(new SyntaxError("bad")) : body) };
    },
    capture: (event, properties) => void events.push([event, properties]),
    online: () => online.value,
    onOnline: (listener) => {
      online.listeners.add(listener);
      return () => online.listeners.delete(listener);
    },
    setTimer: (run, ms) => {
      const t = { run, ms, cleared: false };
      timers.push(t);
      return t;
    },
    clearTimer: (t) => {
      (t as { cleared: boolean }).cleared = true;
    },
    restart: () => restart(),
  };
  return {
    ports,
    manifests,
    fetched,
    events,
    timers,
    online,
    get restarts() {
      return restarts;
    },
    setRestart(next: () => Promise<unknown>) {
      restart = next;
    },
    async fireTimer() {
      const t = timers.find((x) => !x.cleared && x.run);
      if (!t) throw new Error("no timer pending");
      t.cleared = true;
      t.run();
      await settle();
      return t.ms;
    },
  };
}

const STABLE = `${ENDPOINT}/companion/stable/latest.json`;
const BETA = `${ENDPOINT}/companion/beta/latest.json`;

function nativeSide(extra: Record<string, NativeAnswer | unknown> = {}) {
  return fakeNative({
    updater_identity: identity,
    "plugin:app|version": "0.1.24",
    record_diagnostic_event: null,
    mark_session_clean: null,
    reopen_session_marker: null,
    check_update_for_channel: metadata("0.1.25"),
    "plugin:updater|download_and_install": (args: Record<string, unknown>) => {
      const channel = args.onEvent as Channel<unknown>;
      channel.receive(0, { event: "Started", data: { contentLength: 1000 } }, false);
      channel.receive(1, { event: "Progress", data: { chunkLength: 333 } }, false);
      channel.receive(2, { event: "Progress", data: { chunkLength: 667 } }, false);
      channel.receive(3, { event: "Finished" }, false);
      return null;
    },
    ...extra,
  });
}

describe("the update controller", () => {
  let store: AppStore;
  let world: ReturnType<typeof outside>;

  beforeEach(() => {
    store = createAppStore({ storage: null, writes: false });
    store.getState().setAutoUpdateEnabled(false);
    world = outside();
    world.manifests.set(STABLE, manifest());
    world.manifests.set(BETA, manifest("0.1.26-beta.1", "beta"));
  });

  function started() {
    const c = new UpdateController(store, world.ports);
    c.start();
    return c;
  }

  // A check of the stable manifest whose answer the test gives.
  async function pendingCheck() {
    const pending = held<unknown>();
    world.manifests.set(STABLE, pending);
    const c = started();
    const first = c.checkForUpdate();
    await settle();
    return { pending, c, first };
  }

  it("offers a newer build, records the check and installs the approved version with its progress", async () => {
    const calls = nativeSide();
    const c = started();
    const progress: number[] = [];
    c.subscribe(() => progress.push(c.getSnapshot().downloadProgress));
    await c.checkForUpdate();
    expect(c.getSnapshot()).toEqual({
      status: "available",
      updateAvailable: { version: "0.1.25", date: "2026-12-01T10:00:00Z", body: "Fixes", forced: false },
      downloadProgress: 0,
      errorKind: null,
    });
    expect(world.events).toEqual([["companion.update_check_completed", { update_available: true, decision_reason: "available", channel: "stable" }]]);
    progress.length = 0;
    await c.downloadAndInstall();
    expect(progress).toEqual([0, 33, 100, 100, 100]);
    expect(calls.map((x) => x.cmd)).toEqual([
      "updater_identity",
      "plugin:app|version",
      "plugin:app|version",
      "check_update_for_channel",
      "mark_session_clean",
      "plugin:updater|download_and_install",
    ]);
    expect(calls[3].args).toEqual({ channel: "stable" });
    expect(world.events[1]).toEqual(["companion.update_installed", { from_version: "0.1.24", to_version: "0.1.25" }]);
    expect(world.restarts).toBe(1);
    expect(c.getSnapshot().status).toBe("restart-required");
    expect(c.getSnapshot().errorKind).toBeNull();
  });

  it("fetches the manifest past any cache", async () => {
    nativeSide();
    let init: RequestInit | undefined;
    const c = new UpdateController(store, { ...world.ports, fetch: async (url, i) => ((init = i), world.ports.fetch!(url, i!)) });
    c.start();
    await c.checkForUpdate();
    expect(init).toEqual({ cache: "no-store", signal: expect.any(AbortSignal) });
    expect(init?.signal?.aborted).toBe(false);
  });

  describe("under the manifest's time limit", () => {
    afterEach(() => {
      vi.useRealTimers();
    });

    // A request that ends only when aborted, as the web view's does.
    const untilAborted = (signal: AbortSignal | null | undefined) =>
      new Promise<never>((_resolve, reject) => signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError"))));

    it.each<[string, UpdatePorts["fetch"]]>([
      ["the update server never answers", (_url, init) => untilAborted(init.signal)],
      ["the manifest's body never comes", async (_url, init) => ({ ok: true, status: 200, json: () => untilAborted(init.signal) })],
      ["the manifest's body never comes nor fails", async () => ({ ok: true, status: 200, json: () => new Promise<never>(() => {}) })],
    ])("when %s the check is aborted at the limit and fails as unreachable", async (_name, fetch) => {
      nativeSide();
      let signal: AbortSignal | null | undefined;
      vi.useFakeTimers();
      const c = new UpdateController(store, { ...world.ports, fetch: (url, init) => ((signal = init.signal), fetch(url, init)) });
      c.start();
      const done = c.checkForUpdate();
      await vi.advanceTimersByTimeAsync(MANIFEST_LIMIT_MS - 1);
      expect(signal?.aborted).toBe(false);
      expect(c.getSnapshot().status).toBe("checking");
      await vi.advanceTimersByTimeAsync(1);
      await done;
      expect(signal?.aborted).toBe(true);
      expect(c.getSnapshot()).toMatchObject({ status: "failed", errorKind: "check_failed", updateAvailable: null });
      expect(world.events).toEqual([["companion.update_failed", { error_code: "check_failed", stage: "fetch" }]]);
      expect(c.lastCheckSucceeded).toBe(false);
    });
  });

  it.each<[string, unknown, string]>([
    ["not newer", manifest("0.1.24"), "not_newer"],
    ["another channel's manifest", manifest("0.1.25", "beta"), "channel_mismatch"],
  ])("without an offer (%s) it is up to date and approves nothing", async (_name, m, reason) => {
    nativeSide();
    const c = started();
    world.manifests.set(STABLE, m);
    await c.checkForUpdate();
    expect(c.getSnapshot()).toMatchObject({ status: "up-to-date", updateAvailable: null, errorKind: null });
    expect(world.events).toEqual([["companion.update_check_completed", { update_available: false, decision_reason: reason, channel: "stable" }]]);
    await c.downloadAndInstall();
    expect(c.getSnapshot()).toMatchObject({ status: "failed", errorKind: "no_update" });
  });

  it.each<[string, Record<string, NativeAnswer | unknown>, unknown, string, string]>([
    ["identity refused", { updater_identity: () => Promise.reject("no id") }, manifest(), "check_unavailable", "identity"],
    ["version refused", { "plugin:app|version": () => Promise.reject("x") }, manifest(), "check_unavailable", "version"],
    ["server unreachable", {}, new TypeError("Failed to fetch"), "check_failed", "fetch"],
    ["server answers 503", {}, 503, "check_unavailable", "status_503"],
    ["body is not JSON", {}, "not json", "check_unavailable", "parse"],
  ])("a check whose %s fails with its kind and stage", async (_name, native, answer, kind, stage) => {
    const calls = nativeSide(native);
    world.manifests.set(STABLE, answer);
    const c = started();
    await c.checkForUpdate();
    await flush();
    expect(c.getSnapshot()).toMatchObject({ status: "failed", errorKind: kind, updateAvailable: null });
    expect(world.events).toEqual([["companion.update_failed", { error_code: kind, stage }]]);
    expect(calls.filter((x) => x.cmd === "record_diagnostic_event").map((x) => x.args)).toEqual([{ subsystem: "update", code: "update_check_failed" }]);
    expect(c.lastCheckSucceeded).toBe(false);
  });

  it("stops with the unapproved-version text when the native check finds another version, and installs nothing", async () => {
    const calls = nativeSide({ check_update_for_channel: metadata("0.1.26") });
    const c = started();
    await c.checkForUpdate();
    await c.downloadAndInstall();
    expect(c.getSnapshot()).toMatchObject({ status: "failed", errorKind: "unapproved_version" });
    expect(calls.map((x) => x.cmd)).not.toContain("plugin:updater|download_and_install");
    expect(calls.map((x) => x.cmd)).not.toContain("mark_session_clean");
    expect(calls.map((x) => x.cmd)).not.toContain("record_diagnostic_event");
    expect(world.events.at(-1)).toEqual(["companion.update_failed", { error_code: "unapproved_version" }]);
    expect(updateErrorText("unapproved_version")).toBe("Quenbrix found a different update than the one it approved, so it stopped. Try again in a few minutes.");
  });

  it("takes the manifest's version text verbatim: a v-prefixed offer needs the same text from the native side", async () => {
    world.manifests.set(STABLE, manifest("v0.1.25"));
    nativeSide({ check_update_for_channel: metadata("0.1.25") });
    const c = started();
    await c.checkForUpdate();
    expect(c.getSnapshot().updateAvailable?.version).toBe("v0.1.25");
    await c.downloadAndInstall();
    expect(c.getSnapshot().errorKind).toBe("unapproved_version");
  });

  it("a native null answer is no_update", async () => {
    nativeSide({ check_update_for_channel: null });
    const c = started();
    await c.checkForUpdate();
    await c.downloadAndInstall();
    expect(c.getSnapshot()).toMatchObject({ status: "failed", errorKind: "no_update" });
  });

  it.each<[string, Record<string, NativeAnswer | unknown>]>([
    ["the download is refused", { "plugin:updater|download_and_install": () => Promise.reject("update signature is for another version") }],
    ["the native check fails", { check_update_for_channel: () => Promise.reject("server unreachable") }],
  ])("reopens the session marker and reports install_failed when %s", async (_name, native) => {
    const calls = nativeSide(native);
    const c = started();
    await c.checkForUpdate();
    await c.downloadAndInstall();
    expect(c.getSnapshot()).toMatchObject({ status: "failed", errorKind: "install_failed" });
    expect(calls.map((x) => x.cmd)).toContain("reopen_session_marker");
    expect(calls.filter((x) => x.cmd === "record_diagnostic_event").map((x) => x.args)).toEqual([{ subsystem: "update", code: "update_install_failed" }]);
    expect(world.events.at(-1)).toEqual(["companion.update_failed", { error_code: "install_failed" }]);
    expect(updateErrorText("install_failed")).toBe("Quenbrix couldn't install the update. Try again, or download the latest version from quenbrix.com.");
    expect(world.restarts).toBe(0);
  });

  it("a failed restart after the install asks for a restart by hand", async () => {
    nativeSide();
    world.setRestart(() => Promise.reject(new Error("no process control")));
    const c = started();
    await c.checkForUpdate();
    await c.downloadAndInstall();
    expect(c.getSnapshot()).toMatchObject({ status: "restart-required", errorKind: "restart_required" });
  });

  it("runs one operation at a time: a second check or an install during a check does nothing", async () => {
    const calls = nativeSide();
    const { pending, c, first } = await pendingCheck();
    await c.checkForUpdate();
    await c.downloadAndInstall();
    expect(world.fetched).toEqual([STABLE]);
    expect(c.getSnapshot().status).toBe("checking");
    pending.resolve(manifest());
    await first;
    expect(c.getSnapshot().status).toBe("available");
    expect(calls.filter((x) => x.cmd === "check_update_for_channel")).toEqual([]);
  });

  it("drops a check's result when the channel changed while it ran, and starts afresh", async () => {
    nativeSide();
    const { pending, c, first } = await pendingCheck();
    store.getState().setReleaseChannel("beta");
    expect(c.getSnapshot()).toEqual({ status: "idle", updateAvailable: null, downloadProgress: 0, errorKind: null });
    // The abandoned check no longer holds the controller: a check of the new channel may start.
    await c.checkForUpdate();
    expect(c.getSnapshot().updateAvailable?.version).toBe("0.1.26-beta.1");
    pending.resolve(manifest());
    await first;
    expect(c.getSnapshot().updateAvailable?.version).toBe("0.1.26-beta.1");
    expect(world.events.map((e) => e[1].channel)).toEqual(["beta"]);
  });

  it("drops a failure that arrives after the channel changed", async () => {
    const calls = nativeSide();
    const { pending, c, first } = await pendingCheck();
    store.getState().setReleaseChannel("beta");
    pending.reject(new Error("reset"));
    await first;
    expect(c.getSnapshot().status).toBe("idle");
    expect(world.events).toEqual([]);
    expect(calls.filter((x) => x.cmd === "record_diagnostic_event")).toEqual([]);
  });

  it("choosing beta while a stable offer stands removes the offer and forgets its approval", async () => {
    nativeSide();
    const c = started();
    await c.checkForUpdate();
    store.getState().setReleaseChannel("beta");
    expect(c.getSnapshot().updateAvailable).toBeNull();
    await c.downloadAndInstall();
    expect(c.getSnapshot()).toMatchObject({ status: "failed", errorKind: "no_update" });
  });

  it("a channel change never cuts a download short, and its end then clears the old offer", async () => {
    const gate = held<null>();
    nativeSide({ "plugin:updater|download_and_install": () => gate.promise });
    const c = started();
    await c.checkForUpdate();
    const install = c.downloadAndInstall();
    await settle();
    store.getState().setReleaseChannel("beta");
    expect(c.getSnapshot()).toMatchObject({ status: "downloading", updateAvailable: { version: "0.1.25" } });
    gate.resolve(null);
    await install;
    expect(c.getSnapshot().status).toBe("restart-required");

    // The same, when the download fails: the offer of the old channel goes with it.
    const gate2 = held<null>();
    nativeSide({ "plugin:updater|download_and_install": () => gate2.promise, check_update_for_channel: metadata("0.1.26-beta.1") });
    const d = started();
    await d.checkForUpdate();
    const again = d.downloadAndInstall();
    await settle();
    store.getState().setReleaseChannel("stable");
    gate2.reject("connection reset");
    await again;
    expect(d.getSnapshot()).toMatchObject({ status: "failed", errorKind: "install_failed", updateAvailable: null, downloadProgress: 0 });
  });

  it("a stopped controller changes nothing when a late answer arrives", async () => {
    nativeSide();
    const { pending, c, first } = await pendingCheck();
    c.stop();
    pending.resolve(manifest());
    await first;
    expect(c.getSnapshot().status).toBe("checking");
    expect(world.events).toEqual([]);
  });
});

describe("automatic checking", () => {
  let store: AppStore;
  let world: ReturnType<typeof outside>;

  beforeEach(() => {
    store = createAppStore({ storage: null, writes: false });
    world = outside();
    world.manifests.set(STABLE, new TypeError("Failed to fetch"));
    world.manifests.set(BETA, manifest("0.1.26-beta.1", "beta"));
  });

  it("with the server unreachable runs exactly four checks 5000 ms apart, then one more when the browser is back online", async () => {
    nativeSide();
    const c = new UpdateController(store, world.ports);
    c.start();
    await settle();
    expect(world.fetched).toHaveLength(1);
    const gaps: number[] = [];
    for (let i = 0; i < 3; i += 1) gaps.push(await world.fireTimer());
    expect(gaps).toEqual([5000, 5000, 5000]);
    expect(world.fetched).toHaveLength(4);
    expect(world.timers.filter((t) => !t.cleared)).toEqual([]);
    expect(c.getSnapshot().errorKind).toBe("check_failed");

    world.manifests.set(STABLE, manifest());
    for (const listener of world.online.listeners) listener();
    await settle();
    expect(world.fetched).toHaveLength(5);
    expect(c.getSnapshot().status).toBe("available");
    // Online again after a good check: nothing to do.
    for (const listener of world.online.listeners) listener();
    await settle();
    expect(world.fetched).toHaveLength(5);
  });

  it("tells an offline browser to check its connection", () => {
    expect(updateErrorText("check_failed", false)).toBe("Quenbrix couldn't check for updates. Check your connection and try again.");
    expect(updateErrorText("check_failed", true)).toBe("Quenbrix couldn't reach the update server. Try again.");
  });

  it("stops retrying once a check succeeds", async () => {
    nativeSide();
    const c = new UpdateController(store, world.ports);
    c.start();
    await settle();
    world.manifests.set(STABLE, manifest("0.1.24"));
    await world.fireTimer();
    expect(c.getSnapshot().status).toBe("up-to-date");
    expect(world.timers.filter((t) => !t.cleared)).toEqual([]);
  });

  it.each<[string, (s: AppStore, c: UpdateController) => void, number]>([
    ["switching automatic updates off", (s) => s.getState().setAutoUpdateEnabled(false), 0],
    ["closing the section", (_s, c) => c.stop(), 0],
    ["changing the channel", (s) => s.getState().setReleaseChannel("beta"), 1],
  ])("%s cancels the pending retry and the online listener", async (_name, act, freshChecks) => {
    nativeSide();
    const c = new UpdateController(store, world.ports);
    c.start();
    await settle();
    expect(world.timers.filter((t) => !t.cleared)).toHaveLength(1);
    act(store, c);
    await settle();
    expect(world.timers.filter((t) => !t.cleared)).toHaveLength(0);
    expect(world.online.listeners.size).toBe(freshChecks === 0 ? 0 : 1);
    expect(world.fetched).toHaveLength(1 + freshChecks);
    if (freshChecks) expect(world.fetched.at(-1)).toBe(BETA);
  });

  it("checks only when asked while automatic updates are off, and from the start when they are switched on", async () => {
    nativeSide();
    store.getState().setAutoUpdateEnabled(false);
    const c = new UpdateController(store, world.ports);
    c.start();
    await settle();
    expect(world.fetched).toEqual([]);
    expect(world.online.listeners.size).toBe(0);
    store.getState().setAutoUpdateEnabled(true);
    await settle();
    expect(world.fetched).toEqual([STABLE]);
  });

  it("a channel change while a check runs drops it and checks the new channel at once", async () => {
    nativeSide();
    const pending = held<unknown>();
    world.manifests.set(STABLE, pending);
    const c = new UpdateController(store, world.ports);
    c.start();
    await settle();
    store.getState().setReleaseChannel("beta");
    await settle();
    expect(world.fetched).toEqual([STABLE, BETA]);
    expect(c.getSnapshot().updateAvailable?.version).toBe("0.1.26-beta.1");
    pending.resolve(manifest());
    await settle();
    expect(c.getSnapshot().updateAvailable?.version).toBe("0.1.26-beta.1");
  });
});
