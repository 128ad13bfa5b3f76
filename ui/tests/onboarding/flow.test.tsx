import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { resetTransitionsForTest } from "../../src/store/transitions";
import { resetCheckPorts, setCheckPorts, type CheckServiceClient, type IntegrationContext } from "../../src/checks/ports";
import { OnboardingFlow } from "../../src/onboarding/OnboardingFlow";
import { setProjectsFetch, type Project } from "../../src/projects/projects";
import { createAppStore, effectiveSourceSettings, type AppStore } from "../../src/store/appStore";
import { mountTestRoot } from "../dom";
import { fakeNative, flush, type NativeCall } from "../native";
import { StoreProvider } from "../../src/store/context";

const NOVEL = "/home/ada/Winter.scriv";
const scene = (uuid: string, title: string) => ({ uuid, title, item_type: "Text", content: `${title} text` });
const project = {
  title: "The Long Winter",
  documents: [
    {
      uuid: "draft",
      title: "Draft",
      item_type: "DraftFolder",
      children: [{ uuid: "ch1", title: "Chapter One", item_type: "Folder", children: [scene("s1", "Arrival"), scene("s2", "Inn"), scene("s3", "Storm"), scene("s4", "Thaw")] }],
    },
    { uuid: "res", title: "Research", item_type: "ResearchFolder", children: [scene("r1", "Maps")] },
  ],
};

const root = mountTestRoot();
let store: AppStore;
let calls: NativeCall[];
let books: Project[];
let posts: string[];
let createFails: "no" | "after" = "no";
let upload: () => Promise<unknown>;
let mappings: Record<string, unknown>;
let done: number;

function service() {
  setProjectsFetch(async (_url, init) => {
    if (init?.method === "POST") {
      const name = JSON.parse(String(init.body)).name as string;
      posts.push(name);
      const book = { id: `p${books.length + 1}`, name };
      books.push(book);
      if (createFails === "after") {
        createFails = "no";
        throw new TypeError("Failed to fetch");
      }
      return new Response(JSON.stringify(book), { status: 200 });
    }
    return new Response(JSON.stringify({ projects: books }), { status: 200 });
  });
}

function integration(): IntegrationContext {
  const result = { is_valid: true, errors: [], warnings: [], info: [], rules_checked: 5, rules_unexamined: 0, check_families_not_run: [] };
  const client = {
    validate: async () => result,
    listValidations: async () => ({ validations: [] }),
    listProjectDocumentReadiness: async () => [],
  } as unknown as CheckServiceClient;
  return { client, isSessionReady: true, sessionError: null, lastSyncedAt: null, contextFor: () => null, syncDocument: () => upload() };
}

beforeEach(() => {
  store = createAppStore({ storage: null });
  store.getState().setToken("tok");
  books = [];
  posts = [];
  done = 0;
  mappings = {};
  upload = async () => ({ content: "text", ingestion: "ready", documentIds: ["d1"] });
  calls = fakeNative({
    "plugin:dialog|open": NOVEL,
    start_watching: true,
    stop_watching: true,
    remove_source: true,
    record_diagnostic_event: null,
    parse_scrivener_project: project,
    get_unit_mapping: (a: Record<string, unknown>) => mappings[String(a.externalId)] ?? null,
  });
  service();
  const context = integration();
  setCheckPorts({ store, integrationContext: () => context });
});

afterEach(() => {
  setProjectsFetch(null);
  resetCheckPorts();
  resetTransitionsForTest();
  vi.restoreAllMocks();
});

async function settle(times = 8) {
  await act(async () => {
    for (let i = 0; i < times; i += 1) await flush();
  });
}

function render() {
  const queries = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  root.render(
    <QueryClientProvider client={queries}>
      <StoreProvider store={store}>
        <OnboardingFlow onComplete={() => done++} onOpenSettings={() => {}} />
      </StoreProvider>
    </QueryClientProvider>,
  );
}

const button = (text: string) =>
  [...root.host.querySelectorAll("button")].find((b) => b.textContent === text || b.querySelector(".qb-chooser__label")?.textContent === text) as HTMLButtonElement | undefined;
async function press(text: string) {
  const b = button(text);
  if (!b) throw new Error(`no button ${text}: ${root.host.textContent}`);
  await act(async () => b.click());
  await settle();
}
const step = () => root.host.querySelector("[data-onboarding-step]")?.getAttribute("data-onboarding-step");
const removed = () => calls.filter((c) => c.cmd === "remove_source").map((c) => c.args.path);

async function toPreview() {
  render();
  await press("Add Scrivener manuscript");
  expect(step()).toBe("preview");
}

describe("the onboarding flow", () => {
  it("previews the counts, proposes a new book named after the manuscript, and indexes the sections left checked", async () => {
    await toPreview();
    expect(root.host.querySelector("[data-preview-counts]")?.textContent).toContain("Quenbrix will read 4 manuscript sections from this manuscript.");
    expect(root.host.textContent).toContain("1 chapter and 4 scenes will sync. 1 set aside as notes, research, or do-not-compile text.");
    // No books yet: a new book is chosen, adding to one is not offered, and the name field holds the title.
    const radios = [...root.host.querySelectorAll('[role="radiogroup"] [role="radio"]')];
    expect(radios.map((r) => [r.getAttribute("value"), r.getAttribute("aria-checked"), r.hasAttribute("disabled")])).toEqual([
      ["existing", "false", true],
      ["new", "true", false],
    ]);
    expect((root.host.querySelector('input[type="text"]') as HTMLInputElement).value).toBe("The Long Winter");
    const boxes = [...root.host.querySelectorAll('input[type="checkbox"]')] as HTMLInputElement[];
    expect(boxes).toHaveLength(4);
    await act(async () => boxes[1].click());
    await act(async () => boxes[3].click());
    expect(root.host.textContent).toContain("2 documents excluded.");
    await press("Start indexing");
    await settle(20);
    expect(posts).toEqual(["The Long Winter"]);
    expect(step()).toBe("done");
    expect(root.host.textContent).toContain("Ready — 2 of 2 sections of The Long Winter are indexed for Quenbrix.");
    const s = store.getState();
    expect(s.watchedPaths).toEqual([NOVEL]);
    expect(s.indexedPaths).toEqual([NOVEL]);
    expect(effectiveSourceSettings(s, NOVEL)).toMatchObject({ projectId: "p1", excludedUnitIds: ["s2", "s4"], title: "The Long Winter", frequency: "on_save" });
    await press("Open Quenbrix");
    expect(done).toBe(1);
    expect(removed()).toEqual([]);
  });

  it("creates the book once when the first creation's answer was lost", async () => {
    createFails = "after";
    await toPreview();
    await press("Start indexing");
    expect(root.host.textContent).toContain("We couldn't create the book. Try again; nothing is duplicated.");
    expect(step()).toBe("preview");
    await press("Start indexing");
    await settle(20);
    expect(posts).toEqual(["The Long Winter"]);
    expect(books).toHaveLength(1);
    expect(effectiveSourceSettings(store.getState(), NOVEL).projectId).toBe("p1");
  });

  it("offers the books there are, with the default marked, and starts with the default book", async () => {
    books = [
      { id: "p1", name: "Winter" },
      { id: "p2", name: "Summer" },
    ];
    store.getState().setActiveProjectId("p2");
    await toPreview();
    expect(root.host.querySelector('[role="radiogroup"]')).not.toBeNull();
    const select = root.host.querySelector('select[aria-label="Book for this manuscript"]') as HTMLSelectElement;
    expect([...select.options].map((o) => o.textContent)).toEqual(["Choose a book", "Winter", "Summer (default)"]);
    expect(select.value).toBe("p2");
    expect(root.host.textContent).toContain("This manuscript syncs into the book above. You can change it anytime in Settings.");
    await press("Start indexing");
    await settle(20);
    expect(posts).toEqual([]);
    // No book of its own: the manuscript follows the default.
    expect(effectiveSourceSettings(store.getState(), NOVEL).projectId).toBeNull();
  });

  it("withdraws the manuscript when the writer goes back or closes the flow before linking", async () => {
    await toPreview();
    await press("Choose a different manuscript");
    expect(step()).toBe("welcome");
    expect(removed()).toEqual([NOVEL]);
    await press("Add Scrivener manuscript");
    root.render(<></>);
    await settle();
    expect(removed()).toEqual([NOVEL, NOVEL]);
    expect(store.getState().watchedPaths).toEqual([]);
  });

  it("keeps a manuscript whose upload failed part way, and trying again syncs that same source", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    let attempts = 0;
    upload = async () => {
      attempts += 1;
      if (attempts === 1) {
        mappings.s1 = { quenbrix_document_id: "d1", quenbrix_version: "1" };
        throw new Error("HTTP 502");
      }
      return { content: "text", ingestion: "ready", documentIds: ["d1"] };
    };
    await toPreview();
    await press("Start indexing");
    await settle(20);
    expect(step()).toBe("error");
    expect(root.host.textContent).toContain("Quenbrix couldn't sync your manuscript. Make sure you're signed in and connected, then try again.");
    expect(removed()).toEqual([]);
    expect(store.getState().watchedPaths).toEqual([NOVEL]);
    await press("Try again");
    await settle(20);
    expect(step()).toBe("done");
    // Two uploads of the indexing, then the first check's own sync.
    expect(attempts).toBe(3);
    expect(removed()).toEqual([]);
    root.render(<></>);
    await settle();
    expect(removed()).toEqual([]);
  });

  it("withdraws a manuscript of which nothing reached the service, and leaves without it", async () => {
    upload = () => Promise.reject(new Error("HTTP 502"));
    await toPreview();
    await press("Start indexing");
    await settle(20);
    expect(step()).toBe("error");
    expect(removed()).toEqual([NOVEL]);
    expect(store.getState().watchedPaths).toEqual([]);
    await press("Continue without indexing now");
    expect(done).toBe(1);
  });
});
