import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../src/analytics/capture", () => ({ captureEvent: vi.fn() }));
// Counted where a view draws a unit's title: a long screenplay's list of scenes is thousands of them.
vi.mock("../../src/model/screenplay", async (importOriginal) => {
  const real = await importOriginal<typeof import("../../src/model/screenplay")>();
  return { ...real, sceneTitleShown: vi.fn(real.sceneTitleShown) };
});

import { checkPorts, resetCheckPorts } from "../../src/checks/ports";
import { checkRegistry } from "../../src/checks/runner";
import { connectCheckPorts, type SessionSource } from "../../src/checks/sessionPorts";
import { STALE_TEXT, UNDO_NOTICE } from "../../src/dashboard/CheckPanel";
import { Dashboard } from "../../src/dashboard/Dashboard";
import { sourceName } from "../../src/dashboard/SourceRows";
import { CheckPortsConnection } from "../../src/entry/CheckPortsConnection";
import type { CheckResult } from "../../src/client/requests";
import { sceneTitleShown } from "../../src/model/screenplay";
import { syncsInFlight } from "../../src/model/syncGuard";
import { NoticeCatalogue } from "../../src/notices/catalogue";
import { createAppStore, type AppStore } from "../../src/store/appStore";
import type { SourceSession, SyncCallbacks } from "../../src/sync/sourceSession";
import { fdxProject } from "../../src/sync/sourceAdapter";
import { scopeOf } from "../../src/sync/sourceSessions";
import { offerUnitRead, scopeKey } from "../../src/sync/unitReads";
import { SourceEventListeners } from "../../src/watch/SourceEventListeners";
import { mountTestRoot } from "../dom";
import { fakeNativeWithEvents, flush } from "../native";
import { StoreProvider } from "../../src/store/context";

const SCRIPT = "/m/Heist.fdx";
const NOVEL = "/m/Novel.scriv";

// Sessions as the page's provider hands them out: a record per ready path, replaced on change.
function fakeSessions() {
  const records = new Map<string, SourceSession>();
  const listeners = new Set<() => void>();
  const source: SessionSource & { set(path: string, record: SourceSession | null): void } = {
    contextFor: (p) => records.get(p) ?? null,
    subscribe: (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    set(path, record) {
      if (record) records.set(path, record);
      else records.delete(path);
      for (const l of listeners) l();
    },
  };
  return source;
}

function session(client: unknown, sync: SourceSession["syncDocument"] = async () => ({ content: "", ingestion: "ready", documentIds: [] })): SourceSession {
  return { client: client as SourceSession["client"], isReady: true, sessionError: null, syncDocument: sync, lastSyncedAt: null };
}

describe("the checks' ports filled from the source sessions", () => {
  let store: AppStore;
  beforeEach(() => {
    store = createAppStore({ storage: null });
    store.setState({ watchedPaths: [SCRIPT, NOVEL] });
  });
  afterEach(() => resetCheckPorts());

  it("answers the focused source's context, one object per session record, and the others by path", () => {
    const sessions = fakeSessions();
    connectCheckPorts(sessions, store);
    const ports = checkPorts();
    expect(ports.integrationContext()).toBeNull();
    const first = session({ name: "script client" });
    sessions.set(SCRIPT, first);
    const context = ports.integrationContext();
    expect(context?.client).toBe(first.client);
    expect(ports.integrationContext()).toBe(context);
    sessions.set(SCRIPT, session(first.client));
    expect(ports.integrationContext()).not.toBe(context);
    expect(ports.integrationContext()?.contextFor(NOVEL)).toBeNull();
    sessions.set(NOVEL, session({ name: "novel client" }));
    expect((ports.integrationContext()?.contextFor(NOVEL)?.client as unknown as { name: string }).name).toBe("novel client");
    store.getState().setFocusedPath(NOVEL);
    expect((ports.integrationContext()?.client as unknown as { name: string }).name).toBe("novel client");
  });

  it("keeps the seam filled while any view that connected it is still shown", () => {
    const sessions = fakeSessions();
    sessions.set(SCRIPT, session({ name: "script client" }));
    const dashboard = connectCheckPorts(sessions, store);
    const flow = connectCheckPorts(sessions, store);
    flow();
    flow();
    expect(checkPorts().integrationContext()).not.toBeNull();
    dashboard();
    expect(checkPorts().integrationContext()).toBeNull();
  });

  it("tells subscribers of session and focus changes until they leave, and lets go when disconnected", () => {
    const sessions = fakeSessions();
    const off = connectCheckPorts(sessions, store);
    const told = vi.fn();
    const leave = checkPorts().subscribeContext(told);
    sessions.set(SCRIPT, session({}));
    store.getState().setFocusedPath(NOVEL);
    expect(told).toHaveBeenCalledTimes(2);
    leave();
    sessions.set(NOVEL, session({}));
    expect(told).toHaveBeenCalledTimes(2);
    off();
    expect(checkPorts().integrationContext()).toBeNull();
  });

  it("hands the sync's changed units and every saved unit to the runner's callbacks", async () => {
    const sessions = fakeSessions();
    connectCheckPorts(sessions, store);
    sessions.set(
      SCRIPT,
      session({}, async (callbacks?: SyncCallbacks) => {
        callbacks?.onChangedUnits?.([{ id: "s1", title: "INT. BANK", content: "x" }]);
        callbacks?.onSourceUnits?.([{ id: "s1", title: "INT. BANK", content: "x", sceneNumber: "1", paragraphs: [] }]);
        return { content: "x", ingestion: "ready", documentIds: [] };
      }),
    );
    const seen: unknown[] = [];
    await checkPorts()
      .integrationContext()
      ?.syncDocument({ onChangedUnits: (u) => seen.push(["changed", u]), onUnits: (u) => seen.push(["units", u]) });
    expect(seen).toEqual([
      ["changed", [{ id: "s1", title: "INT. BANK", content: "x" }]],
      ["units", [{ id: "s1", title: "INT. BANK", content: "x", sceneNumber: "1", paragraphs: [] }]],
    ]);
  });
});

describe("the dashboard's checks of the watched manuscripts", () => {
  const view = mountTestRoot();
  let store: AppStore;
  let sessions: ReturnType<typeof fakeSessions>;
  let sceneText: string;
  let script: ReturnType<typeof para>[] | null;
  let validated: string[];
  let classified: Record<string, unknown>[];

  const para = (type: string, text: string) => ({ paragraph_type: { type }, text, scene_number: type === "SceneHeading" ? "1" : null, paragraph_id: null });
  const issue = (rule: string, name: string, excerpt: string, unit = "INT. BANK - NIGHT") => ({
    rule_id: rule,
    rule_name: name,
    rule_type: rule === "eyes" ? "physical" : "timeline",
    message: `${name} does not agree with the Loremark.`,
    conflicting_text: excerpt,
    start_position: 0,
    end_position: excerpt.length,
    verified: true,
    source_attestation: { document_name: unit, document_id: "doc-1" },
  });
  const answer = (): CheckResult => ({
    is_valid: false,
    errors: [issue("eyes", "Eye colour", "Ada's blue eyes")],
    warnings: [issue("dawn", "Time of day", "the dawn light")],
    info: [],
    rules_checked: 9,
  });

  // A choice by the text of its label: the label holds it, or names it with its for.
  const labelled = (name: string) => {
    const label = [...view.host.querySelectorAll("label")].find((l) => l.textContent?.trim().startsWith(name)) as HTMLLabelElement;
    expect(label, name).toBeTruthy();
    return (label.htmlFor ? document.getElementById(label.htmlFor) : label.querySelector("select")) as HTMLSelectElement;
  };
  const sceneChoice = () => labelled("Part of the manuscript to check");
  const text = () => view.host.textContent ?? "";
  const button = (label: string) => [...view.host.querySelectorAll("button")].find((b) => b.textContent?.trim() === label) as HTMLButtonElement | undefined;
  const click = async (label: string) => {
    const b = button(label);
    expect(b, `${label} in ${text()}`).toBeTruthy();
    await act(async () => {
      b!.click();
      for (let i = 0; i < 5; i += 1) await flush();
    });
  };

  const clickRow = async (name: string) => {
    const row = [...view.host.querySelectorAll(".qb-source-rows button")].find((b) => b.querySelector(".qb-source-row__name")?.textContent === name) as HTMLButtonElement;
    expect(row, name).toBeTruthy();
    await act(async () => {
      row.click();
      for (let i = 0; i < 5; i += 1) await flush();
    });
    expect(row.getAttribute("aria-pressed")).toBe("true");
  };

  beforeEach(async () => {
    store = createAppStore({ storage: null });
    store.setState({ watchedPaths: [SCRIPT, NOVEL], manuscripts: { [NOVEL]: { settings: { title: "  My Novel " } } } });
    sceneText = "Ada's blue eyes caught the dawn light.";
    script = null;
    validated = [];
    classified = [];
    checkRegistry.clear();
    fakeNativeWithEvents({
      get_identity_conflict: null,
      parse_fdx_file: () => ({ title: null, paragraphs: script ?? [para("SceneHeading", "INT. BANK - NIGHT"), para("Action", sceneText)] }),
      parse_scrivener_project: () => ({ title: null, documents: [] }),
    });
    sessions = fakeSessions();
    const client = {
      validate: async ({ content }: { content: string }) => (validated.push(content), answer()),
      classifyFinding: async (body: Record<string, unknown>) => (classified.push(body), { classified: true }),
      listValidations: async () => ({ validations: [] }),
    };
    sessions.set(
      SCRIPT,
      session(client, async (callbacks) => {
        callbacks?.onChangedUnits?.(null);
        return { content: `INT. BANK - NIGHT\n${sceneText}`, ingestion: "ready", documentIds: [] };
      }),
    );
    view.render(
      <QueryClientProvider client={new QueryClient({ defaultOptions: { queries: { retry: false } } })}>
        <StoreProvider store={store}>
          <CheckPortsConnection sessions={sessions} />
        </StoreProvider>
        <StoreProvider store={store}>
          <Dashboard onOpenSettings={() => {}} />
        </StoreProvider>
      </QueryClientProvider>,
    );
    await act(async () => {
      await flush();
      await flush();
    });
  });
  afterEach(() => {
    syncsInFlight.clear();
    resetCheckPorts();
  });

  it("runs a check from the button and shows its findings with their verdicts and undo", async () => {
    expect(text()).toContain("Run a validation to see results here.");
    await click("Check saved file again");
    expect(validated).toEqual(["INT. BANK - NIGHT\nAda's blue eyes caught the dawn light."]);
    expect(text()).toContain("1 most serious");
    expect(text()).toContain("1 worth a look");
    expect(text()).toContain("9 rules checked");
    expect(text()).toContain("1. INT. BANK - NIGHT");

    await click("Worth a look (1)");
    expect(text()).not.toContain("Eye colour");
    await click("All (2)");
    expect(text()).toContain("Eye colour");

    const header = [...view.host.querySelectorAll(".qb-issue-card__header")].find((b) => b.textContent?.includes("Eye colour")) as HTMLButtonElement;
    await act(async () => header.click());
    expect(text()).toContain("Opens the script in your default app. Select the scene manually.");
    expect(button("Copy quote")).toBeTruthy();
    button("Not a real issue")!.focus();
    await click("Not a real issue");
    expect(classified).toEqual([expect.objectContaining({ ruleId: "eyes", conflictingText: "Ada's blue eyes", classification: "false_positive" })]);
    expect(text()).not.toContain("Eye colour");
    expect(text()).toContain("Finding hidden from this list. Undo restores it here only and does not undo the server classification.");
    // The focus left with the finding's button and goes on to the undo, not to the page.
    expect(document.activeElement).toBe(button("Undo"));
    await click("Undo");
    expect(text()).toContain("Eye colour");
    expect(text()).not.toContain("Finding hidden from this list.");
  });

  it("shows the script's headings and cues in capitals as its writing app does, and checks the text as stored", async () => {
    script = [para("SceneHeading", "int. bank - night"), para("Character", "ada (v.o.)"), para("Dialogue", "Ada's blue eyes"), para("Action", "the dawn light")];
    const stored = "int. bank - night\nada (v.o.)\nAda's blue eyes\nthe dawn light";
    sessions.set(
      SCRIPT,
      session(
        {
          validate: async ({ content }: { content: string }) => (
            validated.push(content),
            { ...answer(), errors: [issue("eyes", "Eye colour", "ada (v.o.)", "int. bank - night")], warnings: [] }
          ),
          classifyFinding: async (body: Record<string, unknown>) => (classified.push(body), { classified: true }),
          listValidations: async () => ({ validations: [] }),
        },
        async (callbacks) => {
          callbacks?.onChangedUnits?.(null);
          return { content: stored, ingestion: "ready", documentIds: [] };
        },
      ),
    );
    // Looking at the other manuscript and back reads the saved units again.
    await clickRow("My Novel");
    await clickRow("Heist.fdx");
    expect([...sceneChoice().options].map((o) => o.textContent)).toEqual(["INT. BANK - NIGHT"]);
    await click("Check saved file again");
    expect(validated).toEqual([stored]);
    expect(text()).toContain("1. INT. BANK - NIGHT");
    const unitChoice = labelled("Scene");
    expect([...unitChoice.options].map((o) => o.textContent)).toEqual(["All", "INT. BANK - NIGHT"]);
    const header = [...view.host.querySelectorAll(".qb-issue-card__header")].find((b) => b.textContent?.includes("Eye colour")) as HTMLButtonElement;
    await act(async () => header.click());
    expect(view.host.querySelector("[data-excerpt]")?.textContent).toContain("ADA (V.O.)");
    expect(view.host.querySelector("[data-source-unit]")?.textContent).toBe("Source unit INT. BANK - NIGHT");
    await click("Not a real issue");
    expect(classified).toEqual([expect.objectContaining({ conflictingText: "ada (v.o.)" })]);
  });

  it("draws the list of scenes to check once, not again at each change of the check's state", async () => {
    script = Array.from({ length: 30 }, (_, i) => [
      { paragraph_type: { type: "SceneHeading" }, text: `INT. ROOM ${i + 1} - NIGHT`, scene_number: String(i + 1), paragraph_id: null },
      para("Action", `Scene ${i + 1}.`),
    ]).flat();
    await clickRow("My Novel");
    await clickRow("Heist.fdx");
    expect(sceneChoice().options).toHaveLength(30);
    await act(async () => store.getState().setValidationStateFor(SCRIPT, { status: "complete", results: { is_valid: true, errors: [], warnings: [], info: [], rules_checked: 9 } }));
    vi.mocked(sceneTitleShown).mockClear();
    // What a sync's new canon version does: the panel says the results are stale.
    await act(async () => store.getState().setValidationStateFor(SCRIPT, { stale: true }));
    expect(text()).toContain(STALE_TEXT);
    expect(sceneTitleShown).not.toHaveBeenCalled();
  });

  it("draws the list of scenes again over a whole check only where the sync's read changed a scene", async () => {
    const heading = (i: number, renamed: number | null) => (i === renamed ? `EXT. ROOF ${i + 1} - DAY` : `INT. ROOM ${i + 1} - NIGHT`);
    const scenes = (renamed: number | null) =>
      Array.from({ length: 30 }, (_, i) => [
        { paragraph_type: { type: "SceneHeading" }, text: heading(i, renamed), scene_number: String(i + 1), paragraph_id: null },
        para("Action", `Scene ${i + 1}, ${sceneText}`),
      ]).flat();
    script = scenes(null);
    await clickRow("My Novel");
    await clickRow("Heist.fdx");
    expect(sceneChoice().options).toHaveLength(30);
    let renamed: number | null = null;
    // The sync reads the saved script and hands that read to the panel, as the page's sessions do.
    const client = { validate: async () => answer(), listValidations: async () => ({ validations: [] }) };
    sessions.set(
      SCRIPT,
      session(client, async (callbacks) => {
        const read = fdxProject({ title: null, paragraphs: scenes(renamed) });
        offerUnitRead(SCRIPT, { revision: store.getState().manuscripts[SCRIPT]?.sync?.observedSaveRevision ?? 0, scope: scopeKey(scopeOf(store.getState(), SCRIPT)), units: read.sourceUnits });
        callbacks?.onChangedUnits?.(null);
        callbacks?.onSourceUnits?.(read.sourceUnits);
        return { content: read.content, ingestion: "ready", documentIds: [] };
      }),
    );
    const titlesDrawn = async (rename: number | null) => {
      renamed = rename;
      vi.mocked(sceneTitleShown).mockClear();
      // The choice is disabled while the check runs, the list comes anew from the sync's read,
      // and the texts no finding names are let go once it ended.
      await click("Check saved file again");
      expect(text()).toContain("9 rules checked");
      expect(sceneChoice().disabled).toBe(false);
      return vi.mocked(sceneTitleShown).mock.calls.filter(([title]) => /^(INT|EXT)\. (ROOM|ROOF) /.test(title)).length;
    };
    expect(await titlesDrawn(null)).toBe(0);
    expect(await titlesDrawn(null)).toBe(0);
    // A renamed scene draws the list again, once, with the new name in its place.
    expect(await titlesDrawn(2)).toBe(30);
    expect([...sceneChoice().options].map((o) => o.textContent).slice(1, 4)).toEqual(["INT. ROOM 2 - NIGHT", "EXT. ROOF 3 - DAY", "INT. ROOM 4 - NIGHT"]);
  });

  it("keeps the undo with its manuscript: it goes when another manuscript is shown", async () => {
    await click("Check saved file again");
    const header = [...view.host.querySelectorAll(".qb-issue-card__header")].find((b) => b.textContent?.includes("Eye colour")) as HTMLButtonElement;
    await act(async () => header.click());
    await click("Not a real issue");
    expect(text()).toContain(UNDO_NOTICE);
    await clickRow("My Novel");
    expect(text()).not.toContain(UNDO_NOTICE);
    expect(button("Undo")).toBeUndefined();
    await clickRow("Heist.fdx");
    expect(text()).not.toContain(UNDO_NOTICE);
    expect(text()).not.toContain("Eye colour");
  });

  it("says which scene the last check covered once it ended, and not while the next one runs", async () => {
    let release = () => {};
    const validateUnit = async ({ content, sourceUnit }: { content: string; sourceUnit: string }) => {
      await new Promise<void>((resolve) => (release = resolve));
      validated.push(content);
      return { result: answer(), source_unit: sourceUnit };
    };
    sessions.set(
      SCRIPT,
      session({ validateUnit, listValidations: async () => ({ validations: [] }) }, async (callbacks) => {
        callbacks?.onChangedUnits?.(null);
        const chosen = sceneChoice().value;
        callbacks?.onSourceUnits?.([{ id: chosen, title: "INT. BANK - NIGHT", content: sceneText, sceneNumber: "1", paragraphs: [] }]);
        return { content: `INT. BANK - NIGHT\n${sceneText}`, ingestion: "ready", documentIds: [] };
      }),
    );
    await act(async () => flush());
    const scope = () => view.host.querySelector("[data-check-scope]")?.textContent ?? null;
    const ends = async () =>
      act(async () => {
        release();
        for (let i = 0; i < 5; i += 1) await flush();
      });
    await click("Check this scene");
    expect(scope()).toBeNull();
    await ends();
    expect(validated).toHaveLength(1);
    expect(scope()).toBe("Checked INT. BANK - NIGHT");
    await click("Check this scene");
    expect(text()).toContain("Checking saved file…");
    expect(scope()).toBeNull();
    await ends();
    expect(scope()).toBe("Checked INT. BANK - NIGHT");
  });

  it("says a passage has changed once the saved script no longer holds it, and offers neither action", async () => {
    await click("Check saved file again");
    sceneText = "Ada's grey eyes caught the dawn light.";
    // Looking at the other manuscript and back reads the saved units again.
    await clickRow("My Novel");
    expect(text()).toContain("Connect to Quenbrix to run validations.");
    await clickRow("Heist.fdx");
    const header = [...view.host.querySelectorAll(".qb-issue-card__header")].find((b) => b.textContent?.includes("Eye colour")) as HTMLButtonElement;
    await act(async () => header.click());
    expect(text()).toContain("This part of your script has changed since this check. Check again.");
    const card = header.closest("article") as HTMLElement;
    expect([...card.querySelectorAll("button")].map((b) => b.textContent?.trim())).not.toContain("Copy quote");
    expect(card.textContent).not.toContain("Open script");
  });

  it("shows a failed check as the catalogue's notice in place of the findings, and moves the focus to it", async () => {
    sessions.set(
      SCRIPT,
      session({ listValidations: async () => ({ validations: [] }) }, async () => {
        throw new Error("Sync incomplete: 1 unit(s) had no content on re-parse");
      }),
    );
    await act(async () => flush());
    await click("Check saved file again");
    const notice = view.host.querySelector('[data-check-panel] [data-notice="app_error"]');
    expect(notice).toBeTruthy();
    expect(document.activeElement).toBe(notice);
    expect(text()).toContain("The latest check did not finish.");
    expect(text()).not.toContain("Run a validation to see results here.");
  });
});

// The page mounts the listeners and their schedulers before the checks fill the ports in: the
// schedulers must follow the ports as they are filled, not keep the empty ones they first saw.
describe("the automatic checks as the page mounts them", () => {
  const view = mountTestRoot();
  let store: AppStore;
  let sessions: ReturnType<typeof fakeSessions>;
  let synced: string[];
  let validated: string[];

  // Draws the page's listeners and checks; a change may already be recorded (a scan at start-up).
  async function mount() {
    view.render(
      <QueryClientProvider client={new QueryClient({ defaultOptions: { queries: { retry: false } } })}>
        <StoreProvider store={store}>
          <SourceEventListeners />
        </StoreProvider>
        <StoreProvider store={store}>
          <CheckPortsConnection sessions={sessions} />
        </StoreProvider>
        <StoreProvider store={store}>
          <Dashboard onOpenSettings={() => {}} />
        </StoreProvider>
      </QueryClientProvider>,
    );
    await act(() => vi.advanceTimersByTimeAsync(0));
  }
  const recordChange = (path: string) => act(() => store.getState().setLastChangeDetectedAtFor(path, new Date().toISOString()));

  beforeEach(() => {
    vi.useFakeTimers();
    checkRegistry.clear();
    fakeNativeWithEvents({
      get_identity_conflict: null,
      parse_fdx_file: () => ({ title: null, paragraphs: [] }),
      parse_scrivener_project: () => ({ title: null, documents: [] }),
    });
    store = createAppStore({ storage: null, writes: false });
    store.setState({ watchedPaths: [SCRIPT, NOVEL], focusedPath: SCRIPT });
    sessions = fakeSessions();
    synced = [];
    validated = [];
    for (const path of [SCRIPT, NOVEL]) {
      store.getState().setConnectionFor(path, "connected");
      store.getState().updateSourceSettings(path, { frequency: "on_save" });
      const client = {
        validate: async () => (validated.push(path), { is_valid: true, errors: [], warnings: [], info: [] }),
        listValidations: async () => ({ validations: [] }),
      };
      sessions.set(
        path,
        session(client, async (callbacks) => {
          synced.push(path);
          callbacks?.onChangedUnits?.(null);
          return { content: path, ingestion: "ready", documentIds: [] };
        }),
      );
    }
  });
  afterEach(() => {
    vi.useRealTimers();
    syncsInFlight.clear();
    resetCheckPorts();
  });

  it.each([
    ["the focused manuscript", SCRIPT, false],
    ["another watched manuscript", NOVEL, false],
    ["the focused manuscript recorded before the page was drawn", SCRIPT, true],
    ["another manuscript recorded before the page was drawn", NOVEL, true],
  ])("a change of %s is synced and checked once, 2 s after it", async (_name, path, early) => {
    if (early) recordChange(path);
    await mount();
    if (!early) recordChange(path);
    await act(() => vi.advanceTimersByTimeAsync(1900));
    expect(synced).toEqual([]);
    await act(() => vi.advanceTimersByTimeAsync(200));
    expect(synced).toEqual([path]);
    expect(validated).toEqual([path]);
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(validated).toEqual([path]);
  });
});

describe("a watched manuscript's name", () => {
  it.each([
    ["/m/Heist.fdx", undefined, "Heist.fdx"],
    ["C:\\Books\\Novel.scriv\\", null, "Novel.scriv"],
    ["/m/Novel.scriv", "  My Novel ", "My Novel"],
    ["/m/Novel.scriv", "   ", "Novel.scriv"],
  ])("%s titled %j is %s", (path, title, name) => expect(sourceName(path, title)).toBe(name));
});

describe("the dashboard's panels of the focused manuscript", () => {
  const view = mountTestRoot();
  let store: AppStore;
  let sessions: ReturnType<typeof fakeSessions>;
  let calls: ReturnType<typeof fakeNativeWithEvents>["calls"];
  let refuseSettings: boolean;
  let answer: CheckResult;
  let conflicts: Record<string, unknown>;

  const text = () => view.host.textContent ?? "";
  const button = (label: string) => [...view.host.querySelectorAll("button")].find((b) => b.textContent?.trim() === label) as HTMLButtonElement | undefined;
  const settle = async () => {
    for (let i = 0; i < 6; i += 1) await act(async () => flush());
  };
  const press = async (b: HTMLElement | undefined) => {
    expect(b).toBeTruthy();
    await act(async () => b!.click());
    await settle();
  };
  const checkbox = () => view.host.querySelector(".qb-checkbox input") as HTMLInputElement;

  async function mount(paths = [NOVEL]) {
    store.setState({ watchedPaths: paths, focusedPath: paths[0] });
    view.render(
      <QueryClientProvider client={new QueryClient({ defaultOptions: { queries: { retry: false } } })}>
        <StoreProvider store={store}>
          <CheckPortsConnection sessions={sessions} />
        </StoreProvider>
        <StoreProvider store={store}>
          <Dashboard onOpenSettings={() => {}} />
        </StoreProvider>
      </QueryClientProvider>,
    );
    await settle();
  }

  beforeEach(() => {
    checkRegistry.clear();
    refuseSettings = false;
    conflicts = {};
    answer = { is_valid: true, errors: [], warnings: [], info: [], rules_checked: 12, rules_unexamined: 3 };
    calls = fakeNativeWithEvents({
      get_identity_conflict: (a: Record<string, unknown>) => conflicts[String(a.projectPath)] ?? null,
      parse_scrivener_project: () => ({ title: null, documents: [] }),
      update_source_settings: () => {
        if (refuseSettings) throw new Error("disk full");
        return null;
      },
    }).calls;
    store = createAppStore({ storage: null, writes: false });
    sessions = fakeSessions();
    sessions.set(NOVEL, session({ validate: async () => answer, listValidations: async () => ({ validations: [] }) }));
  });
  afterEach(() => {
    syncsInFlight.clear();
    resetCheckPorts();
  });

  it("writes the automatic choice to the native settings at once, and takes it back when that fails", async () => {
    store.getState().updateSourceSettings(NOVEL, { frequency: "manual" });
    await mount();
    expect(checkbox().checked).toBe(false);
    await press(checkbox());
    expect(checkbox().checked).toBe(true);
    expect(calls.filter((c) => c.cmd === "update_source_settings").map((c) => [c.args.path, (c.args.settings as { frequency: string }).frequency])).toEqual([[NOVEL, "on_save"]]);
    refuseSettings = true;
    await press(checkbox());
    expect(checkbox().checked).toBe(true);
    expect(store.getState().manuscripts[NOVEL]?.settings?.frequency).toBe("on_save");
    expect(text()).toContain("Quenbrix couldn't save this setting. Try again.");
  });

  it("titles a clean result with 3 unexamined rules a check finished in part, announces it and focuses the results", async () => {
    await mount();
    expect(text()).toContain("Not checked yet in this session.");
    await press(button("Check saved file again"));
    expect(text()).toContain("Check finished in part");
    expect(text()).toContain("3 established facts were not checked against this text, so this is not an all-clear.");
    expect(text()).toContain("12 rules checked3 established facts not checkedScope: full project");
    expect(view.host.querySelector('[aria-live="polite"]')?.textContent).toBe("Validation complete. No issues found.");
    expect(document.activeElement?.textContent).toBe("Results");
    expect(view.host.querySelector(".qb-freshness time")?.getAttribute("dateTime")).toBe(store.getState().manuscripts[NOVEL]?.validation?.completedAt);
  });

  it("keeps the results' height while a check runs, so the page does not get shorter under the writer, and lets it go as the check ends", async () => {
    let release = () => {};
    let hold = Promise.resolve();
    sessions.set(
      NOVEL,
      session({
        validate: async () => {
          await hold;
          return answer;
        },
        listValidations: async () => ({ validations: [] }),
      }),
    );
    // The page's layout: the results region is as tall as what it shows.
    const height = vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockImplementation(function (this: HTMLElement) {
      return this.matches("[data-check-results]") ? (this.querySelector("h3") ? 240 : 20) : 0;
    });
    try {
      await mount();
      await press(button("Check saved file again"));
      const region = view.host.querySelector<HTMLElement>("[data-check-results]")!;
      expect([region.querySelector("h3")?.textContent, region.style.minHeight]).toEqual(["Results", ""]);
      hold = new Promise((r) => (release = r));
      await press(button("Check saved file again"));
      expect(text()).toContain("Running validation...");
      expect(view.host.querySelector("[data-check-results]")).toBe(region);
      expect([region.querySelector("h3"), region.style.minHeight]).toEqual([null, "240px"]);
      release();
      await settle();
      expect(view.host.querySelector("[data-check-results]")).toBe(region);
      expect([region.querySelector("h3")?.textContent, region.style.minHeight]).toEqual(["Results", ""]);
    } finally {
      height.mockRestore();
    }
  });

  it("leaves the focus where the writer put it outside the panel", async () => {
    await mount();
    const elsewhere = document.createElement("button");
    document.body.append(elsewhere);
    elsewhere.focus();
    await act(async () => void checkPorts().integrationContext());
    await act(async () => {
      button("Check saved file again")!.dispatchEvent(new MouseEvent("click", { bubbles: true }));
    });
    await settle();
    expect(text()).toContain("Check finished in part");
    expect(document.activeElement).toBe(elsewhere);
    elsewhere.remove();
  });

  it("reopens a saved check of the whole project as a stored result without verdict buttons", async () => {
    const saved = { result: { is_valid: false, errors: [{ rule_id: "eyes", rule_name: "Eye colour", message: "Eyes." }], warnings: [], info: [], rules_checked: 4 }, source_unit: null };
    sessions.set(
      NOVEL,
      session({
        listValidations: async () => ({
          validations: [
            { id: "v1", source_unit: null, rules_checked: 4 },
            { id: "v2", source_unit: "Chapter 2" },
          ],
        }),
        getValidation: async () => saved,
      }),
    );
    await mount();
    expect([...view.host.querySelectorAll('[aria-label="Prior checks"] li')].map((li) => li.textContent)).toEqual([
      "Reopen the whole project 4 rules checked",
      "Reopen Chapter 2 Rules checked: unknown",
    ]);
    await press(button("Reopen the whole project"));
    expect(text()).toContain("Prior check — this is a stored result");
    expect(text()).not.toContain("Checks read the saved file.");
    await press(view.host.querySelector(".qb-issue-card__header") as HTMLElement);
    expect(text()).toContain("Eyes.");
    expect(button("Not a real issue")).toBeUndefined();
  });

  it("disables the checks of a paused manuscript and says why, keeping the automatic switch usable", async () => {
    store.getState().updateSourceSettings(NOVEL, { paused: true });
    await mount();
    const check = button("Check saved file again")!;
    expect(check.disabled).toBe(true);
    expect(check.title).toBe(NoticeCatalogue.not_watched.detail);
    expect(text()).toContain(NoticeCatalogue.not_watched.detail);
    expect(checkbox().disabled).toBe(false);
  });

  it("says before any sync that it is unknown what was not sent, then lists what the sync left out", async () => {
    await mount();
    expect(text()).toContain("Unknown: sync to see which items were not sent.");
    act(() => store.getState().setSyncStateFor(NOVEL, { setAside: [{ external_id: "a", title: "Notes", reason: "research" }], unreadable: [{ external_id: "b", code: "timeout" }] }));
    expect(text()).toContain("Not sent to Quenbrix (2)");
    expect([...view.host.querySelectorAll(".qb-not-sent li")].map((li) => li.textContent)).toEqual([
      "Notes  SkippedIn the Research folder, so it was not sent.",
      "Unnamed item  UnreadableProcessing timed out before it could be read.",
    ]);
    act(() => store.getState().setSyncStateFor(NOVEL, { setAside: [], unreadable: [] }));
    expect(view.host.querySelector(".qb-not-sent")).toBeNull();
  });

  it("says a change was detected while the check is queued, with the source's delay", async () => {
    store.getState().updateSourceSettings(NOVEL, { frequency: "manual" });
    await mount();
    act(() => store.getState().setValidationStateFor(NOVEL, { queued: true }));
    const note = () => view.host.querySelector('[data-check-state="queued"]');
    expect(note()).toBeNull();
    act(() => store.getState().updateSourceSettings(NOVEL, { frequency: "on_save" }));
    expect(note()?.textContent).toBe(" Change detected Your save was picked up. Quenbrix starts checking about 2 seconds after you stop saving.");
    act(() => store.getState().updateSourceSettings(NOVEL, { frequency: "idle" }));
    expect(note()?.textContent).toContain("about 30 seconds");
    act(() => store.getState().setValidationStateFor(NOVEL, { queued: false }));
    expect(note()).toBeNull();
  });

  it("shows one manuscript as the current row and several as toggles, warning of a copy on its row", async () => {
    await mount([NOVEL]);
    expect(view.host.querySelector(".qb-source-row__current")?.getAttribute("aria-current")).toBe("true");
    expect(view.host.querySelector(".qb-source-rows button")).toBeNull();
    conflicts[SCRIPT] = { stored_path: "/old/Heist.fdx", new_path: SCRIPT };
    await mount([NOVEL, SCRIPT]);
    const rows = [...view.host.querySelectorAll(".qb-source-row")];
    expect(rows.map((r) => r.querySelector("button")?.getAttribute("aria-pressed"))).toEqual(["true", "false"]);
    expect(rows[1].textContent).toContain("This looks like a copy of a manuscript you already added. Nothing is sent until you choose.");
    expect(rows[0].textContent).not.toContain("This looks like a copy");
    await press([...rows[1].querySelectorAll("button")].find((b) => b.textContent === "Choose what to do"));
    expect(store.getState().focusedPath).toBe(SCRIPT);
    expect(calls.filter((c) => c.cmd === "get_identity_conflict").map((c) => c.args.projectPath)).toEqual(expect.arrayContaining([NOVEL, SCRIPT]));
  });

  it("offers to add a manuscript when none is watched", async () => {
    await mount([]);
    expect(text()).toContain("No manuscripts watched yet. Link a Scrivener or Final Draft manuscript to get started.");
    await press(button("Add a manuscript"));
    // The onboarding's chooser takes the dashboard's place, with a way back.
    expect(text()).toContain("Add Scrivener manuscript");
    expect(text()).toContain("Add Final Draft manuscript");
    expect(text()).not.toContain("No manuscripts watched yet.");
  });
});

// A moved project is one problem: one notice says so, and its action is the one that mends it.
describe("the dashboard's notice of a project that is gone", () => {
  const view = mountTestRoot();
  let store: AppStore;
  let emit: ReturnType<typeof fakeNativeWithEvents>["emit"];
  let calls: ReturnType<typeof fakeNativeWithEvents>["calls"];
  const MOVED = "/new/Heist.fdx";

  const text = () => view.host.textContent ?? "";
  const notices = () =>
    [...view.host.querySelectorAll("[data-notice], [data-relink-card], [data-banner]")].map(
      (n) => n.getAttribute("data-notice") ?? (n.hasAttribute("data-relink-card") ? "relink card" : `banner ${n.getAttribute("data-banner")}`),
    );
  const settle = async () => {
    for (let i = 0; i < 6; i += 1) await act(async () => flush());
  };
  const send = async (name: string, payload: Record<string, unknown>) => {
    await act(async () => emit(name, { transition_epoch: 0, ...payload }));
    await settle();
  };

  beforeEach(async () => {
    checkRegistry.clear();
    ({ emit, calls } = fakeNativeWithEvents({
      get_identity_conflict: null,
      parse_fdx_file: () => ({ title: null, paragraphs: [] }),
      "plugin:dialog|open": MOVED,
      relink_source: true,
      stop_watching: true,
      start_watching: true,
    }));
    store = createAppStore({ storage: null, writes: false });
    store.setState({ watchedPaths: [SCRIPT], focusedPath: SCRIPT, fileWatcherActive: true, connectionStatus: "connected" });
    store.getState().setConnectionFor(SCRIPT, "connected");
  });
  afterEach(() => {
    syncsInFlight.clear();
    resetCheckPorts();
  });

  async function mount() {
    view.render(
      <QueryClientProvider client={new QueryClient({ defaultOptions: { queries: { retry: false } } })}>
        <StoreProvider store={store}>
          <Dashboard onOpenSettings={() => {}} />
        </StoreProvider>
      </QueryClientProvider>,
    );
    await settle();
  }

  it.each([
    [
      "reported missing by its watcher",
      async () => {
        await send("fdx:source-missing", { path: SCRIPT });
        await send("watcher:error", { path: SCRIPT, code: "moved_project", message: "the watched source is no longer at its registered path" });
      },
    ],
    ["reported moved without the missing event", async () => send("watcher:error", { path: SCRIPT, code: "moved_project", message: "gone" })],
    ["found gone at start-up", async () => act(() => store.getState().setSessionFailureFor(SCRIPT, "moved_project"))],
  ])("a project %s shows the relink card alone, and relinking it ends the notice", async (_name, report) => {
    await mount();
    await report();
    expect(notices()).toEqual(["relink card"]);
    expect(text()).not.toContain("Reconnect in Settings");
    expect(text()).not.toContain(NoticeCatalogue.moved_project.title);
    const locate = [...view.host.querySelectorAll("[data-relink-card] button")].find((b) => b.textContent === "Locate moved project…") as HTMLButtonElement;
    expect(locate).toBeTruthy();
    await act(async () => locate.click());
    await settle();
    expect(calls.filter((c) => c.cmd === "relink_source").map((c) => c.args)).toEqual([{ originalPath: SCRIPT, newPath: MOVED, transitionEpoch: 0 }]);
    expect(store.getState().watchedPaths).toEqual([MOVED]);
    expect(notices()).toEqual([]);
  });

  it("a project whose drive went away says so once, without a relink card", async () => {
    await mount();
    await send("fdx:source-missing", { path: SCRIPT });
    await send("watcher:error", { path: SCRIPT, code: "drive_disconnected", message: "the watched source is no longer at its registered path" });
    expect(notices()).toEqual(["drive_disconnected"]);
    await send("fdx:source-recovered", { path: SCRIPT });
    expect(notices()).toEqual([]);
  });

  it("a project that comes back ends the notice", async () => {
    await mount();
    await send("fdx:source-missing", { path: SCRIPT });
    await send("watcher:error", { path: SCRIPT, code: "moved_project", message: "gone" });
    await send("fdx:source-recovered", { path: SCRIPT });
    expect(notices()).toEqual([]);
  });
});
