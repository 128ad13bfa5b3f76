// The card for a manuscript that looks like a copy: what it shows, what each choice records, and
// which watches it stops and starts.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { createAppStore, type AppStore } from "../../src/store/appStore";
import { setAccountSource } from "../../src/sync/accountSource";
import { conflictDetail, displayName, folderOf, IdentityConflictCard } from "../../src/sync/IdentityConflictCard";
import { StoreProvider } from "../../src/store/context";
import { scriptedNative, type NativeCall } from "../native";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const OLD = "/home/w/Books/Novel.scriv";
const NEW = "/home/w/Copies/Novel.scriv";
let calls: NativeCall[];
let answers: Record<string, (args: Record<string, unknown>) => unknown>;
let store: AppStore;
let root: Root;
let host: HTMLDivElement;

beforeEach(() => {
  let resolved = false;
  answers = {
    get_identity_conflict: () => (resolved ? null : { stored_path: OLD, new_path: NEW }),
    resolve_identity_conflict: () => (resolved = true),
    stop_watching: () => true,
    start_watching: () => ({ success: true }),
  };
  calls = scriptedNative(answers).calls;
  setAccountSource({ transitionEpoch: () => 3, apiBase: () => "", refreshSession: async () => ({ kind: "unavailable" }), invalidateSession: async () => {} });
  store = createAppStore({ storage: null });
  store.getState().addWatchedPath(OLD);
  store.getState().addWatchedPath(NEW);
  store.getState().setSyncStateFor(NEW, { identityChoicePending: true });
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  setAccountSource(null);
});

const settle = () =>
  act(async () => {
    for (let i = 0; i < 5; i += 1) await Promise.resolve();
  });
const button = (text: string) => [...host.querySelectorAll("button")].find((b) => b.textContent === text) as HTMLButtonElement;
async function show() {
  act(() =>
    root.render(
      <StoreProvider store={store}>
        <IdentityConflictCard path={NEW} />
      </StoreProvider>,
    ),
  );
  await settle();
}
const watchCalls = () => calls.filter((c) => c.cmd.endsWith("_watching")).map((c) => [c.cmd, c.args.path, c.args.ownerEpoch]);

describe("identity conflict card", () => {
  it("shows the copy's and the original's names and folders, with Not now focused", async () => {
    await show();
    const card = host.querySelector('[role="group"]');
    expect(card?.getAttribute("aria-label")).toBe("Possible copy");
    expect(card?.textContent).toContain("This looks like a copy of a manuscript you already added");
    expect(card?.textContent).toContain("‘Novel.scriv’ in /home/w/Copies/ matches ‘Novel.scriv’ in /home/w/Books/, which is still there. Nothing is sent until you choose.");
    expect(card?.textContent).toContain("If you use this one instead, your old copy will stop syncing. Nothing in either file is changed.");
    expect(document.activeElement?.textContent).toBe("Not now");
    expect(calls[0]).toEqual({ cmd: "get_identity_conflict", args: { projectPath: NEW, transitionEpoch: 3 } });
  });

  it.each([
    ["a path", "C:\\Books\\Play.fdx", "Play.fdx", "C:\\Books\\"],
    ["trailing separators", "/a/b.scriv/", "b.scriv", "/a/b.scriv/"],
    ["no separators", "Novel", "Novel", "Novel"],
  ])("names and folders of %s", (_n, path, name, folder) => {
    expect(displayName(path)).toBe(name);
    expect(folderOf(path)).toBe(folder);
    expect(conflictDetail({ stored_path: path, new_path: path })).toContain(`‘${name}’ in ${folder}`);
  });

  it("no conflict shows nothing, even while the choice is pending", async () => {
    answers.get_identity_conflict = () => null;
    await show();
    expect(host.innerHTML).toBe("");
  });

  it("replace: the old path leaves the watched list and its watch stops; the new path is watched again", async () => {
    await show();
    await act(async () => button("I moved it — use this one instead").click());
    await settle();
    expect(calls.find((c) => c.cmd === "resolve_identity_conflict")?.args).toEqual({ projectPath: NEW, choice: "replace", transitionEpoch: 3 });
    expect(watchCalls()).toEqual([
      ["stop_watching", OLD, 3],
      ["stop_watching", NEW, 3],
      ["start_watching", NEW, 3],
    ]);
    expect(store.getState().watchedPaths).toEqual([NEW]);
    expect(store.getState().manuscripts[NEW]?.sync?.identityChoicePending).toBe(false);
    expect(host.innerHTML).toBe("");
  });

  it("separate: both stay watched", async () => {
    await show();
    await act(async () => button("Keep both as separate manuscripts").click());
    await settle();
    expect(watchCalls()).toEqual([
      ["stop_watching", NEW, 3],
      ["start_watching", NEW, 3],
    ]);
    expect(store.getState().watchedPaths).toEqual([OLD, NEW]);
  });

  it.each([
    ["an answer of false", () => false],
    ["a failure", () => Promise.reject("db lock poisoned")],
  ])("%s keeps the card up with the error and sends no watch commands", async (_n, answer) => {
    answers.resolve_identity_conflict = answer;
    await show();
    await act(async () => button("I moved it — use this one instead").click());
    await settle();
    expect(host.querySelector('[role="alert"]')?.textContent).toBe("That could not be saved, so nothing changed.");
    expect(watchCalls()).toEqual([]);
    expect(store.getState().watchedPaths).toEqual([OLD, NEW]);
    expect(button("Not now").disabled).toBe(false);
  });

  it("Not now hides the card until a later sync marks the path pending again", async () => {
    await show();
    await act(async () => button("Not now").click());
    expect(host.innerHTML).toBe("");
    act(() => store.getState().setSyncStateFor(NEW, { identityChoicePending: false }));
    await settle();
    act(() => store.getState().setSyncStateFor(NEW, { identityChoicePending: true }));
    await settle();
    expect(host.textContent).toContain("This looks like a copy");
  });
});
