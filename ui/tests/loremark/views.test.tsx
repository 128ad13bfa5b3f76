import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { act, type ReactElement } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { renderToStaticMarkup } from "react-dom/server";
import { Icon } from "../../src/components/icons";
import { ENTITY_TYPES } from "../../src/loremark/entities";
import { LoremarkView } from "../../src/loremark/LoremarkView";
import { LookupProvider, type LookupClient } from "../../src/loremark/lookup";
import { SearchView } from "../../src/search/SearchView";
import { createAppStore, type AppStore } from "../../src/store/appStore";
import { TimelineView } from "../../src/timeline/TimelineView";
import { mountTestRoot } from "../dom";
import { fakeNative } from "../native";
import { StoreProvider } from "../../src/store/context";

const PATH = "/m/Novel.scriv";

// A client that records each request it is asked, in order.
function fakeClient(over: Partial<LookupClient> = {}) {
  const calls: [string, unknown][] = [];
  const answers: LookupClient = {
    getEntities: async () => ({ entities: [] }),
    getEntity: async (id) => ({ id }),
    search: async () => ({ results: [], total: 0 }),
    getTimeline: async () => ({ events: [], total: 0 }),
    hasFeature: () => false,
    ...over,
  };
  const recorded = (name: "getEntities" | "getEntity" | "search" | "getTimeline") => (arg: never) => {
    calls.push([name, arg]);
    return (answers[name] as (a: never) => Promise<unknown>)(arg);
  };
  const client: LookupClient = {
    getEntities: recorded("getEntities"),
    getEntity: recorded("getEntity"),
    search: recorded("search"),
    getTimeline: recorded("getTimeline"),
    hasFeature: (f) => answers.hasFeature(f),
  };
  return { client, calls };
}

const view = mountTestRoot();
let store: AppStore;
const text = () => view.host.textContent ?? "";
const settle = async () => {
  for (let i = 0; i < 4; i += 1) await act(() => vi.advanceTimersByTimeAsync(0));
};
const after = async (ms: number) => {
  await act(() => vi.advanceTimersByTimeAsync(ms));
  await settle();
};
const buttons = () => [...view.host.querySelectorAll("button")];
const button = (label: string) => buttons().find((b) => b.textContent?.trim() === label) as HTMLButtonElement | undefined;
const press = async (b: HTMLElement | undefined) => {
  expect(b).toBeTruthy();
  await act(async () => b!.click());
  await settle();
};

function type(input: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  act(() => {
    setter.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

function render(el: ReactElement, client: LookupClient | null) {
  view.render(
    <QueryClientProvider client={new QueryClient({ defaultOptions: { queries: { retry: false } } })}>
      <LookupProvider lookup={client ? { client, ready: true } : null}>{el}</LookupProvider>
    </QueryClientProvider>,
  );
}

beforeEach(() => {
  vi.useFakeTimers();
  fakeNative({ resolve_external_id: null });
  store = createAppStore({ storage: null, writes: false });
  store.setState({ watchedPaths: [PATH], focusedPath: PATH });
});
afterEach(() => vi.useRealTimers());

describe("the Loremark view", () => {
  const input = () => view.host.querySelector('input[aria-label="Search Loremark"]') as HTMLInputElement;

  it("sends one request for three quick letters, 300 ms after the last, and shows a spinner until then", async () => {
    const { client, calls } = fakeClient({ getEntities: async () => ({ entities: [{ id: "1", name: "Ada", type: "character" }] }) });
    render(
      <StoreProvider store={store}>
        <LoremarkView />
      </StoreProvider>,
      client,
    );
    await settle();
    expect(calls).toEqual([["getEntities", { limit: 50 }]]);
    for (const t of ["a", "ab", "abc"]) {
      type(input(), t);
      await act(() => vi.advanceTimersByTimeAsync(100));
    }
    expect(view.host.querySelector('[data-icon="loader"]')).toBeTruthy();
    expect(text()).toContain("Searching…");
    await act(() => vi.advanceTimersByTimeAsync(199));
    expect(calls).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(calls).toEqual([
      ["getEntities", { limit: 50 }],
      ["getEntities", { contextText: "abc", limit: 50 }],
    ]);
    expect(store.getState().entitySearchQuery).toBe("abc");
  });

  it("drops a pending keystroke when the view goes and sets the box back to the searched text", async () => {
    const { client, calls } = fakeClient({});
    store.setState({ entitySearchQuery: "Ada", entitySearchDraft: "Ada" });
    render(
      <StoreProvider store={store}>
        <LoremarkView />
      </StoreProvider>,
      client,
    );
    await settle();
    type(input(), "Adam");
    render(<p />, client);
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(store.getState().entitySearchDraft).toBe("Ada");
    expect(store.getState().entitySearchQuery).toBe("Ada");
    expect(calls.filter(([, o]) => (o as { contextText?: string }).contextText === "Adam")).toEqual([]);
  });

  it("groups by known type with the type filter, and lists other types last without icon or badge", async () => {
    const { client, calls } = fakeClient({
      getEntities: async () => ({
        entities: [
          { id: "1", name: "Bath", type: "location" },
          { id: "2", name: "Ada", type: "  Character " },
          { id: "3", name: "Mist", type: "weather" },
        ],
      }),
    });
    render(
      <StoreProvider store={store}>
        <LoremarkView />
      </StoreProvider>,
      client,
    );
    await settle();
    const sections = [...view.host.querySelectorAll(".qb-loremark__list > section")];
    expect(sections.map((s) => s.getAttribute("aria-label"))).toEqual(["Characters", "Places", "Other"]);
    const other = sections[2];
    expect(other.querySelector("h3")?.className).toBe("sr-only");
    expect(other.querySelector(".qb-badge")).toBeNull();
    expect(other.querySelector("[data-icon]:not([data-icon=chevron])")).toBeNull();
    // The type's icon is the header's type class; an unknown type has none.
    expect(sections.map((s) => s.querySelector(".qb-entity-card__header")?.className)).toEqual([
      "qb-entity-card__header qb-entity-card__header--character qb-chevron-toggle",
      "qb-entity-card__header qb-entity-card__header--location qb-chevron-toggle",
      "qb-entity-card__header qb-chevron-toggle",
    ]);
    await press(button("Places"));
    expect(button("Places")?.getAttribute("aria-pressed")).toBe("true");
    expect(calls.at(-1)).toEqual(["getEntities", { entityTypes: ["location"], limit: 50 }]);
  });

  it("opens a card with the list's entity when the session lacks the detail feature, four attributes at a time", async () => {
    const attrs = { eyes: "grey", age: 31, home: "Bath", titles: ["Dr", "Lady"], empty: "", none: null, horse: "Bo", ship: "Gull" };
    const { client, calls } = fakeClient({
      getEntities: async () => ({
        entities: [
          {
            id: "1",
            name: "Ada",
            type: "character",
            mention_count: 7,
            attributes: attrs,
            attestations: [{ target_attribute: "eyes", document_name: "Ch 3" }, { document_name: "Ch 1" }, { document_name: "Ch 3" }],
            relationships: [
              { relation_type: "co_occurs_with", target_name: " Bo " },
              { relation_type: "sister_of", target_name: "Cy" },
            ],
            summary_attributes: { role: [{ value: "heroine" }, { value: ["brave", 2] }], odd: [{ value: { x: 1 } }] },
          },
        ],
      }),
    });
    render(
      <StoreProvider store={store}>
        <LoremarkView />
      </StoreProvider>,
      client,
    );
    await settle();
    expect(text()).toContain("7×");
    expect(text()).toContain("role: heroine, brave, 2");
    expect(text()).not.toContain("odd:");
    await press(view.host.querySelector(".qb-entity-card__header") as HTMLElement);
    expect(calls.filter(([k]) => k === "getEntity")).toEqual([]);
    const items = () => [...view.host.querySelectorAll(".qb-entity-card__attributes li")].map((li) => li.textContent);
    expect(items()).toEqual(["eyes: grey from Ch 3", "age: 31", "home: Bath", "titles: Dr, Lady"]);
    await press(button("+2 more"));
    expect(items()).toHaveLength(6);
    expect(button("Show fewer")).toBeTruthy();
    expect(text()).toContain("appears with Bo");
    expect(text()).toContain("sister of Cy");
    expect([...view.host.querySelectorAll(".qb-entity-card__mentions-in .qb-badge")].map((b) => b.textContent)).toEqual(["Ch 3", "Ch 1"]);
  });

  it("fetches the detail once, reports its failure on the card and fetches again only on retry", async () => {
    let fail = true;
    const { client, calls } = fakeClient({
      hasFeature: (f) => f === "entity_front_matter",
      getEntities: async () => ({ entities: [{ id: "1", name: "Ada", type: "character" }] }),
      getEntity: async () => {
        if (fail) throw new Error("503");
        return { id: "1", aliases: ["The Countess"] };
      },
    });
    render(
      <StoreProvider store={store}>
        <LoremarkView />
      </StoreProvider>,
      client,
    );
    await settle();
    const header = () => view.host.querySelector(".qb-entity-card__header") as HTMLElement;
    await press(header());
    expect(text()).toContain("Couldn't load details. Nothing was read, so this isn't a claim about your manuscript.");
    await press(header());
    await press(header());
    expect(calls.filter(([k]) => k === "getEntity")).toHaveLength(1);
    fail = false;
    await press(button("Retry"));
    expect(text()).toContain("aka The Countess");
    expect(calls.filter(([k]) => k === "getEntity")).toHaveLength(2);
  });

  it("shows the list's entity when the detail has the wrong shape, and counts it", async () => {
    const native = fakeNative({ append_frontend_log: null });
    const { client } = fakeClient({
      hasFeature: (f) => f === "entity_front_matter",
      getEntities: async () => ({ entities: [{ id: "1", name: "Ada", type: "character", aliases: ["Addie"] }] }),
      getEntity: async () => ({ id: "1", name: { first: "Ada" }, aliases: "The Countess" }),
    });
    render(
      <StoreProvider store={store}>
        <LoremarkView />
      </StoreProvider>,
      client,
    );
    await settle();
    await press(view.host.querySelector(".qb-entity-card__header") as HTMLElement);
    expect(text()).toContain("aka Addie");
    expect(native.filter((c) => c.cmd === "append_frontend_log").map((c) => c.args)).toEqual([{ level: "WARN", code: "ui.loremark_items_left_out", num: 1 }]);
  });

  it("says what to do without a connection, and offers a retry when the list fails", async () => {
    render(
      <StoreProvider store={store}>
        <LoremarkView />
      </StoreProvider>,
      null,
    );
    expect(text()).toBe("Connect a project to browse characters, places, and more.");
    let fail = true;
    const { client } = fakeClient({
      getEntities: async () => {
        if (fail) throw new Error("down");
        return { entities: [] };
      },
    });
    render(
      <StoreProvider store={store}>
        <LoremarkView />
      </StoreProvider>,
      client,
    );
    await settle();
    expect(text()).toContain("We couldn't reach your Loremark.");
    fail = false;
    await press(button("Retry"));
    expect(text()).toContain("Nothing found.");
  });
});

describe("the search view", () => {
  const input = () => view.host.querySelector('input[aria-label="Search Loremark"]') as HTMLInputElement;
  const live = () => view.host.querySelector('[aria-live="polite"]')?.textContent;

  it("never sends a text of spaces, and clearing the field returns to the idle text at once", async () => {
    const { client, calls } = fakeClient({ search: async () => ({ results: [{ id: "1", type: "entity", name: "Ada", metadata: { entityType: "character" } }], total: 1 }) });
    render(
      <StoreProvider store={store}>
        <SearchView />
      </StoreProvider>,
      client,
    );
    type(input(), "   ");
    await after(1000);
    expect(calls).toEqual([]);
    expect(text()).toContain("Find any character, place, or rule in your Loremark.");
    type(input(), "Ada");
    await after(300);
    expect(calls).toEqual([["search", { query: "Ada", limit: 100 }]]);
    expect(live()).toBe("1 result.");
    expect(input().getAttribute("aria-controls")).toBeTruthy();
    type(input(), "");
    expect(text()).toContain("Find any character, place, or rule in your Loremark.");
    expect(input().getAttribute("aria-controls")).toBeNull();
  });

  it("shows the empty text for a total of 0 even without results, and the error with a retry", async () => {
    let answer: () => Promise<unknown> = async () => ({ total: 0 });
    const { client } = fakeClient({ search: () => answer() });
    render(
      <StoreProvider store={store}>
        <SearchView />
      </StoreProvider>,
      client,
    );
    type(input(), "zzz");
    await after(300);
    expect(text()).toContain("Nothing in this Loremark matches. Try a different name or spelling.");
    expect(live()).toBe("No results.");
    answer = async () => {
      throw new Error("down");
    };
    type(input(), "zzzz");
    await after(300);
    expect(text()).toContain("Something slipped past. Try again in a moment.");
    expect(live()).toBe("Search failed.");
  });

  it("jumps to the Loremark tab with an entity's name when its excerpt is not verified, and leaves other rows plain", async () => {
    const { client } = fakeClient({
      search: async () => ({
        total: 3,
        results: [
          { id: "1", type: "entity", name: "Ada", excerpt: "grey eyes", verified: false, document_id: "d1", metadata: { entityType: "character" } },
          { id: "2", type: "rule", name: "Ada: eye_color", metadata: { rule_type: "attribute" } },
          { id: "3", type: "document", name: "Ch 1" },
        ],
      }),
    });
    render(
      <StoreProvider store={store}>
        <SearchView />
      </StoreProvider>,
      client,
    );
    type(input(), "Ada");
    await after(300);
    expect([...view.host.querySelectorAll("h3")].map((h) => h.textContent)).toEqual(["Loremark", "Rules", "Documents"]);
    expect(text()).toContain("Excerpt not verified against the manuscript");
    expect(text()).toContain("Ada: Eye color");
    const rows = [...view.host.querySelectorAll("button.qb-search__row")];
    expect(rows.map((r) => r.textContent)).toEqual(["Find in Loremark: AdaCharacterExcerpt not verified against the manuscript"]);
    await press(rows[0] as HTMLElement);
    expect(store.getState()).toMatchObject({ activeTab: "entities", entitySearchQuery: "Ada", entitySearchDraft: "Ada" });
  });

  it("opens a verified passage's document in the writing application, and says so when that fails", async () => {
    const calls = fakeNative({
      resolve_external_id: (a: Record<string, unknown>) => (a.documentId === "d1" ? "UUID-1" : null),
      open_in_native_app: () => {
        throw new Error("source unreachable");
      },
    });
    const { client } = fakeClient({
      search: async () => ({ total: 1, results: [{ id: "1", type: "document", name: "Ch 1", excerpt: "grey eyes", excerpt_verified: true, document_id: "d1" }] }),
    });
    render(
      <StoreProvider store={store}>
        <SearchView />
      </StoreProvider>,
      client,
    );
    type(input(), "grey");
    await after(300);
    const row = view.host.querySelector("button.qb-search__row") as HTMLElement;
    expect(row.textContent).toBe("Open document: Ch 1documentgrey eyes");
    await press(row);
    expect(calls.filter((c) => c.cmd === "open_in_native_app").map((c) => c.args)).toEqual([{ bundlePath: PATH, uuid: "UUID-1" }]);
    expect(text()).toContain("Couldn't open Scrivener. Open the project and select the scene manually.");
  });
});

describe("the timeline view", () => {
  // The timeline tab of the focused source with the service's answer.
  const showTimeline = async (answer: Record<string, unknown>) => {
    render(
      <StoreProvider store={store}>
        <TimelineView />
      </StoreProvider>,
      fakeClient({ getTimeline: async () => answer }).client,
    );
    await settle();
  };

  it("falls back to the Loremark's events when the timeline fails and orders them by their dates", async () => {
    const { client, calls } = fakeClient({
      getTimeline: async () => {
        throw new Error("404");
      },
      getEntities: async () => ({
        entities: [
          { id: "n", name: "Undated", type: "event", attributes: {} },
          { id: "p", name: "Strike", type: "event", attributes: { when: "the spring of 1901" } },
          { id: "y", name: "Flood", type: "event", attributes: { year: "1888" } },
        ],
      }),
    });
    render(
      <StoreProvider store={store}>
        <TimelineView />
      </StoreProvider>,
      client,
    );
    await after(50);
    expect(calls).toEqual([
      ["getTimeline", { limit: 100 }],
      ["getEntities", { entityTypes: ["event"], limit: 100 }],
    ]);
    expect(text()).toContain("Story chronology");
    expect([...view.host.querySelectorAll(".qb-event__name")].map((e) => e.textContent)).toEqual(["Flood", "Strike", "Undated"]);
    expect(text()).toContain("2 of 3 shown carry a stated time reference.");
  });

  it("shows the unreachable notice only when the fallback fails too", async () => {
    const { client } = fakeClient({
      getTimeline: async () => {
        throw new Error("404");
      },
      getEntities: async () => {
        throw new Error("503");
      },
    });
    render(
      <StoreProvider store={store}>
        <TimelineView />
      </StoreProvider>,
      client,
    );
    await after(50);
    expect(text()).toContain("We couldn't reach your Loremark.");
  });

  it("marks an event a finding's rule concerns and shows the finding when opened, with the way to the Loremark", async () => {
    store.getState().setValidationStateFor(PATH, {
      status: "complete",
      results: { is_valid: false, errors: [{ rule_id: "r-2", rule_name: "Dates", message: "The wedding is on two days." }], warnings: [], info: [] },
    });
    await showTimeline({
      ordering_basis: "story",
      total: 2,
      events: [
        { id: "1", name: "Wedding", entity_id: "e1", description: "Bells.", finding_rule_ids: ["r-2"], timestamp_normalized: "day 3, evening" },
        { id: "2", name: "Funeral", entity_id: "e2", timestamp_normalized: "sometime later" },
      ],
    });
    expect(text()).toContain("Source order");
    expect(text()).toContain("1 of 2 shown carries a stated time reference.");
    const toggle = view.host.querySelector('[data-event="1"]') as HTMLElement;
    const wedding = toggle.closest("li") as HTMLElement;
    expect(toggle.querySelector(".qb-event__date")?.textContent).toBe("day 3, evening");
    expect(toggle.textContent).toContain("Conflict");
    expect(view.host.querySelector('[data-event="2"]')?.textContent).not.toContain("Conflict");
    await press(toggle);
    expect(toggle.getAttribute("aria-expanded")).toBe("true");
    expect(wedding.textContent).toContain("The wedding is on two days.");
    await press([...wedding.querySelectorAll("button")].find((b) => b.textContent?.includes("Find in Loremark")));
    expect(store.getState()).toMatchObject({ activeTab: "entities", entitySearchQuery: "Wedding" });
  });

  it("pages 250 stored events shown 100 at a time by 50, with the stored total in the count line", async () => {
    const events = Array.from({ length: 100 }, (_, i) => ({ id: String(i), name: `Event ${i}` }));
    await showTimeline({ ordering_basis: "chronological", total: 250, events });
    expect(text()).toContain("Showing 100 of 250 stored events. 0 of 100 shown carry a stated time reference.");
    expect(view.host.querySelectorAll(".qb-event")).toHaveLength(50);
    expect(text()).toContain("Show more — 50 of 100 events shown");
  });

  it("lists a script's scenes by their headings in capitals and each character once, choosing by what is stored", async () => {
    const script = "/m/Heist.fdx";
    store.setState({ watchedPaths: [script], focusedPath: script });
    const events = [
      { id: "1", name: "The robbery", participants: ["Ada", "Bo"], excerpt_document_name: "int. bank - night" },
      { id: "2", name: "The escape", participants: ["ADA (V.O.)"], excerpt_document_name: "ext. roof - dawn" },
      { id: "3", name: "The deal", participants: ["Bo"], excerpt_document_name: "ext. roof - dawn" },
    ];
    await showTimeline({ ordering_basis: "source", total: 3, events });
    const choice = (label: string) => [...view.host.querySelectorAll("label")].find((l) => l.textContent === label)!.control as HTMLSelectElement;
    const listed = (select: HTMLSelectElement) => [...select.options].map((o) => [o.value, o.textContent]);
    expect(listed(choice("Character"))).toEqual([
      ["all", "All"],
      ["ADA", "ADA"],
      ["BO", "BO"],
    ]);
    expect(listed(choice("Scene"))).toEqual([
      ["all", "All"],
      ["int. bank - night", "INT. BANK - NIGHT"],
      ["ext. roof - dawn", "EXT. ROOF - DAWN"],
    ]);
    expect([...view.host.querySelectorAll(".qb-event__unit")].map((u) => u.textContent)).toEqual(["INT. BANK - NIGHT", "EXT. ROOF - DAWN", "EXT. ROOF - DAWN"]);
    const pick = (select: HTMLSelectElement, value: string) =>
      act(() => {
        select.value = value;
        select.dispatchEvent(new Event("change", { bubbles: true }));
      });
    pick(choice("Character"), "ADA");
    expect([...view.host.querySelectorAll("[data-event]")].map((e) => e.getAttribute("data-event"))).toEqual(["1", "2"]);
    pick(choice("Scene"), "ext. roof - dawn");
    expect([...view.host.querySelectorAll("[data-event]")].map((e) => e.getAttribute("data-event"))).toEqual(["2"]);
  });

  it("keeps a novel's chapters and characters as stored", async () => {
    const events = [
      { id: "1", name: "Arrival", participants: ["Mara"], excerpt_document_name: "the ferry" },
      { id: "2", name: "Supper", participants: ["MARA"], excerpt_document_name: "The Inn" },
    ];
    await showTimeline({ ordering_basis: "source", total: 2, events });
    const options = [...view.host.querySelectorAll("option")].map((o) => o.textContent);
    expect(options).toEqual(["All", "Mara", "MARA", "All", "the ferry", "The Inn"]);
    expect([...view.host.querySelectorAll(".qb-event__unit")].map((u) => u.textContent)).toEqual(["the ferry", "The Inn"]);
  });

  it("says what to do without a connection and when there are no events", async () => {
    render(
      <StoreProvider store={store}>
        <TimelineView />
      </StoreProvider>,
      null,
    );
    expect(text()).toBe("Connect a project to visualize your story's timeline.");
    render(
      <StoreProvider store={store}>
        <TimelineView />
      </StoreProvider>,
      fakeClient().client,
    );
    await settle();
    expect(text()).toBe("No events found. Events are extracted from your Loremark as your manuscript is processed.");
  });
});

describe("the cards' type icons in the stylesheet", () => {
  const css = readFileSync(join(__dirname, "..", "..", "src", "styles", "lists.css"), "utf8");
  // The shapes of a drawing, attributes in order, whatever the quoting and spacing.
  const shapes = (svg: string) => [...svg.matchAll(/<(path|circle|rect|line|polyline|ellipse)\s([^>]*?)\s*\/?>/g)].map((m) => `${m[1]} ${m[2].replace(/"/g, "'")}`);
  it.each(ENTITY_TYPES.map((t) => [t.type, t.icon, t.colour]))("draws the %s card's icon as the %s line icon in %s", (type, icon, colour) => {
    const rule = new RegExp(`\\.qb-entity-card__header--${type}::before \\{ background-color: var\\(--color-${colour}\\); mask-image: url\\("data:image/svg\\+xml,([^"]+)"\\); \\}`).exec(css);
    expect(rule).not.toBeNull();
    const drawn = decodeURIComponent(rule![1]);
    expect(drawn).toContain("stroke-width='1.75' stroke-linecap='round' stroke-linejoin='round'");
    expect(shapes(drawn)).toEqual(shapes(renderToStaticMarkup(<Icon name={icon} />)));
    expect(css).toMatch(new RegExp(`\\.qb-entity-card__header--${type}::before[,\\s][^{]*\\{\\s*content: ""; display: inline-block;`));
  });
});
