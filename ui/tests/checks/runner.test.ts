import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { CheckResult } from "../../src/client/requests";
import { findingFromIssue, findingsOfResult } from "../../src/client/finding";
import { resetCheckPorts, setCheckPorts, type ChangedUnit, type CheckServiceClient, type IntegrationContext, type SavedUnit } from "../../src/checks/ports";
import { checkRegistry, mergeUnitResults, requestCheck, SceneUnavailableError } from "../../src/checks/runner";
import { CHECK_BUSY_TEXT } from "../../src/model/labels";
import { syncsInFlight } from "../../src/model/syncGuard";
import { createAppStore, validationStateOf, type AppStore } from "../../src/store/appStore";
import { deferred } from "../deferred";

const PATH = "/m/Novel.scriv";

export function result(over: Partial<CheckResult> = {}): CheckResult {
  return { is_valid: true, errors: [], warnings: [], info: [], rules_checked: 3, ...over };
}

interface FakeOptions {
  sync?: () => unknown;
  changed?: ChangedUnit[] | null;
  units?: SavedUnit[];
  validate?: () => Promise<CheckResult>;
  readiness?: () => Promise<{ id: string; canon_pending: boolean | null }[]>;
}

function fakeContext(o: FakeOptions = {}) {
  const calls: { name: string; args: unknown }[] = [];
  const client: CheckServiceClient = {
    validate: async (args) => {
      calls.push({ name: "validate", args });
      return o.validate ? o.validate() : result({ errors: [{ rule_id: "r", message: "whole" }] });
    },
    validateUnit: async (args) => {
      calls.push({ name: "validateUnit", args });
      return { source_unit: args.sourceUnit, result: result({ errors: [{ rule_id: "r", message: args.sourceUnit }] }) };
    },
    listValidations: async () => ({ validations: [] }),
    getValidation: async () => ({}),
    classifyFinding: async (args) => void calls.push({ name: "classifyFinding", args }),
    listProjectDocumentReadiness: async (id) => {
      calls.push({ name: "readiness", args: id });
      return o.readiness ? o.readiness() : [];
    },
  };
  const context: IntegrationContext = {
    client,
    isSessionReady: true,
    sessionError: null,
    lastSyncedAt: null,
    contextFor: () => null,
    syncDocument: async ({ onChangedUnits, onUnits }) => {
      calls.push({ name: "sync", args: null });
      if (o.changed !== undefined) onChangedUnits(o.changed);
      onUnits(o.units ?? []);
      return o.sync ? o.sync() : { content: "The whole text.", ingestion: "ready", documentIds: [] };
    },
  };
  return { context, calls, names: () => calls.map((c) => c.name) };
}

let store: AppStore;
beforeEach(() => {
  store = createAppStore({ storage: null });
  store.setState({ watchedPaths: [PATH] });
  setCheckPorts({ store });
  checkRegistry.clear();
  syncsInFlight.clear();
});
afterEach(() => {
  vi.useRealTimers();
  resetCheckPorts();
});
const v = () => validationStateOf(store.getState(), PATH);
const setRevision = (n: number) => {
  const { manuscripts } = store.getState();
  store.setState({ manuscripts: { ...manuscripts, [PATH]: { ...manuscripts[PATH], sync: { ...manuscripts[PATH]?.sync, observedSaveRevision: n } as never } } });
};

describe("requestCheck", () => {
  it("answers a second request of the same scope with the running check", async () => {
    const gate = deferred<CheckResult>();
    const f = fakeContext({ validate: () => gate.promise });
    const a = requestCheck({ path: PATH, context: f.context, authGeneration: 0 });
    const b = requestCheck({ path: PATH, context: f.context, authGeneration: 0 });
    gate.resolve(result());
    expect(await a).toBe(await b);
    expect(f.names().filter((n) => n === "validate")).toHaveLength(1);
    expect(checkRegistry.size).toBe(0);
  });

  it("starts a scene check only after the whole check has settled, also when it failed", async () => {
    const gate = deferred<CheckResult>();
    const f = fakeContext({ validate: () => gate.promise, units: [{ id: "u1", title: "Scene 1", content: "x" }] });
    const whole = requestCheck({ path: PATH, context: f.context, authGeneration: 0 });
    const scene = requestCheck({ path: PATH, context: f.context, authGeneration: 0, unit: { id: "u1" } });
    await new Promise((r) => setTimeout(r, 0));
    expect(f.names()).toEqual(["sync", "validate"]);
    gate.reject(new Error("service down"));
    await expect(whole).rejects.toThrow("service down");
    const outcome = await scene;
    expect(f.names()).toEqual(["sync", "validate", "sync", "validateUnit"]);
    expect(outcome.scopedUnits).toEqual(["Scene 1"]);
    expect(v().status).toBe("complete");
  });

  it("drops the outcome of a run that an account change or a newer registration overtook", async () => {
    const gate = deferred<CheckResult>();
    const f = fakeContext({ validate: () => gate.promise });
    const old = requestCheck({ path: PATH, context: f.context, authGeneration: 0 });
    await new Promise((r) => setTimeout(r, 0));
    store.setState({ authGeneration: 1 });
    const fresh = fakeContext({ validate: async () => result({ rules_checked: 9 }) });
    await requestCheck({ path: PATH, context: fresh.context, authGeneration: 1 });
    gate.resolve(result({ rules_checked: 1 }));
    await expect(old).rejects.toThrow("Account changed during validation");
    expect((v().results as CheckResult).rules_checked).toBe(9);
  });
});

// Under fake timers: the run still waits at `before` ms and has failed `after` ms later.
async function failsOnlyAfter(context: IntegrationContext, text: string, before: number, status: string, after: number) {
  const failed = expect(requestCheck({ path: PATH, context, authGeneration: 0 })).rejects.toThrow(text);
  await vi.advanceTimersByTimeAsync(before);
  expect(v().status).toBe(status);
  await vi.advanceTimersByTimeAsync(after);
  await failed;
}

describe("performCheck", () => {
  it("fails with the busy text when a sync holds the slot for 60 s", async () => {
    vi.useFakeTimers();
    syncsInFlight.add(PATH);
    const f = fakeContext();
    await failsOnlyAfter(f.context, "A sync is already running", 59000, "validating", 1200);
    expect(v().error).toBe(CHECK_BUSY_TEXT);
    expect(f.names()).toEqual([]);
  });

  it.each([
    ["pending_publish fails at once", { content: "t", ingestion: "pending_publish", documentIds: ["d1"] }, "background processing is still pending", []],
    ["a malformed answer counts as queued without a wait", { ingestion: "ready" }, "Quenbrix is still reading your manuscript.", []],
  ])("%s", async (_n, answer, text, readiness) => {
    store.setState({ activeProjectId: "p1" });
    const f = fakeContext({ sync: () => answer });
    await expect(requestCheck({ path: PATH, context: f.context, authGeneration: 0 })).rejects.toThrow(text);
    expect(f.names().filter((n) => n === "readiness")).toEqual(readiness);
    expect(v().status).toBe("error");
    expect(f.names()).not.toContain("validate");
  });

  it("goes on at once when a queued sync wrote no documents", async () => {
    store.setState({ activeProjectId: "p1" });
    const f = fakeContext({ sync: () => ({ content: "t", ingestion: "queued", documentIds: [] }) });
    await requestCheck({ path: PATH, context: f.context, authGeneration: 0 });
    expect(f.names()).toEqual(["sync", "validate"]);
  });

  it("polls readiness every 2 s and checks once every written document is read", async () => {
    vi.useFakeTimers();
    store.setState({ activeProjectId: "p1" });
    let polls = 0;
    const f = fakeContext({
      sync: () => ({ content: "t", ingestion: "queued", documentIds: ["d1", "d2"] }),
      readiness: async () =>
        ++polls < 3
          ? [
              { id: "d1", canon_pending: false },
              { id: "d2", canon_pending: true },
            ]
          : [
              { id: "d1", canon_pending: false },
              { id: "d2", canon_pending: false },
            ],
    });
    const run = requestCheck({ path: PATH, context: f.context, authGeneration: 0 });
    await vi.advanceTimersByTimeAsync(0);
    expect(v().status).toBe("pending_ingestion");
    await vi.advanceTimersByTimeAsync(3999);
    expect(f.names()).not.toContain("validate");
    await vi.advanceTimersByTimeAsync(1);
    await run;
    expect(f.names()).toEqual(["sync", "readiness", "readiness", "readiness", "validate"]);
  });

  it("gives up with the queued text when readiness requests fail for 90 s", async () => {
    vi.useFakeTimers();
    store.setState({ activeProjectId: "p1" });
    const f = fakeContext({ sync: () => ({ content: "t", ingestion: "queued", documentIds: ["d1"] }), readiness: () => Promise.reject(new Error("502")) });
    await failsOnlyAfter(f.context, "Quenbrix is still reading your manuscript.", 89999, "pending_ingestion", 1);
    expect(f.names().filter((n) => n === "readiness")).toHaveLength(45);
  });

  it("sends nothing for an automatic check after a save that changed nothing", async () => {
    const f = fakeContext({ changed: [] });
    store.getState().setValidationStateFor(PATH, { results: result({ rules_checked: 7 }), status: "complete", completedSaveRevision: 0 });
    const outcome = await requestCheck({ path: PATH, context: f.context, authGeneration: 0, auto: true });
    expect(outcome).toEqual({ result: null, scopedUnits: [], unitResults: {}, checkedSaveRevision: 0 });
    expect(f.names()).toEqual(["sync"]);
    expect((v().results as CheckResult).rules_checked).toBe(7);
  });

  it.each([
    ["no changed-unit list", null, 0],
    ["an empty list after a newer save", [], 2],
  ])("checks the whole text for an automatic check with %s", async (_n, changed, revision) => {
    const f = fakeContext({ changed });
    store.getState().setValidationStateFor(PATH, { status: "complete", completedSaveRevision: 1, results: result() });
    setRevision(revision);
    const outcome = await requestCheck({ path: PATH, context: f.context, authGeneration: 0, auto: true });
    expect(f.calls.find((c) => c.name === "validate")?.args).toMatchObject({ content: "The whole text.", incremental: false, initiatedBy: "auto" });
    expect(outcome.checkedSaveRevision).toBe(revision);
  });

  it("checks each changed unit in order and shows the merged findings", async () => {
    const f = fakeContext({
      changed: [
        { id: "a", title: "One", content: "1" },
        { id: "b", title: "Two", content: "2" },
      ],
    });
    setRevision(4);
    const outcome = await requestCheck({ path: PATH, context: f.context, authGeneration: 0, auto: true });
    expect(f.calls.filter((c) => c.name === "validateUnit").map((c) => (c.args as { sourceUnit: string }).sourceUnit)).toEqual(["One", "Two"]);
    expect(outcome.scopedUnits).toEqual(["One", "Two"]);
    expect(v()).toMatchObject({ resultsAreUnitMerge: true, completedSaveRevision: 4, status: "complete" });
    expect(Object.keys(v().unitResults)).toEqual(["One", "Two"]);
    const ids = new Set(f.calls.filter((c) => c.name === "validateUnit").map((c) => (c.args as { requestId: string }).requestId));
    expect(ids.size).toBe(2);
  });

  it("fails a scene check whose unit left the saved file and marks it", async () => {
    const f = fakeContext({ units: [{ id: "other", title: "Other", content: "x" }] });
    await expect(requestCheck({ path: PATH, context: f.context, authGeneration: 0, unit: { id: "gone" } })).rejects.toBeInstanceOf(SceneUnavailableError);
    expect(v()).toMatchObject({ status: "error", sourceUnitUnavailable: true, error: "The selected scene is no longer available in the saved file." });
  });

  it("a scene check clears stale but keeps the completed revision", async () => {
    const f = fakeContext({ units: [{ id: "u1", title: "Scene 1", content: "x" }] });
    store.getState().setValidationStateFor(PATH, { completedSaveRevision: 1, stale: true, results: result() });
    setRevision(3);
    await requestCheck({ path: PATH, context: f.context, authGeneration: 0, unit: { id: "u1" } });
    expect(store.getState().manuscripts[PATH]?.validation).toMatchObject({ stale: false, completedSaveRevision: 1, scopedUnits: ["Scene 1"] });
  });

  it("stops after a waiting step when the account changed, writing nothing for it", async () => {
    const f = fakeContext({
      sync: () => {
        store.setState({ authGeneration: 5 });
        return { content: "t", ingestion: "ready", documentIds: [] };
      },
    });
    await expect(requestCheck({ path: PATH, context: f.context, authGeneration: 0 })).rejects.toThrow("Account changed during validation");
    expect(f.names()).toEqual(["sync"]);
    expect(v()).toMatchObject({ status: "validating", error: null });
  });
});

describe("mergeUnitResults", () => {
  it.each([
    [
      "validity, lists and sums",
      [result({ errors: [{ a: 1 }], total_issues: 1, validation_ms: 5 }), result({ is_valid: false, errors: [{ b: 2 }], info: [{ c: 3 }], total_issues: 2, validation_ms: 7 })],
      { is_valid: false, errors: [{ a: 1 }, { b: 2 }], info: [{ c: 3 }], total_issues: 3, validation_ms: 12, request_id: null },
    ],
    ["rules checked is the largest, null when any is missing", [result({ rules_checked: 3 }), result({ rules_checked: 8 })], { rules_checked: 8 }],
    ["rules checked null when one is missing", [result({ rules_checked: 3 }), result({ rules_checked: null })], { rules_checked: null }],
    ["unexamined above 0 survives a missing value", [result({ rules_unexamined: 2 }), result({ rules_unexamined: null })], { rules_unexamined: 2 }],
    ["unexamined 0 needs every value", [result({ rules_unexamined: 0 }), result({ rules_unexamined: null })], { rules_unexamined: null }],
    ["unexamined 0 when every value is 0", [result({ rules_unexamined: 0 }), result({ rules_unexamined: 0 })], { rules_unexamined: 0 }],
    ["an empty list", [], { rules_unexamined: null, is_valid: true, cached: true }],
    ["cached only when all are", [result({ cached: true }), result({ cached: false })], { cached: false }],
    ["units checked summed or null", [result({ units_checked: 1 }), result({ units_checked: 2 })], { units_checked: 3 }],
    ["units checked null when one is missing", [result({ units_checked: 1 }), result()], { units_checked: null }],
    ["latest checked_at when all have one", [result({ checked_at: "2026-01-02" }), result({ checked_at: "2026-01-03" })], { checked_at: "2026-01-03" }],
    ["checked_at null when one lacks it", [result({ checked_at: "2026-01-02" }), result()], { checked_at: null }],
    ["one distinct canon version", [result({ canon_version: "v1" }), result({ canon_version: null }), result({ canon_version: "v1" })], { canon_version: "v1" }],
    ["two canon versions give none", [result({ canon_version: "v1" }), result({ canon_version: "v2" })], { canon_version: null }],
    ["families united in first-seen order", [result({ check_families_run: ["a", "b"] }), result({ check_families_run: ["c", "a"] })], { check_families_run: ["a", "b", "c"] }],
    ["families null when one result lacks the list", [result({ check_families_not_run: ["a"] }), result()], { check_families_not_run: null }],
  ])("%s", (_n, results, expected) => expect(mergeUnitResults(results)).toMatchObject(expected));
});

describe("findings of a result", () => {
  const issue = { rule_id: "r1", message: "m", conflicting_text: "blue", start_position: 1, end_position: 5 };
  it.each([
    ["verified with a span", { verified: true }, true],
    ["excerpt_verified with a span", { excerpt_verified: true }, true],
    ["not claimed", {}, false],
    ["end not after start", { verified: true, end_position: 1 }, false],
    ["no finite start", { verified: true, start_position: Number.NaN }, false],
  ])("an excerpt %s is verified: %s", (_n, over, expected) => expect(findingFromIssue({ ...issue, ...over }, "error").excerptVerified).toBe(expected));

  it("names its unit in the id and takes the attestation's unit otherwise", () => {
    expect(findingFromIssue(issue, "warning", "Ch 1").id).toBe("Ch 1|r1|warning|1|5|blue");
    expect(findingFromIssue({ rule_id: "r2", source_attestation: { document_name: "Ch 2" } }, "info")).toMatchObject({ id: "Ch 2|r2|info|||", sourceUnit: "Ch 2" });
    const r = result({ errors: [issue], warnings: [issue], info: [issue] });
    expect(findingsOfResult(r).map((f) => f.severity)).toEqual(["error", "warning", "info"]);
    expect(findingsOfResult(null)).toEqual([]);
  });
});
