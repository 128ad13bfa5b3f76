import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { resetTransitionsForTest } from "../../src/store/transitions";
import { setProjectsFetch } from "../../src/projects/projects";
import { createAppStore, effectiveSourceSettings, type AppStore } from "../../src/store/appStore";
import { SourceSettingsCard } from "../../src/sources/SourceSettingsCard";
import { mountTestRoot } from "../dom";
import { fakeNative, flush } from "../native";
import { StoreProvider } from "../../src/store/context";

const NOVEL = "/home/ada/Novel.scriv";
const SCRIPT = "/home/ada/Pilot.fdx";
const PROJECTS = [
  { id: "p1", name: "Winter" },
  { id: "p2", name: "Summer" },
];

const root = mountTestRoot();

function setUp(path: string, { token = "tok", indexed = false } = {}) {
  const store = createAppStore({ storage: null });
  const s = store.getState();
  s.setToken(token);
  s.addWatchedPath(path);
  if (indexed) s.markPathIndexed(path);
  setProjectsFetch(async () => new Response(JSON.stringify({ projects: PROJECTS }), { status: 200 }));
  return store;
}

async function render(store: AppStore, path: string) {
  const queries = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  root.render(
    <QueryClientProvider client={queries}>
      <StoreProvider store={store}>
        <SourceSettingsCard path={path} />
      </StoreProvider>
    </QueryClientProvider>,
  );
  await act(async () => {
    for (let i = 0; i < 5; i += 1) await flush();
  });
}

// The confirmations are modals drawn over the whole page, outside the card's own element.
const byText = (text: string) => [...document.querySelectorAll("button")].find((b) => b.textContent === text) as HTMLButtonElement;
const alerts = () => [...root.host.querySelectorAll('[role="alert"]')].map((a) => a.textContent);
const select = (label: string) => root.host.querySelector(`select[aria-label="${label}"]`) as HTMLSelectElement;

async function choose(el: HTMLSelectElement, value: string) {
  await act(async () => {
    el.value = value;
    el.dispatchEvent(new Event("change", { bubbles: true }));
    await flush();
  });
}

async function click(el: HTMLElement) {
  await act(async () => {
    el.click();
    await flush();
    await flush();
  });
}

afterEach(() => {
  setProjectsFetch(null);
  resetTransitionsForTest();
  vi.restoreAllMocks();
});

describe("the settings card of a watched manuscript", () => {
  it("names the manuscript by its title or, for a title of spaces, its folder, and shows no compile group for a script", async () => {
    fakeNative({});
    const store = setUp(SCRIPT);
    store.getState().updateSourceSettings(SCRIPT, { title: "   " });
    await render(store, SCRIPT);
    expect(root.host.querySelector("h5")?.textContent).toBe("Pilot.fdx");
    expect(root.host.textContent).not.toContain("Compile behavior");
    expect(select("Project for Pilot.fdx")).not.toBeNull();
    expect(root.host.textContent).toContain("No project — pick one above or set a default to sync this folder.");
  });

  it("lists the projects, says where it syncs, and sends nothing for the project already set", async () => {
    const calls = fakeNative({ update_source_settings: true });
    const store = setUp(NOVEL);
    store.getState().setActiveProjectId("p1");
    await render(store, NOVEL);
    const project = select("Project for Novel.scriv");
    expect([...project.options].map((o) => o.textContent)).toEqual(["Use default (Winter)", "Winter", "Summer"]);
    expect(root.host.textContent).toContain("Syncing to Winter (default)");
    await choose(project, "__default__");
    expect(calls).toEqual([]);
    await choose(project, "p2");
    expect(calls.map((c) => [c.cmd, c.args.projectId])).toEqual([["update_source_settings", "p2"]]);
    expect(root.host.textContent).toContain("Syncing to Summer");
    expect(root.host.textContent).not.toContain("(default)Summer");
  });

  it("asks before moving an indexed manuscript to another project, and a cancel changes nothing", async () => {
    const calls = fakeNative({ update_source_settings: true });
    const store = setUp(NOVEL, { indexed: true });
    store.getState().updateSourceSettings(NOVEL, { projectId: "p2" });
    await render(store, NOVEL);
    await choose(select("Project for Novel.scriv"), "__default__");
    const dialog = document.querySelector('[role="alertdialog"]') as HTMLElement;
    expect(dialog.querySelector("h2")?.textContent).toBe("Change the Quenbrix project?");
    expect(dialog.querySelector("p")?.textContent).toBe("Send this manuscript to the default project? Findings already mapped to Summer will no longer apply to this manuscript.");
    await click(byText("Cancel"));
    expect(calls).toEqual([]);
    expect(effectiveSourceSettings(store.getState(), NOVEL).projectId).toBe("p2");
    await choose(select("Project for Novel.scriv"), "p1");
    expect(document.querySelector('[role="alertdialog"] p')?.textContent).toBe("Send this manuscript to Winter? Findings already mapped to Summer will no longer apply to this manuscript.");
    await click(byText("Change project"));
    expect(calls.map((c) => c.args.projectId)).toEqual(["p1"]);
  });

  it.each([
    ["the watch cannot stop", { stop_watching: () => Promise.reject("busy") }, ["stop_watching"]],
    ["the write fails after the watch stopped", { update_source_settings: () => Promise.reject("source is no longer linked") }, ["stop_watching", "update_source_settings", "start_watching"]],
  ])("puts a failed pause back when %s", async (_name, answers, sent) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const calls = fakeNative({ stop_watching: true, start_watching: true, update_source_settings: true, ...answers });
    const store = setUp(NOVEL);
    await render(store, NOVEL);
    await click(root.host.querySelector('button[aria-label="Pause watching Novel.scriv"]') as HTMLElement);
    await act(flush);
    expect(calls.map((c) => c.cmd)).toEqual(sent);
    expect(effectiveSourceSettings(store.getState(), NOVEL).paused).toBe(false);
    expect(alerts()).toContain("Quenbrix couldn't pause watching this manuscript. Try again");
    expect(root.host.textContent).not.toContain("Paused — this manuscript is not watched or validated.");
  });

  it("pauses and resumes the watch with the setting", async () => {
    const calls = fakeNative({ stop_watching: true, start_watching: true, update_source_settings: true });
    const store = setUp(NOVEL);
    await render(store, NOVEL);
    await click(byText("Pause"));
    expect(root.host.textContent).toContain("Paused — this manuscript is not watched or validated.");
    await click(byText("Resume"));
    expect(calls.map((c) => [c.cmd, c.cmd === "update_source_settings" ? (c.args.settings as { paused: boolean }).paused : c.args.path])).toEqual([
      ["stop_watching", NOVEL],
      ["update_source_settings", true],
      ["start_watching", NOVEL],
      ["update_source_settings", false],
    ]);
  });

  it("stops watching after the confirmation and drops the manuscript, or says that it could not", async () => {
    let fail = true;
    fakeNative({ remove_source: () => (fail ? Promise.reject("locked") : true) });
    const store = setUp(NOVEL);
    store.getState().updateSourceSettings(NOVEL, { excludedUnitIds: ["a", "b"] });
    await render(store, NOVEL);
    expect(root.host.textContent).toContain("2 binder documents excluded when this manuscript was linked.");
    await click(byText("Stop watching this manuscript"));
    expect(document.querySelector('[role="alertdialog"] p')?.textContent).toBe(
      "Novel.scriv will be removed from this Companion: the file watcher stops, its local settings and findings here are discarded, and no further changes are synced. Nothing on your disk is touched. Anything already synced to Quenbrix is not deleted — remove it there if you want it gone.",
    );
    await click(byText("Stop watching"));
    expect(alerts()).toContain("Quenbrix couldn't remove this manuscript. Try stopping it again.");
    expect(store.getState().watchedPaths).toEqual([NOVEL]);
    fail = false;
    await click(byText("Stop watching this manuscript"));
    await click(byText("Stop watching"));
    expect(store.getState().watchedPaths).toEqual([]);
  });
});
