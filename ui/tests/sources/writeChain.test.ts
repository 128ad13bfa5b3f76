import { afterEach, describe, expect, it } from "vitest";

import { resetTransitionsForTest } from "../../src/store/transitions";
import { effectiveSourceSettings, createAppStore } from "../../src/store/appStore";
import { SAVE_FAILED_TEXT, SettingsWriteChain } from "../../src/sources/writeChain";
import { fakeNative, flush } from "../native";
import { deferred } from "../deferred";

const PATH = "/home/ada/Novel.scriv";

function setUp() {
  const store = createAppStore({ storage: null });
  store.getState().addWatchedPath(PATH);
  const errors: (string | null)[] = [];
  const chain = new SettingsWriteChain(store, PATH, (e) => errors.push(e));
  return { store, chain, errors, settings: () => effectiveSourceSettings(store.getState(), PATH) };
}

afterEach(() => resetTransitionsForTest());

describe("the settings write chain", () => {
  it("shows a change at once and sends the whole record as the store holds it", async () => {
    const calls = fakeNative({ update_source_settings: true });
    const { chain, settings } = setUp();
    const saved = chain.change({ frequency: "idle" });
    expect(settings().frequency).toBe("idle");
    expect(await saved).toBe(true);
    expect(calls).toEqual([
      {
        cmd: "update_source_settings",
        args: {
          path: PATH,
          projectId: null,
          transitionEpoch: 0,
          settings: { frequency: "idle", paused: false, includeNonCompile: false, includeResearch: false, title: null, excludedUnitIds: [] },
        },
      },
    ]);
  });

  it("sends the second of two quick changes after the first failed, and leaves it in place", async () => {
    const answers = [deferred(), deferred()];
    let n = 0;
    const calls = fakeNative({ update_source_settings: () => answers[n++].promise });
    const { chain, errors, settings } = setUp();
    const first = chain.change({ frequency: "manual" });
    const second = chain.change({ frequency: "idle" });
    await flush();
    expect(calls).toHaveLength(1);
    answers[0].reject("disk full");
    expect(await first).toBe(false);
    // The rollback leaves the frequency: it no longer is the first choice.
    expect(settings().frequency).toBe("idle");
    expect(errors[errors.length - 1]).toBe(SAVE_FAILED_TEXT);
    await flush();
    expect(calls).toHaveLength(2);
    expect((calls[1].args.settings as { frequency: string }).frequency).toBe("idle");
    answers[1].resolve(true);
    expect(await second).toBe(true);
    expect(errors[errors.length - 1]).toBeNull();
  });

  it("rolls back only the keys of the failed change that nothing later altered", async () => {
    const answers = [deferred(), deferred()];
    let n = 0;
    fakeNative({ update_source_settings: () => answers[n++].promise });
    const { chain, settings } = setUp();
    const before = settings();
    const first = chain.save({ ...before, includeResearch: true, includeNonCompile: true }, before);
    void chain.change({ includeNonCompile: false, frequency: "manual" });
    answers[0].reject("source settings exceed limits");
    await first;
    expect(settings()).toMatchObject({ includeResearch: false, includeNonCompile: false, frequency: "manual" });
    answers[1].reject("source is no longer linked");
    await flush();
    await flush();
    expect(settings()).toMatchObject({ includeResearch: false, includeNonCompile: true, frequency: "on_save" });
  });

  it("fails the write when the step before it fails, without sending, and calls its own failure handler", async () => {
    const calls = fakeNative({ update_source_settings: true });
    const { chain, errors, settings } = setUp();
    const before = settings();
    let failed = 0;
    const ok = await chain.save({ ...before, paused: true }, before, {
      beforeWrite: () => Promise.reject(new Error("watch busy")),
      onFailure: () => failed++,
    });
    expect(ok).toBe(false);
    expect(calls).toEqual([]);
    expect(settings().paused).toBe(false);
    expect(failed).toBe(1);
    expect(errors.filter((e) => e !== null)).toEqual([]);
  });
});
