import { describe, expect, it } from "vitest";
import { shallow } from "zustand/shallow";

import { createAppStore } from "../../src/store/appStore";
import { scopeOf } from "../../src/sync/sourceSessions";

// The focused manuscript's units are read again when its scope changes, and the views select the
// scope with a shallow comparison: the same settings must give a scope equal field by field.
describe("the scope of a manuscript's units", () => {
  it.each([
    ["no settings of its own", null],
    ["an empty excluded list", { excludedUnitIds: [] }],
    ["excluded units", { excludedUnitIds: ["u1", "u2"], includeResearch: true }],
  ])("is the same field by field when built twice, with %s", (_what, settings) => {
    const store = createAppStore({ storage: null, writes: false });
    store.getState().addWatchedPath("/m/Novel.scriv");
    if (settings) store.getState().updateSourceSettings("/m/Novel.scriv", settings);
    const state = store.getState();
    expect(shallow(scopeOf(state, "/m/Novel.scriv"), scopeOf(state, "/m/Novel.scriv"))).toBe(true);
  });

  it("differs once the settings change what is read", () => {
    const store = createAppStore({ storage: null, writes: false });
    const before = scopeOf(store.getState(), "/m/Novel.scriv");
    store.getState().updateSourceSettings("/m/Novel.scriv", { excludedUnitIds: ["u1"] });
    expect(shallow(before, scopeOf(store.getState(), "/m/Novel.scriv"))).toBe(false);
  });
});
