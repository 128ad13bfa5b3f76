import { act } from "react";
import { beforeEach, describe, expect, it } from "vitest";

import { createAppStore, type AppStore } from "../../src/store/appStore";
import { FocusedSourceNote } from "../../src/watch/WatchPanel";
import { mountTestRoot } from "../dom";
import { scriptedNative } from "./fixtures";

const PATH = "/w/novel.scriv";

describe("the focused manuscript's note", () => {
  const root = mountTestRoot();
  let store: AppStore;
  beforeEach(() => {
    scriptedNative({ "plugin:event|listen": () => 1, "plugin:event|unlisten": () => null });
    store = createAppStore({ storage: null, writes: false });
    store.getState().addWatchedPath(PATH);
  });

  it("says a change was detected while the check is queued, with the source's delay", () => {
    root.render(<FocusedSourceNote store={store} />);
    expect(root.host.textContent).toBe("");
    act(() => store.getState().setValidationStateFor(PATH, { queued: true }));
    expect(root.host.querySelector('[role="status"]')?.textContent).toBe(
      "Change detected Your save was picked up. Quenbrix starts checking about 2 seconds after you stop saving.",
    );
    act(() => store.getState().updateSourceSettings(PATH, { frequency: "idle" }));
    expect(root.host.textContent).toContain("about 30 seconds");
    act(() => store.getState().setValidationStateFor(PATH, { queued: false }));
    expect(root.host.querySelector('[role="status"]')).toBeNull();
  });
});
