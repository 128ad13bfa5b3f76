import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import {
  Channel,
  errorText,
  invoke,
  isIdentityChoiceRequired,
  isNotWatched,
  isTransitionBusy,
  listenEvent,
  nativeHooks,
  recordDiagnosticEvent,
  retryWhileTransitionBusy,
  setNativeWire,
  withTimeout,
} from "../src/native/bridge";
import { recordingNative } from "./native";

describe("withTimeout", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("fails with the timeout text after the default 10 s, and a late answer changes nothing", async () => {
    let settle!: (v: string) => void;
    const late = new Promise<string>((resolve) => (settle = resolve));
    const bounded = withTimeout(late);
    const seen = bounded.catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(9999);
    settle("too late");
    await vi.advanceTimersByTimeAsync(0);
    // Settled first: the answer passes through.
    await expect(bounded).resolves.toBe("too late");

    const never = withTimeout(new Promise<string>(() => {}));
    const failure = never.catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(10000);
    const error = await failure;
    expect(error).toBeInstanceOf(Error);
    expect(errorText(error)).toBe("operation timed out");
    void seen;
  });

  it("passes a rejection through unchanged and honours a custom limit", async () => {
    await expect(withTimeout(Promise.reject("stale account transition"), 50)).rejects.toBe("stale account transition");
    const p = withTimeout(new Promise(() => {}), 50).catch(errorText);
    await vi.advanceTimersByTimeAsync(50);
    expect(await p).toBe("operation timed out");
  });
});

describe("retryWhileTransitionBusy", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("five busy failures then success: the caller gets the success after 5 waits of 50 ms", async () => {
    let runs = 0;
    const step = async () => {
      runs += 1;
      if (runs <= 5) throw "account transition busy; try again";
      return "done";
    };
    const started = Date.now();
    const result = retryWhileTransitionBusy(step);
    await vi.advanceTimersByTimeAsync(250);
    await expect(result).resolves.toBe("done");
    expect(runs).toBe(6);
    expect(Date.now() - started).toBe(250);
  });

  it("six busy failures in a row: the sixth reaches the caller", async () => {
    let runs = 0;
    const result = retryWhileTransitionBusy(async () => {
      runs += 1;
      throw new Error(`account transition busy; try again (${runs})`);
    }).catch(errorText);
    await vi.advanceTimersByTimeAsync(1000);
    expect(await result).toBe("account transition busy; try again (6)");
    expect(runs).toBe(6);
  });

  it("any other failure is not retried", async () => {
    let runs = 0;
    const result = retryWhileTransitionBusy(async () => {
      runs += 1;
      throw "stale account transition";
    });
    await expect(result).rejects.toBe("stale account transition");
    expect(runs).toBe(1);
  });
});

describe("recognised failure texts", () => {
  it.each([
    ["identity_choice_required", true, false, false],
    ["identity_choice_required ", false, false, false],
    ["error: identity_choice_required", false, false, false],
    ["not_watched:/home/a/Novel.scriv", false, true, false],
    ["path not_watched:/x", false, false, false],
    ["account transition busy; try again", false, false, true],
    ["sync failed: account transition busy", false, false, true],
    ["Account transition busy", false, false, false],
    ["operation timed out", false, false, false],
  ])("%j", (text, identity, notWatched, busy) => {
    for (const value of [text, new Error(text)]) {
      expect(isIdentityChoiceRequired(value)).toBe(identity);
      expect(isNotWatched(value)).toBe(notWatched);
      expect(isTransitionBusy(value)).toBe(busy);
    }
  });

  it("reads non-error values as text", () => {
    expect(errorText(42)).toBe("42");
    expect(errorText(null)).toBe("null");
    expect(errorText({ a: 1 })).toBe('{"a":1}');
  });
});

describe("invoke and events", () => {
  it("sends an empty argument object for a command without arguments", async () => {
    const calls = recordingNative(() => null);
    await invoke("mini_get_status");
    expect(calls).toEqual([{ cmd: "mini_get_status", args: {} }]);
  });

  it("rejects with the native error text", async () => {
    recordingNative(() => {
      throw "Command publish_mini_status not allowed by ACL";
    });
    await expect(invoke("publish_mini_status")).rejects.toBe("Command publish_mini_status not allowed by ACL");
  });

  it("delivers event payloads to the listener and unsubscribes locally first", async () => {
    const calls = recordingNative((cmd) => (cmd === "plugin:event|listen" ? 7 : null));
    const seen: unknown[] = [];
    const unlisten = await listenEvent("deep-link://new-url", (m) => seen.push(m.payload));
    expect(calls[0]).toEqual({
      cmd: "plugin:event|listen",
      args: { event: "deep-link://new-url", target: { kind: "Any" } },
    });
    nativeHooks().onEvent(7, ["quenbrix://auth/callback?code=1"]);
    nativeHooks().onEvent(8, ["other listener"]);
    unlisten();
    nativeHooks().onEvent(7, ["after unlisten"]);
    expect(seen).toEqual([["quenbrix://auth/callback?code=1"]]);
    expect(calls[1]).toEqual({ cmd: "plugin:event|unlisten", args: { event: "deep-link://new-url", eventId: 7 } });
  });

  it("swallows both a throw and a rejection of a diagnostic event", async () => {
    recordingNative(() => Promise.reject("diagnostic_store_unavailable"));
    expect(() => recordDiagnosticEvent("sync", "sync_failed")).not.toThrow();
    setNativeWire({
      post: () => {
        throw new Error("boom");
      },
    });
    expect(() => recordDiagnosticEvent("auth", "session_restore_failed")).not.toThrow();
  });
});

describe("Channel", () => {
  it("delivers in sequence order, holds early arrivals and frees itself after the end marker", () => {
    const seen: unknown[] = [];
    const channel = new Channel<string>((m) => seen.push(m));
    const hooks = nativeHooks();
    hooks.onChannel(channel.id, 2, "c", false);
    hooks.onChannel(channel.id, 0, "a", false);
    expect(seen).toEqual(["a"]);
    hooks.onChannel(channel.id, 3, null, true);
    hooks.onChannel(channel.id, 1, "b", false);
    expect(seen).toEqual(["a", "b", "c"]);
    hooks.onChannel(channel.id, 4, "late", false);
    expect(seen).toEqual(["a", "b", "c"]);
    expect(JSON.stringify({ onEvent: channel })).toBe(`{"onEvent":"__CHANNEL__:${channel.id}"}`);
  });

  it("re-raises a handler's exception outside delivery, so later messages still arrive", () => {
    vi.useFakeTimers();
    const seen: string[] = [];
    const channel = new Channel<string>((m) => {
      seen.push(m);
      if (m === "a") throw new Error("handler failed");
    });
    nativeHooks().onChannel(channel.id, 0, "a", false);
    nativeHooks().onChannel(channel.id, 1, "b", false);
    expect(seen).toEqual(["a", "b"]);
    expect(() => vi.runAllTimers()).toThrow("handler failed");
    vi.useRealTimers();
  });
});
