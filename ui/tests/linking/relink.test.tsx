import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";

import { resetTransitionsForTest } from "../../src/store/transitions";
import { relinkMovedSource, RelinkCard, RELINK_REFUSED_FDX, RELINK_REFUSED_SCRIVENER } from "../../src/linking/RelinkCard";
import { createAppStore } from "../../src/store/appStore";
import { mountTestRoot } from "../dom";
import { fakeNative, flush } from "../native";
import { StoreProvider } from "../../src/store/context";

const root = mountTestRoot();
afterEach(() => resetTransitionsForTest());

async function press(relinked: string[], path: string) {
  const store = createAppStore({ storage: null });
  root.render(
    <StoreProvider store={store}>
      <RelinkCard path={path} onRelinked={(p) => relinked.push(p)} />
    </StoreProvider>,
  );
  await act(async () => {
    root.host.querySelector("button")?.click();
    await flush();
    await flush();
  });
  return root.host.querySelector('[role="alert"]')?.textContent ?? null;
}

describe("the relink card", () => {
  it("asks for the moved folder and relinks when the native side recognises the project", async () => {
    const calls = fakeNative({ "plugin:dialog|open": "/new/Novel.scriv", relink_source: true });
    const relinked: string[] = [];
    expect(await press(relinked, "/old/Novel.scriv")).toBeNull();
    expect(root.host.textContent).toContain("Project not found");
    expect(calls).toEqual([
      { cmd: "plugin:dialog|open", args: { options: { directory: true, multiple: false } } },
      { cmd: "relink_source", args: { originalPath: "/old/Novel.scriv", newPath: "/new/Novel.scriv", transitionEpoch: 0 } },
    ]);
    expect(relinked).toEqual(["/new/Novel.scriv"]);
  });

  it.each([
    ["/old/Pilot.fdx", { relink_source: false }, RELINK_REFUSED_FDX],
    ["/old/Novel.scriv", { relink_source: false }, RELINK_REFUSED_SCRIVENER],
    ["/old/Novel.scriv", { relink_source: () => Promise.reject(new Error("permission denied")) }, "The chosen location could not be read, so nothing was relinked: permission denied"],
    ["/old/Novel.scriv", { "plugin:dialog|open": () => Promise.reject(new Error("")) }, "The chosen location could not be read, so nothing was relinked."],
  ])("says why %s was not relinked", async (path, answers, text) => {
    fakeNative({ "plugin:dialog|open": "/somewhere/else", ...answers });
    const relinked: string[] = [];
    expect(await press(relinked, path)).toBe(text);
    expect(relinked).toEqual([]);
    expect(root.host.querySelector("button")?.textContent).toBe("Locate moved project…");
  });

  it("asks for a script with the script filter", async () => {
    const calls = fakeNative({ "plugin:dialog|open": null });
    await press([], "/old/Pilot.fdx");
    expect(calls[0].args).toEqual({ options: { directory: false, multiple: false, filters: [{ name: "Final Draft script", extensions: ["fdx"] }] } });
  });
});

describe("following a relinked manuscript", () => {
  it("moves the entries and the watch to the new place", async () => {
    const calls = fakeNative({ stop_watching: true, start_watching: true });
    const store = createAppStore({ storage: null });
    store.getState().addWatchedPath("/old/Novel.scriv");
    let cleared = 0;
    await relinkMovedSource(store, "/old/Novel.scriv", "/new/Novel.scriv", () => cleared++);
    expect(store.getState().watchedPaths).toEqual(["/new/Novel.scriv"]);
    expect(cleared).toBe(1);
    expect(calls.map((c) => [c.cmd, c.args.path])).toEqual([
      ["stop_watching", "/old/Novel.scriv"],
      ["start_watching", "/new/Novel.scriv"],
    ]);
  });

  it("keeps the entries under the spelling the new watch answers", async () => {
    const calls = fakeNative({ stop_watching: true, start_watching: { success: true, cloud_sync_warning: null, path: "/real/Novel.scriv" } });
    const store = createAppStore({ storage: null });
    store.getState().addWatchedPath("/old/Novel.scriv");
    await relinkMovedSource(store, "/old/Novel.scriv", "/linked/Novel.scriv/", () => {});
    expect(store.getState().watchedPaths).toEqual(["/real/Novel.scriv"]);
    expect(calls.map((c) => [c.cmd, c.args.path])).toEqual([
      ["stop_watching", "/old/Novel.scriv"],
      ["start_watching", "/linked/Novel.scriv/"],
    ]);
  });

  it("changes nothing but the mark when the new place is another watched manuscript", async () => {
    const calls = fakeNative({});
    const store = createAppStore({ storage: null });
    store.getState().addWatchedPath("/old/Novel.scriv");
    store.getState().addWatchedPath("/other/Novel.scriv");
    let cleared = 0;
    await relinkMovedSource(store, "/old/Novel.scriv", "/other/Novel.scriv", () => cleared++);
    expect(store.getState().watchedPaths).toEqual(["/old/Novel.scriv", "/other/Novel.scriv"]);
    expect(cleared).toBe(1);
    expect(calls).toEqual([]);
  });
});
