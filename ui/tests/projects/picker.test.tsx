import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { setProjectsFetch } from "../../src/projects/projects";
import { DefaultProjectPicker } from "../../src/projects/DefaultProjectPicker";
import { createAppStore, type AppStore } from "../../src/store/appStore";
import { mountTestRoot } from "../dom";
import { flush } from "../native";
import { StoreProvider } from "../../src/store/context";

const root = mountTestRoot();
let store: AppStore;
let list: () => Promise<Response>;
let create: (name: string) => Promise<Response>;
const requests: { method: string; auth: string | null }[] = [];

beforeEach(() => {
  store = createAppStore({ storage: null });
  store.getState().setToken("tok");
  requests.length = 0;
  list = async () => new Response(JSON.stringify({ projects: [{ id: "p1", name: "Winter" }] }), { status: 200 });
  create = async (name) => new Response(JSON.stringify({ id: "p9", name }), { status: 201 });
  setProjectsFetch(async (_url, init) => {
    requests.push({ method: init?.method ?? "GET", auth: new Headers(init?.headers).get("Authorization") });
    return init?.method === "POST" ? create(JSON.parse(String(init.body)).name) : list();
  });
});
afterEach(() => setProjectsFetch(null));

async function settle() {
  await act(async () => {
    for (let i = 0; i < 6; i += 1) await flush();
  });
}

async function render() {
  root.render(
    <QueryClientProvider client={new QueryClient({ defaultOptions: { queries: { retry: false } } })}>
      <StoreProvider store={store}>
        <DefaultProjectPicker />
      </StoreProvider>
    </QueryClientProvider>,
  );
  await settle();
}

const select = () => root.host.querySelector('select[aria-label="Default Quenbrix project"]') as HTMLSelectElement;
const field = () => root.host.querySelector('input[aria-label="New project name"]') as HTMLInputElement;
const createButton = () => [...root.host.querySelectorAll("button")].find((b) => b.textContent === "Create project") as HTMLButtonElement;
const alertText = () => root.host.querySelector('[role="alert"]')?.textContent ?? null;

async function type(text: string) {
  await act(async () => {
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")?.set;
    setter?.call(field(), text);
    field().dispatchEvent(new Event("input", { bubbles: true }));
  });
}

describe("the default project picker", () => {
  it("lists the account's projects and makes the chosen one the default", async () => {
    await render();
    expect([...select().options].map((o) => o.textContent)).toEqual(["No default", "Winter"]);
    await act(async () => {
      select().value = "p1";
      select().dispatchEvent(new Event("change", { bubbles: true }));
    });
    expect(store.getState().activeProjectId).toBe("p1");
    expect(requests).toEqual([{ method: "GET", auth: "Bearer tok" }]);
  });

  it("creates a project by its trimmed name, makes it the default, and refuses a name of spaces", async () => {
    store.setState({ watchedPaths: ["/a.fdx"], manuscripts: { "/a.fdx": { validation: { status: "complete" } as never } } });
    await render();
    await type("   ");
    expect(createButton().disabled).toBe(true);
    await type("  Spring ");
    await act(async () => createButton().click());
    await settle();
    expect(store.getState().activeProjectId).toBe("p9");
    expect(field().value).toBe("");
    // A manuscript without its own project is unchecked again under the new default.
    expect(store.getState().manuscripts["/a.fdx"]?.validation).toBeUndefined();
  });

  it.each([
    ["a failed request", () => Promise.reject(new TypeError("fetch failed")), "Couldn't load your projects. Check your connection and try again. Retry"],
    ["an answer that is not OK", async () => new Response("", { status: 500 }), "Couldn't load your projects. Try again. Retry"],
  ])("says why the list is missing after %s", async (_name, answer, text) => {
    list = answer;
    await render();
    expect(alertText()).toBe(text);
  });

  it("keeps the field's name and shows one text for every failed creation", async () => {
    await render();
    for (const failure of [() => Promise.reject(new TypeError("offline")), async () => new Response("{}", { status: 200 }), async () => new Response("", { status: 409 })]) {
      create = failure;
      await type("Spring");
      await act(async () => createButton().click());
      await settle();
      expect(alertText()).toBe("Couldn't create that project. Try again.");
      expect(field().value).toBe("Spring");
    }
    expect(store.getState().activeProjectId).toBeNull();
  });

  it("asks a signed-out writer to sign in", async () => {
    store.getState().setToken(null);
    await render();
    expect(root.host.textContent).toBe("Default projectSign in to choose a default project.");
    expect(requests).toEqual([]);
  });
});
