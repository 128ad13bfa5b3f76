// A save after the first check: the automatic check of the changed unit goes through the runner
// as the page runs it, and the notice pass that follows announces what it found.
import { afterEach, describe, expect, it } from "vitest";

import type { CheckResult } from "../../src/client/requests";
import { resetCheckPorts, setCheckPorts, type IntegrationContext } from "../../src/checks/ports";
import { checkRegistry, requestCheck } from "../../src/checks/runner";
import { miniSummary } from "../../src/store/summary";
import { runFindingsNoticePass } from "../../src/notices/findingsNotice";
import { createAppStore } from "../../src/store/appStore";

const PATH = "/m/Harbour Lights.scriv";
const CHAPTER = { id: "u-2", title: "Chapter 2", content: "The tide never turned." };

// A check answer as the service gives it: every field of a whole check, for a unit too.
function answer(over: Partial<CheckResult> = {}): CheckResult {
  const warnings = (over.warnings ?? []) as unknown[];
  const errors = (over.errors ?? []) as unknown[];
  return {
    is_valid: warnings.length + errors.length === 0,
    errors: [],
    warnings: [],
    info: [],
    rules_checked: 12,
    rules_unexamined: 0,
    total_issues: warnings.length + errors.length,
    request_id: null,
    cached: false,
    validation_ms: 3,
    units_checked: 1,
    canon_version: "4",
    checked_at: "2026-12-17T10:00:00Z",
    check_families_run: ["canon_facts", "timeline"],
    check_families_not_run: [],
    ...over,
  } as CheckResult;
}

const never = { rule_id: "absolutes", rule_type: "absolutes", message: "An absolute claim the Loremark may contradict.", start_position: 9, end_position: 14 };

function noticeNative() {
  const seen = new Set<string>();
  const notified: number[] = [];
  const invoke = async (cmd: string, args: Record<string, unknown> = {}) => {
    if (cmd === "notice_unseen") return (args.keys as string[]).filter((k) => !seen.has(k));
    if (cmd === "notice_mark_seen") for (const k of args.keys as string[]) seen.add(k);
    if (cmd === "notify_new_findings") {
      notified.push(args.count as number);
      return "sent";
    }
    return null;
  };
  return { invoke, notified };
}

function contextAnswering(unitAnswer: () => CheckResult, whole: CheckResult): IntegrationContext {
  let synced = 0;
  return {
    client: {
      validate: async () => whole,
      validateUnit: async (a) => ({ source_unit: a.sourceUnit, result: unitAnswer() }),
      listValidations: async () => ({ validations: [] }),
      getValidation: async () => ({}),
      classifyFinding: async () => undefined,
      listProjectDocumentReadiness: async () => [],
    },
    isSessionReady: true,
    sessionError: null,
    lastSyncedAt: null,
    contextFor: () => null,
    // The first sync sends the whole manuscript; the one after the save reports the chapter changed.
    syncDocument: async ({ onChangedUnits, onUnits }) => {
      onChangedUnits(synced++ === 0 ? null : [CHAPTER]);
      onUnits([CHAPTER]);
      return { content: "Chapter 1.\nThe tide turned.", ingestion: "ready", documentIds: [] };
    },
  } as IntegrationContext;
}

describe("a new finding after a save", () => {
  afterEach(() => {
    resetCheckPorts();
    checkRegistry.clear();
  });

  const cases: { name: string; unit: CheckResult; notified: number[]; count: number | null }[] = [
    { name: "a flagged sentence the service counts as a warning", unit: answer({ warnings: [never] }), notified: [1], count: 1 },
    { name: "a flagged sentence the service counts as an error", unit: answer({ errors: [never] }), notified: [1], count: 1 },
    // Not an all-clear the service confirmed: nothing is announced, nothing is counted.
    { name: "an invalid answer with no finding at all", unit: answer({ is_valid: false }), notified: [], count: null },
    { name: "an answer that left rules unexamined", unit: answer({ warnings: [never], rules_unexamined: 2 }), notified: [], count: null },
  ];
  for (const c of cases) {
    it(`${c.name}: ${c.notified.length ? "one notice" : "no notice"}`, async () => {
      const store = createAppStore({ storage: null, writes: false });
      setCheckPorts({ store });
      store.getState().setToken("tok");
      store.getState().addWatchedPath(PATH);
      const native = noticeNative();
      const context = contextAnswering(() => c.unit, answer());

      // The first check is the starting point, announced to nobody.
      await requestCheck({ path: PATH, context, authGeneration: store.getState().authGeneration });
      expect(await runFindingsNoticePass(store.getState(), native.invoke)).toBe("nothing_new");

      // The writer saves; the automatic check reads the changed chapter alone.
      store.getState().setLastChangeDetectedAtFor(PATH, new Date().toISOString());
      const outcome = await requestCheck({ path: PATH, context, authGeneration: store.getState().authGeneration, auto: true });
      expect(outcome.scopedUnits).toEqual([CHAPTER.title]);
      await runFindingsNoticePass(store.getState(), native.invoke);
      expect(native.notified).toEqual(c.notified);
      expect(miniSummary(store.getState()).openCount).toBe(c.count);
    });
  }
});
