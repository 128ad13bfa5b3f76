import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { resetTransitionsForTest } from "../../src/store/transitions";
import { resetCheckPorts, setCheckPorts, type CheckServiceClient } from "../../src/checks/ports";
import { coverageSummary } from "../../src/dashboard/coverage";
import { FirstCheckPanel } from "../../src/onboarding/FirstCheckPanel";
import { createAppStore, type AppStore } from "../../src/store/appStore";
import { StoreProvider } from "../../src/store/context";
import { mountTestRoot } from "../dom";
import { fakeNative, flush } from "../native";

const NOVEL = "/home/ada/Winter.scriv";
const root = mountTestRoot();
let store: AppStore;

beforeEach(() => {
  store = createAppStore({ storage: null });
  store.getState().setToken("tok");
  store.getState().addWatchedPath(NOVEL);
  fakeNative({});
});
afterEach(() => {
  resetCheckPorts();
  resetTransitionsForTest();
});

// The first check of onboarding and the dashboard look at the same stored check: they must give it
// the same verdict, whatever the service answered.
describe("the first check's verdict", () => {
  const clean = { is_valid: true, errors: [], warnings: [], info: [] };
  it.each([
    ["every rule applied", { ...clean, rules_checked: 5, rules_unexamined: 0, check_families_not_run: [] }],
    ["no families reported", { ...clean, rules_checked: 5 }],
    ["no rules to check yet", { ...clean, rules_checked: 0, check_families_not_run: [] }],
    ["an unknown count of rules", { ...clean, check_families_not_run: [] }],
    ["unexamined rules", { ...clean, rules_checked: 5, rules_unexamined: 2 }],
    ["coverage the service would not confirm", { ...clean, is_valid: false, rules_checked: 5 }],
  ])("is the dashboard's for %s", async (_name, result) => {
    const client = { validate: async () => result, listValidations: async () => ({ validations: [] }), listProjectDocumentReadiness: async () => [] } as unknown as CheckServiceClient;
    const context = {
      client,
      isSessionReady: true,
      sessionError: null,
      lastSyncedAt: null,
      contextFor: () => null,
      syncDocument: async () => ({ content: "text", ingestion: "ready" as const, documentIds: ["d1"] }),
    };
    setCheckPorts({ store, integrationContext: () => context });
    root.render(
      <QueryClientProvider client={new QueryClient({ defaultOptions: { queries: { retry: false } } })}>
        <StoreProvider store={store}>
          <FirstCheckPanel path={NOVEL} />
        </StoreProvider>
      </QueryClientProvider>,
    );
    await act(async () => {
      for (let i = 0; i < 10; i += 1) await flush();
    });
    const dashboard = coverageSummary(result, null);
    const shown = root.host.querySelector("[data-first-check]")?.textContent ?? "";
    expect(shown).toContain(dashboard.title);
    if (dashboard.detail) expect(shown).toContain(dashboard.detail);
    expect(shown).not.toMatch(dashboard.allClear ? /not an all-clear/ : /No issues found,/);
  });
});
