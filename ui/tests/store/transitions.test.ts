import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { currentTransitionEpoch, restoreTransitionEpoch, runAccountOperation, startAccountTransition, watchLease } from "../../src/store/transitions";
import { appStore } from "../../src/store/pageStore";
import { freshPage } from "../account/page";
import { accountNative } from "../native";

const A = "/books/a.scriv";
const B = "/books/b.fdx";
const P = "/books/paused.scriv";

function linkThree() {
  const s = appStore.getState();
  for (const p of [A, B, P]) s.addWatchedPath(p);
  s.updateSourceSettings(P, { paused: true });
  s.setFocusedPath(A);
  s.setToken("tok");
}

async function failureOf(p: Promise<unknown>): Promise<string | null> {
  try {
    await p;
    return null;
  } catch (e) {
    return (e as Error).message;
  }
}

describe("account transitions", () => {
  beforeEach(() => freshPage());
  afterEach(() => vi.useRealTimers());

  it("without watched paths clears the account runtime, raises the generation and moves to the new epoch", async () => {
    const fake = accountNative();
    appStore.getState().setToken("tok");
    appStore.getState().setReleaseChannel("beta");
    const g = await startAccountTransition();
    expect(g).toBe(1);
    expect(currentTransitionEpoch()).toBe(1);
    expect(watchLease("/x")).toEqual({ path: "/x", ownerEpoch: 1 });
    expect(appStore.getState().token).toBeNull();
    expect(appStore.getState().releaseChannel).toBe("beta");
    expect(fake.calls.map((c) => c.cmd)).toEqual(["begin_account_transition"]);
  });

  it("stops every previous-epoch watch with its lease and never restarts a paused manuscript", async () => {
    const fake = accountNative({ stop_watching: (a) => a.path !== P });
    linkThree();
    await startAccountTransition();
    expect(fake.named("stop_watching")).toEqual([
      { path: A, ownerEpoch: 0 },
      { path: B, ownerEpoch: 0 },
      { path: P, ownerEpoch: 0 },
    ]);
    // The paused manuscript had no watch: false is no failure, and nothing watches it now.
    expect(fake.named("reassign_watcher_owner")).toEqual([]);
    expect(fake.named("start_watching")).toEqual([]);
    expect(appStore.getState().watchedPaths).toEqual([]);
  });

  it("takes a false stop for a manuscript with no watch at all as stopped, after asking to hand it over", async () => {
    const fake = accountNative({ stop_watching: (a) => a.path !== B, reassign_watcher_owner: () => false });
    linkThree();
    await expect(startAccountTransition()).resolves.toBe(1);
    expect(fake.named("reassign_watcher_owner")).toEqual([{ path: B, previousOwnerEpoch: 0, newOwnerEpoch: 1 }]);
    expect(fake.named("start_watching")).toEqual([]);
  });

  it("hands over a watch of another epoch, restarts the stopped ones and puts the store back", async () => {
    const fake = accountNative({ stop_watching: (a) => a.path !== B && a.path !== P, reassign_watcher_owner: () => true });
    linkThree();
    const error = await failureOf(startAccountTransition());
    expect(error).toBe("An existing file watcher could not be stopped");
    expect(fake.named("reassign_watcher_owner")).toEqual([{ path: B, previousOwnerEpoch: 0, newOwnerEpoch: 1 }]);
    // A was stopped and comes back under the new epoch; the paused one stays unwatched.
    expect(fake.named("start_watching")).toEqual([{ path: A, ownerEpoch: 1 }]);
    const s = appStore.getState();
    expect(s.watchedPaths).toEqual([A, B, P]);
    expect(s.token).toBe("tok");
    expect(s.authGeneration).toBe(1);
  });

  it("fails with the restore text when handing a watch over fails", async () => {
    accountNative({
      stop_watching: (a) => a.path !== B,
      reassign_watcher_owner: () => {
        throw "watcher belongs to a different account transition";
      },
    });
    linkThree();
    expect(await failureOf(startAccountTransition())).toBe("An existing file watcher could not be restored");
  });

  it("starts a watch under the new epoch once a stop that ran past the time limit answers", async () => {
    vi.useFakeTimers();
    let answerStop!: (v: boolean) => void;
    const fake = accountNative({
      stop_watching: (a) => (a.path === A ? new Promise<boolean>((r) => (answerStop = r)) : true),
      reassign_watcher_owner: () => true,
    });
    appStore.getState().addWatchedPath(A);
    const outcome = failureOf(startAccountTransition());
    await vi.advanceTimersByTimeAsync(10_000);
    expect(await outcome).toBe("An existing file watcher could not be stopped");
    expect(fake.named("start_watching")).toEqual([]);
    answerStop(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.named("start_watching")).toEqual([{ path: A, ownerEpoch: 1 }]);
  });

  it("keeps a paused manuscript unwatched even when its stop answers late", async () => {
    vi.useFakeTimers();
    let answerStop!: (v: boolean) => void;
    const fake = accountNative({ stop_watching: () => new Promise<boolean>((r) => (answerStop = r)), reassign_watcher_owner: () => false });
    appStore.getState().addWatchedPath(P);
    appStore.getState().updateSourceSettings(P, { paused: true });
    const outcome = failureOf(startAccountTransition());
    await vi.advanceTimersByTimeAsync(10_000);
    await outcome;
    answerStop(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.named("start_watching")).toEqual([]);
  });

  it.each([
    ["an epoch past the safe integers", { previousEpoch: 2 ** 53, currentEpoch: 2 ** 53 + 1 }],
    ["a missing epoch", { previousEpoch: 0 }],
    ["no answer", null],
  ])("refuses %s", async (_what, answer) => {
    accountNative({ begin_account_transition: () => answer });
    expect(await failureOf(startAccountTransition())).toBe("Native account transition could not be started");
  });

  it("restores the native epoch but never lowers its own", async () => {
    const fake = accountNative();
    fake.epoch = 4;
    await expect(restoreTransitionEpoch()).resolves.toBe(4);
    fake.epoch = 2;
    await expect(restoreTransitionEpoch()).resolves.toBe(4);
    fake.handlers.get_account_transition_epoch = () => -1;
    expect(await failureOf(restoreTransitionEpoch())).toBe("Native account transition could not be restored");
  });

  it("runs queued account operations strictly one after the other, even after a failure", async () => {
    const order: string[] = [];
    let release!: () => void;
    const first = runAccountOperation(async () => {
      order.push("first start");
      await new Promise<void>((r) => (release = r));
      order.push("first end");
      throw new Error("first failed");
    });
    const second = runAccountOperation(async () => {
      order.push("second");
      return 2;
    });
    await Promise.resolve();
    release();
    await expect(first).rejects.toThrow("first failed");
    await expect(second).resolves.toBe(2);
    expect(order).toEqual(["first start", "first end", "second"]);
  });
});
