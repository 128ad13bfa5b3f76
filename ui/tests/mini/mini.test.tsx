import { act } from "react";
import { describe, expect, it } from "vitest";

import { MiniView } from "../../src/mini/MiniView";
import { MiniWindowSettings } from "../../src/mini/MiniWindowSettings";
import { confirmedResults, kindLabel, miniCountText, miniStateText, miniSummary } from "../../src/store/summary";
import { createAppStore } from "../../src/store/appStore";
import { mountTestRoot } from "../dom";
import { fakeNativeWithEvents, flush } from "../native";

const result = (over: Record<string, unknown> = {}) => ({
  is_valid: false,
  errors: [{ rule_id: "r1", rule_type: "timeline_conflict", message: "a" }],
  warnings: [{ rule_id: "r2", rule_type: "Character-Trait", message: "b" }],
  info: [{ rule_id: "r3", rule_type: "note", message: "c" }],
  rules_checked: 10,
  rules_unexamined: 0,
  ...over,
});

function storeWith(entries: [string, Record<string, unknown> | null][]) {
  const store = createAppStore({ storage: null, writes: false });
  for (const [path, v] of entries) {
    store.getState().addWatchedPath(path);
    if (v) store.getState().setValidationStateFor(path, v);
  }
  return store;
}

describe("the confirmed counts", () => {
  it("count only when every manuscript has a current, complete, fully examined result", () => {
    const done = { status: "complete", results: result() };
    const cases: [string, [string, Record<string, unknown> | null][], boolean][] = [
      ["no manuscript", [], false],
      [
        "one never checked",
        [
          ["/a", done],
          ["/b", null],
        ],
        false,
      ],
      ["still validating", [["/a", { status: "validating", results: result() }]], false],
      ["stale", [["/a", { ...done, stale: true }]], false],
      ["rules left unexamined", [["/a", { status: "complete", results: result({ rules_unexamined: 2 }) }]], false],
      ["invalid without an open finding", [["/a", { status: "complete", results: result({ errors: [], warnings: [] }) }]], false],
      ["invalid for its warnings alone", [["/a", { status: "complete", results: result({ errors: [] }) }]], true],
      ["no rules checked", [["/a", { status: "complete", results: result({ rules_checked: 0 }) }]], false],
      ["rules checked unknown", [["/a", { status: "complete", results: result({ rules_checked: null }) }]], false],
      ["unexamined unknown", [["/a", { status: "complete", results: result({ rules_unexamined: null }) }]], true],
      [
        "both complete",
        [
          ["/a", done],
          ["/b", done],
        ],
        true,
      ],
    ];
    for (const [name, entries, confirmed] of cases) {
      expect([name, confirmedResults(storeWith(entries).getState()) !== null]).toEqual([name, confirmed]);
    }
  });

  it("a save after the check makes the counts unconfirmed", () => {
    const store = storeWith([["/a", { status: "complete", results: result(), completedSaveRevision: 0 }]]);
    expect(miniSummary(store.getState()).openCount).toBe(2);
    store.getState().setLastChangeDetectedAtFor("/a", new Date().toISOString());
    expect(miniSummary(store.getState())).toEqual({ openCount: null, kinds: [] });
  });

  it("sum errors and warnings, not info, and keep the first three kinds", () => {
    const store = storeWith([
      ["/a", { status: "complete", results: result() }],
      [
        "/b",
        {
          status: "complete",
          results: result({
            errors: [
              { rule_id: "x", rule_type: "TIMELINE CONFLICT" },
              { rule_id: "y", rule_type: "location" },
            ],
            warnings: [{ rule_id: "z", rule_type: "9lives" }],
          }),
        },
      ],
    ]);
    expect(miniSummary(store.getState())).toEqual({ openCount: 5, kinds: ["Timeline conflict", "Character trait", "Location"] });
  });
});

describe("kind labels", () => {
  it("turn rule types into words and anything odd into Other", () => {
    const cases: [unknown, string][] = [
      ["timeline_conflict", "Timeline conflict"],
      ["Timeline-Conflict", "Timeline conflict"],
      ["TIMELINE CONFLICT", "Timeline conflict"],
      ["timeline__-conflict", "Timeline conflict"],
      ["CHARACTER", "Character"],
      ["trait_", "Trait"],
      ["a".repeat(31), `A${"a".repeat(30)}`],
      ["a".repeat(32), "Other"],
      ["9lives", "Other"],
      ["_private", "Other"],
      ["pov/voice", "Other"],
      ["", "Other"],
      [null, "Other"],
    ];
    for (const [type, label] of cases) expect([type, kindLabel(type)]).toEqual([type, label]);
  });
});

describe("mini texts", () => {
  it("read the state and the count", () => {
    expect(["watching", "syncing", "validating", "warning", "error", "no_project", "signed_out", "offline", "connecting", "paused", null].map(miniStateText)).toEqual([
      "Watching your manuscript",
      "Saving changes",
      "Checking your story",
      "Needs attention",
      "Needs attention",
      "No manuscript linked",
      "Signed out",
      "Offline",
      "Connecting",
      "Paused",
      "Waiting for the Companion",
    ]);
    expect([null, 0, 1, 7].map(miniCountText)).toEqual(["Issues: not confirmed", "No issues found", "1 possible issue", "7 possible issues"]);
  });
});

// Event subscriptions answer ids; the test delivers an event through the native hook.
function miniNative(status: unknown, answerLater = false) {
  let answer: (v: unknown) => void = () => {};
  const { calls, emit } = fakeNativeWithEvents({
    mini_get_status: () => (answerLater ? new Promise((resolve) => (answer = resolve)) : status),
    mini_open_main: null,
    get_floating_window: true,
    set_floating_window: () => {
      throw "no display";
    },
  });
  return { calls, emit, answer: (v: unknown) => answer(v) };
}

describe("the mini view", () => {
  const root = mountTestRoot();

  it("waits for the Companion, then shows the status it is sent", async () => {
    const native = miniNative(null);
    root.render(<MiniView />);
    await act(flush);
    expect(root.host.textContent).toBe("Waiting for the CompanionIssues: not confirmed");
    await act(async () => native.emit("mini:status", { state: "validating", openCount: 3, kinds: ["Timeline", "Location"] }));
    expect(root.host.querySelector(".qb-mini__state")?.textContent).toBe("Checking your story");
    expect(root.host.querySelector(".qb-mini__count")?.textContent).toBe("3 possible issues");
    expect([...root.host.querySelectorAll(".qb-mini__kind")].map((k) => k.textContent)).toEqual(["Timeline", "Location"]);
    await act(async () => (root.host.querySelector("button[aria-label='Open Quenbrix Companion']") as HTMLButtonElement).click());
    expect(native.calls.map((c) => c.cmd)).toEqual(["plugin:event|listen", "mini_get_status", "mini_open_main"]);
  });

  it("keeps an event that came before the stored status", async () => {
    const native = miniNative(null, true);
    root.render(<MiniView />);
    await act(flush);
    await act(async () => native.emit("mini:status", { state: "syncing", openCount: 0, kinds: [] }));
    await act(async () => native.answer({ state: "watching", openCount: null, kinds: [] }));
    expect(root.host.querySelector(".qb-mini__state")?.textContent).toBe("Saving changes");
    expect(root.host.querySelector(".qb-mini__count")?.textContent).toBe("No issues found");
    expect(root.host.querySelector(".qb-mini__kinds")).toBeNull();
  });

  it("takes the stored status when no event came", async () => {
    miniNative({ state: "paused", openCount: 1, kinds: [] });
    root.render(<MiniView />);
    await act(flush);
    expect(root.host.textContent).toBe("Paused1 possible issue");
  });
});

describe("the mini window setting", () => {
  const root = mountTestRoot();

  it("starts disabled, follows the tray, and shows the old value again when switching fails", async () => {
    const native = miniNative(null);
    root.render(<MiniWindowSettings />);
    const box = () => root.host.querySelector("input") as HTMLInputElement;
    expect([box().checked, box().disabled]).toEqual([false, true]);
    await act(flush);
    expect([box().checked, box().disabled]).toEqual([true, false]);
    await act(async () => native.emit("mini:setting-changed", false));
    expect(box().checked).toBe(false);
    await act(async () => box().click());
    await act(flush);
    expect(box().checked).toBe(false);
    expect(native.calls.filter((c) => c.cmd === "set_floating_window").map((c) => c.args)).toEqual([{ enabled: true }]);
  });
});
