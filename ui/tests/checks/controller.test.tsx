import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { CheckResult } from "../../src/client/requests";
import { checkStateOf, findingsOfState, useValidationController, type ValidationController } from "../../src/checks/controller";
import { classifiedKey } from "../../src/client/finding";
import { resetCheckPorts, setCheckPorts, type CheckServiceClient, type IntegrationContext } from "../../src/checks/ports";
import { checkRegistry, requestCheck } from "../../src/checks/runner";
import { NetworkError } from "../../src/client/errors";
import { CHECK_BUSY_TEXT } from "../../src/model/labels";
import { syncsInFlight } from "../../src/model/syncGuard";
import { createAppStore, type AppStore } from "../../src/store/appStore";
import { defaultValidationState } from "../../src/store/records";
import { mountTestRoot } from "../dom";
import { flush } from "../native";

const PATH = "/m/Novel.scriv";
const issue = (rule: string, text = "blue") => ({ rule_id: rule, message: `m ${rule}`, conflicting_text: text, start_position: 1, end_position: 5, verified: true });
const result = (over: Partial<CheckResult> = {}): CheckResult => ({ is_valid: false, errors: [], warnings: [], info: [], rules_checked: 2, ...over });

describe("findings of the validation state", () => {
  it("takes unit results first, drops whole findings of those units and keeps the first of each id", () => {
    const findings = findingsOfState({
      ...defaultValidationState(),
      unitResults: { One: result({ errors: [issue("a"), issue("a")] }), Two: result({ errors: [issue("a")] }) },
      results: result({
        errors: [
          { ...issue("b"), source_attestation: { document_name: "One" } },
          { rule_id: "c", message: "unplaced" },
          { ...issue("d"), source_attestation: { document_name: "Three" } },
        ],
      }),
    });
    expect(findings.map((f) => [f.sourceUnit, f.canonContext.ruleId])).toEqual([
      ["One", "a"],
      ["Two", "a"],
      [null, "c"],
      ["Three", "d"],
    ]);
  });

  it("names the one scoped unit, shows only the merge when results are a merge, and hides classified ones", () => {
    const scene = findingsOfState({ ...defaultValidationState(), scopedUnits: ["Scene 4"], results: result({ warnings: [issue("a")] }) });
    expect(scene[0].sourceUnit).toBe("Scene 4");
    const merged = findingsOfState({ ...defaultValidationState(), resultsAreUnitMerge: true, unitResults: { One: result({ errors: [issue("a")] }) }, results: result({ errors: [issue("z")] }) });
    expect(merged.map((f) => f.canonContext.ruleId)).toEqual(["a"]);
    expect(findingsOfState({ ...defaultValidationState(), results: result({ errors: [issue("a"), issue("b")] }) }, new Set(["|a|error|1|5|blue"])).map((f) => f.canonContext.ruleId)).toEqual([
      "b",
    ]);
  });

  it.each([
    [{ status: "pending_ingestion", queued: true }, "validating"],
    [{ status: "complete", queued: true, results: {} }, "queued"],
    [{ status: "error", results: {} }, "failed"],
    [{ status: "complete", stale: true, results: {} }, "stale"],
    [{ status: "complete", stale: true }, "not_validated"],
    [{ status: "complete", results: {} }, "current"],
    [{ status: "idle" }, "not_validated"],
  ] as const)("%j is %s", (over, expected) => expect(checkStateOf({ ...defaultValidationState(), ...over })).toBe(expected));
});

describe("the validation controller", () => {
  const view = mountTestRoot();
  let store: AppStore;
  let classify: (args: Record<string, unknown>) => Promise<unknown>;
  let sent: Record<string, unknown>[];
  let context: IntegrationContext | null;
  let controller!: ValidationController;

  function Probe() {
    controller = useValidationController();
    return null;
  }

  beforeEach(() => {
    store = createAppStore({ storage: null });
    store.setState({ watchedPaths: [PATH], manuscripts: { [PATH]: { validation: { status: "complete", results: result({ errors: [issue("a"), issue("b")] }) } } } });
    sent = [];
    classify = async () => undefined;
    const client = {
      classifyFinding: (args: Record<string, unknown>) => {
        sent.push(args);
        return classify(args);
      },
      // Saved checks of the wrong shape (a unit that is an object, no id) are left out.
      listValidations: async () => ({ validations: [{ id: "v1" }, { id: "v2", source_unit: { name: "Ch 1" } }, { source_unit: "Ch 2" }, "v4", { id: 5 }] }),
      getValidation: async () => ({ result: result({ errors: [issue("saved")] }), source_unit: null }),
      validate: async () => result({ errors: [issue("fresh")] }),
    } as unknown as CheckServiceClient;
    context = {
      client,
      isSessionReady: true,
      sessionError: null,
      lastSyncedAt: null,
      contextFor: () => null,
      syncDocument: async ({ onUnits }) => (onUnits([]), { content: "text", ingestion: "ready", documentIds: [] }),
    };
    setCheckPorts({ store, integrationContext: () => context });
    checkRegistry.clear();
    const queries = new QueryClient({ defaultOptions: { queries: { retry: false } } });
    view.render(
      <QueryClientProvider client={queries}>
        <Probe />
      </QueryClientProvider>,
    );
  });
  afterEach(() => {
    vi.useRealTimers();
    syncsInFlight.clear();
    resetCheckPorts();
  });

  const ids = () => controller.findings.map((f) => f.canonContext.ruleId);

  it("an automatic check that failed on the network keeps its class for the view, not only its text", async () => {
    const down = { ...(context as IntegrationContext), syncDocument: async () => Promise.reject(new NetworkError("Load failed")) };
    await act(async () => {
      await requestCheck({ path: PATH, context: down, authGeneration: store.getState().authGeneration, auto: true }).catch(() => {});
    });
    expect(controller.error).toBeInstanceOf(NetworkError);
    expect(controller.error?.message).toBe("Load failed");
  });

  it("hides a classified finding, sends the verdict and brings it back on undo", async () => {
    const target = controller.findings[0];
    await act(async () => {
      await controller.classifyIssue(target, "false_positive");
    });
    expect(ids()).toEqual(["b"]);
    expect(store.getState().classifiedKeys).toEqual([classifiedKey(target)]);
    expect(sent[0]).toMatchObject({ ruleId: "a", conflictingText: "blue", classification: "false_positive", beliefStatus: null });
    expect(controller.canUndo).toBe(true);
    act(() => controller.undoClassify());
    expect(ids()).toEqual(["a", "b"]);
    expect(store.getState().classifiedKeys).toEqual([]);
    expect(controller.canUndo).toBe(false);
  });

  it("puts a refused verdict back and says so", async () => {
    classify = () => Promise.reject(new Error("500"));
    await act(async () => {
      await controller.classifyIssue(controller.findings[1], "intentional");
    });
    expect(ids()).toEqual(["a", "b"]);
    expect(store.getState().classifiedKeys).toEqual([]);
    expect(controller.classifyError).toBe("Couldn't save that — please try again.");
    expect(controller.canUndo).toBe(false);
  });

  it("needs a belief status and a connection", async () => {
    await expect(controller.classifyIssue(controller.findings[0], "belief")).rejects.toThrow("beliefStatus is required for a belief classification");
    context = null;
    view.render(
      <QueryClientProvider client={new QueryClient()}>
        <Probe />
      </QueryClientProvider>,
    );
    await act(async () => {
      await controller.classifyIssue(controller.findings[0], "belief", { beliefStatus: "believes_true" });
    });
    expect(controller.classifyError).toBe("Not connected — could not classify this finding.");
    expect(sent).toEqual([]);
    expect(ids()).toEqual(["a", "b"]);
  });

  it("shows a reopened saved check read-only until a new check succeeds", async () => {
    await act(async () => {
      await flush();
    });
    expect(controller.historyRuns).toEqual([{ id: "v1" }]);
    await act(async () => {
      await controller.reopenValidation("v1");
    });
    expect(ids()).toEqual(["saved"]);
    expect(controller.historyReadOnly).toBe(true);
    await act(async () => {
      await controller.runValidation();
    });
    expect(ids()).toEqual(["fresh"]);
    expect(controller.historyReadOnly).toBe(false);
    expect(controller.state).toBe("current");
  });

  it("requeues an automatic check that met a running sync and reports its own error", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    syncsInFlight.add(PATH);
    let run!: Promise<void>;
    act(() => {
      run = controller.runAutoValidation();
    });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(60200);
      await run;
    });
    expect(controller.error?.message).toBe("A sync is already running for this project; wait for it to finish.");
    expect(controller.validation?.error).toBe(CHECK_BUSY_TEXT);
    expect(Date.parse(store.getState().manuscripts[PATH]?.lastChangeDetectedAt ?? "")).toBeGreaterThanOrEqual(Date.now() - 1000);
    expect(controller.state).toBe("failed");
  });

  it("does nothing but clear the queued mark without a connection", async () => {
    context = null;
    store.getState().setValidationStateFor(PATH, { queued: true });
    view.render(
      <QueryClientProvider client={new QueryClient()}>
        <Probe />
      </QueryClientProvider>,
    );
    await act(async () => {
      await controller.runValidation();
    });
    expect(store.getState().manuscripts[PATH]?.validation).toMatchObject({ queued: false, status: "complete" });
  });
});
