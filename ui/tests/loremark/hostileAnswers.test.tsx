// The Loremark, search and timeline views reading answers of the wrong shape from the service
// double through the real client: each malformed item is left out and counted in the view's log
// code, and the well-formed ones are shown.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, type ReactElement } from "react";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";

import { startDouble, type ServiceDouble } from "../../double/server";
import { ServiceClient } from "../../src/client/serviceClient";
import { LoremarkView } from "../../src/loremark/LoremarkView";
import { LookupProvider } from "../../src/loremark/lookup";
import { SearchView } from "../../src/search/SearchView";
import { createAppStore, type AppStore } from "../../src/store/appStore";
import { TimelineView } from "../../src/timeline/TimelineView";
import { mountTestRoot } from "../dom";
import { fakeNative } from "../native";
import { StoreProvider } from "../../src/store/context";

const PATH = "/m/Novel.scriv";

let double: ServiceDouble;
let client: ServiceClient;
beforeAll(async () => {
  double = await startDouble();
  client = new ServiceClient({ baseUrl: `${double.url}/api`, token: double.issueToken(), platform: "scrivener", disableWebSocket: true });
  await client.createSession({ projectId: "proj-1", clientVersion: "0.1.24" });
});
afterAll(async () => {
  await client.close();
  await double.close();
});

const seed = async (lookups: Record<string, unknown>) => {
  const r = await fetch(`${double.url}/__double/lookups`, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(lookups) });
  expect(r.status).toBe(200);
};

const view = mountTestRoot();
let store: AppStore;
let calls: { cmd: string; args?: unknown }[];
const text = () => view.host.textContent ?? "";
const until = async (check: () => boolean, ms = 30_000) => {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out; the view reads: ${text()}`);
    await act(() => new Promise((r) => setTimeout(r, 10)));
  }
};
const logged = () => calls.filter((c) => c.cmd === "append_frontend_log").map((c) => c.args);

function render(el: ReactElement) {
  view.render(
    <QueryClientProvider client={new QueryClient({ defaultOptions: { queries: { retry: false } } })}>
      <LookupProvider lookup={{ client, ready: true }}>{el}</LookupProvider>
    </QueryClientProvider>,
  );
}

beforeEach(() => {
  calls = fakeNative({ append_frontend_log: null, resolve_external_id: null });
  store = createAppStore({ storage: null, writes: false });
  store.setState({ watchedPaths: [PATH], focusedPath: PATH });
});

// Entities of every hostile kind, and two that are fine around them.
const HOSTILE_ENTITIES = [
  { id: "e-ada", name: "Ada Quill", type: "character", aliases: ["The Countess"], mention_count: 3 },
  { id: "e-obj", name: { first: "Object" }, type: "character" },
  { id: "e-alias", name: "Alias Text", type: "character", aliases: "Boss" },
  { name: "No Id", type: "location" },
  { id: 7, name: "Number Id", type: "location" },
  { id: "e-count", name: "Count Text", type: "item", mention_count: "3" },
  { id: "e-attrs", name: "Attrs List", type: "item", attributes: ["a"] },
  { id: "e-rel", name: "Rel Text", relationships: [{ relation_type: 5, target_name: "x" }] },
  { id: "e-sum", name: "Summary Text", summary_attributes: { role: "heroine" } },
  null,
  "Just a text",
  { id: "e-bath", name: "Bath", type: "location", description: null, attributes: { county: "Somerset" } },
];

describe("answers of the wrong shape", () => {
  it("the Loremark shows the well-formed entities and counts the others", async () => {
    await seed({ entities: HOSTILE_ENTITIES });
    render(
      <StoreProvider store={store}>
        <LoremarkView />
      </StoreProvider>,
    );
    await until(() => text().includes("Bath"));
    expect(text()).toContain("Ada Quill");
    expect(text()).toContain("3×");
    for (const name of ["Alias Text", "No Id", "Number Id", "Count Text", "Attrs List", "Rel Text", "Summary Text", "Just a text"]) expect(text()).not.toContain(name);
    expect(text()).not.toContain("Companion ran into a problem");
    await until(() => logged().length > 0);
    expect(logged()).toEqual([{ level: "WARN", code: "ui.loremark_items_left_out", num: 10 }]);
  });

  it("search shows the well-formed results and counts the others", async () => {
    await seed({
      search: {
        results: [
          { id: "r-1", type: "entity", name: "Ada Quill", metadata: { entityType: "character" } },
          { id: "r-2", type: "rule", name: ["Rule"], excerpt: "x" },
          { id: "r-3", type: "document", name: "Ch 1", verified: "true" },
          { type: "entity", name: "No Id" },
          { id: "r-5", type: "entity", name: "Meta Text", metadata: "character" },
          { id: "r-6", type: { kind: "rule" }, name: "Kind Object" },
        ],
        total: 6,
      },
    });
    render(
      <StoreProvider store={store}>
        <SearchView />
      </StoreProvider>,
    );
    const input = view.host.querySelector('input[aria-label="Search Loremark"]') as HTMLInputElement;
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    act(() => {
      setter.call(input, "a");
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await until(() => text().includes("Ada Quill"));
    for (const name of ["Ch 1", "No Id", "Meta Text", "Kind Object"]) expect(text()).not.toContain(name);
    await until(() => logged().length > 0);
    expect(logged()).toEqual([{ level: "WARN", code: "ui.search_items_left_out", num: 5 }]);
  });

  it("the timeline shows the well-formed events and counts the others", async () => {
    await seed({
      timeline: {
        events: [
          { id: "ev-1", name: "Ada leaves Bath", timestamp_absolute: "1811-04-02", participants: ["Ada"] },
          { id: "ev-2", name: { text: "Object" } },
          { id: "ev-3", name: "Participants Text", participants: "Ada" },
          { name: "No Id" },
          { id: "ev-5", name: "Offset Text", start_offset: "10" },
          { id: "ev-6", name: "Rules Text", finding_rule_ids: "rule-1" },
        ],
        total: "6",
        ordering_basis: "chronological",
      },
    });
    render(
      <StoreProvider store={store}>
        <TimelineView />
      </StoreProvider>,
    );
    await until(() => text().includes("Ada leaves Bath"));
    for (const name of ["Participants Text", "No Id", "Offset Text", "Rules Text"]) expect(text()).not.toContain(name);
    await until(() => logged().length > 0);
    expect(logged()).toEqual([{ level: "WARN", code: "ui.timeline_items_left_out", num: 5 }]);
  });
});
