// The checks as one view sees them: the focused source's state and findings, the run operations,
// the writer's verdicts with undo, and the service's saved checks.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { useStore } from "zustand";

import type { CheckResult } from "../client/requests";
import { checkedList, wellFormedSavedCheck } from "../model/answerShapes";
import { SyncInFlightError } from "../model/syncGuard";
import { effectiveProjectId, focusedSourcePath, manuscriptOf, markValidationStale, validationStateOf, type AppState } from "../store/appStore";
import type { ValidationState } from "../store/records";
import { classifiedKey, findingsOfResult, type Finding } from "../client/finding";
import { checkPorts, livePorts } from "./ports";
import { requestCheck } from "./runner";

export type CheckState = "validating" | "queued" | "failed" | "stale" | "current" | "not_validated";

export const CLASSIFY_FAILED_TEXT = "Couldn't save that — please try again.";
export const NOT_CONNECTED_TEXT = "Not connected — could not classify this finding.";
export const REOPEN_FAILED_TEXT = "Couldn't reopen that saved check.";
export const BELIEF_REQUIRED_TEXT = "beliefStatus is required for a belief classification";

export function checkStateOf(v: Pick<ValidationState, "status" | "results" | "stale" | "queued">): CheckState {
  if (v.status === "validating" || v.status === "pending_ingestion") return "validating";
  if (v.queued) return "queued";
  if (v.status === "error") return "failed";
  const has = v.results !== null && v.results !== undefined;
  if (v.stale && has) return "stale";
  if (v.status === "complete" && has) return "current";
  return "not_validated";
}

export function findingsOfState(v: Pick<ValidationState, "unitResults" | "resultsAreUnitMerge" | "results" | "scopedUnits">, hidden: ReadonlySet<string> = new Set()): Finding[] {
  const fromUnits = Object.entries(v.unitResults ?? {}).flatMap(([name, r]) => findingsOfResult(r as CheckResult, name));
  const unitNames = new Set(Object.keys(v.unitResults ?? {}));
  let all = fromUnits;
  if (!v.resultsAreUnitMerge) {
    const single = v.scopedUnits && v.scopedUnits.length === 1 ? v.scopedUnits[0] : null;
    const rest = findingsOfResult(v.results as CheckResult | null, single).filter((f) => f.sourceUnit === null || !unitNames.has(f.sourceUnit));
    all = [...fromUnits, ...rest];
  }
  const seen = new Set<string>();
  return all.filter((f) => {
    if (seen.has(f.id) || hidden.has(f.id)) return false;
    seen.add(f.id);
    return true;
  });
}

export function scopedUnitLabel(scopedUnits: string[] | null): string | null {
  if (scopedUnits === null) return null;
  if (scopedUnits.length === 1) return scopedUnits[0];
  return `${scopedUnits.length} changed units`;
}

// Read through the live seam: a view drawn before the page fills the ports in is told once it does.
function useIntegrationContext() {
  return useSyncExternalStore(livePorts.subscribeContext, livePorts.integrationContext, livePorts.integrationContext);
}

export function useValidationController() {
  const ports = checkPorts();
  const store = ports.store;
  const context = useIntegrationContext();
  const path = useStore(store, (s: AppState) => focusedSourcePath(s));
  const raw = useStore(store, (s: AppState) => (path ? manuscriptOf(s, path).validation : undefined));
  const revision = useStore(store, (s: AppState) => (path ? manuscriptOf(s, path).sync?.observedSaveRevision : undefined));
  const projectId = useStore(store, (s: AppState) => (path ? effectiveProjectId(s, path) : null));
  const email = useStore(store, (s: AppState) => s.userProfile?.email ?? null);
  // Derived from the raw entry and the save revision only, so unrelated store changes keep it.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const state = useMemo(() => (path ? validationStateOf(store.getState(), path) : null), [store, path, raw, revision]);

  const [hidden, setHidden] = useState<ReadonlySet<string>>(new Set());
  // The undo belongs to the manuscript whose finding was hidden: another one shown ends it.
  const [undo, setUndo] = useState<{ path: string; finding: Finding } | null>(null);
  const undoTarget = undo && undo.path === path ? undo.finding : null;
  useEffect(() => setUndo((u) => (u && u.path !== path ? null : u)), [path]);
  const [classifyError, setClassifyError] = useState<string | null>(null);
  const [request, setRequest] = useState<{ path: string; error: Error | null } | null>(null);
  const [reopenedKey, setReopenedKey] = useState<string | null>(null);
  const queries = useQueryClient();
  const historyKey = useMemo(() => ["integration-validations", email, path, projectId], [email, path, projectId]);
  const keyText = JSON.stringify(historyKey);
  const history = useQuery({
    queryKey: historyKey,
    enabled: context !== null,
    queryFn: async () => checkedList(await context!.client.listValidations(), "validations", wellFormedSavedCheck, "ui.check_history_items_left_out"),
  });
  const requestSeq = useRef(0);

  const clearView = useCallback(() => {
    setHidden(new Set());
    setUndo(null);
    setClassifyError(null);
  }, []);

  const run = useCallback(
    async (options: { auto?: boolean; unit?: { id: string } }) => {
      if (!context || !path) {
        if (path) store.getState().setValidationStateFor(path, { queued: false });
        return;
      }
      const generation = ports.authGeneration();
      const seq = ++requestSeq.current;
      setRequest({ path, error: null });
      try {
        await requestCheck({ path, context, authGeneration: generation, ...options });
        if (ports.authGeneration() !== generation) return;
        clearView();
        setReopenedKey(null);
        void queries.invalidateQueries({ queryKey: ["integration-validations"] });
      } catch (error) {
        if (seq === requestSeq.current) setRequest({ path, error: error instanceof Error ? error : new Error(String(error)) });
        if (options.auto && error instanceof SyncInFlightError) store.getState().requeueValidationFor(path, new Date().toISOString());
      }
    },
    [context, path, store, ports, clearView, queries],
  );

  const classifyIssue = useCallback(
    async (finding: Finding, classification: string, extra: { beliefStatus?: string } = {}) => {
      if (classification === "belief" && extra.beliefStatus !== "believes_true" && extra.beliefStatus !== "believes_false") throw new Error(BELIEF_REQUIRED_TEXT);
      if (!context) {
        setClassifyError(NOT_CONNECTED_TEXT);
        return;
      }
      const key = classifiedKey(finding);
      setHidden((h) => new Set([...h, finding.id]));
      store.getState().setClassifiedKey(key, true);
      if (path) setUndo({ path, finding });
      setClassifyError(null);
      try {
        await context.client.classifyFinding({
          ruleId: finding.canonContext.ruleId,
          conflictingText: finding.excerpt,
          classification,
          povCharacterId: finding.povCharacterId,
          factEntityId: finding.factEntityId,
          conflictType: finding.conflictType,
          storyPositionOrdinal: finding.storyPositionOrdinal,
          beliefStatus: extra.beliefStatus ?? null,
        });
      } catch {
        setHidden((h) => new Set([...h].filter((id) => id !== finding.id)));
        store.getState().setClassifiedKey(key, false);
        setUndo((u) => (u?.finding.id === finding.id ? null : u));
        setClassifyError(CLASSIFY_FAILED_TEXT);
      }
    },
    [context, store, path],
  );

  const undoClassify = useCallback(() => {
    if (!undoTarget) return;
    store.getState().setClassifiedKey(classifiedKey(undoTarget), false);
    setHidden((h) => new Set([...h].filter((id) => id !== undoTarget.id)));
    setUndo(null);
  }, [store, undoTarget]);

  const reopenValidation = useCallback(
    async (id: string) => {
      if (!context || !path) return;
      const generation = ports.authGeneration();
      try {
        const saved = (await context.client.getValidation(id)) as { result?: CheckResult; source_unit?: string | null };
        if (ports.authGeneration() !== generation) return;
        setReopenedKey(keyText);
        clearView();
        const result = saved?.result ?? null;
        store.getState().setValidationStateFor(path, {
          results: result,
          lastRunResults: result,
          status: "complete",
          error: null,
          scopedUnits: saved?.source_unit == null ? null : [saved.source_unit],
          unitResults: {},
          resultsAreUnitMerge: false,
        });
      } catch {
        if (ports.authGeneration() !== generation) return;
        store.getState().setValidationStateFor(path, { status: "error", error: REOPEN_FAILED_TEXT, failure: null, queued: false });
      }
    },
    [context, path, ports, store, keyText, clearView],
  );

  const findings = useMemo(() => (state ? findingsOfState(state, hidden) : []), [state, hidden]);
  const ownError = request && request.path === path ? request.error : undefined;
  return {
    path,
    state: state ? checkStateOf(state) : ("not_validated" as CheckState),
    validation: state,
    findings,
    scopedUnit: state ? scopedUnitLabel(state.scopedUnits) : null,
    coverageResults: state?.lastRunResults ?? null,
    historyRuns: (history.data ?? []) as unknown[],
    historyReadOnly: reopenedKey !== null && reopenedKey === keyText,
    isValidating: state?.status === "validating" || state?.status === "pending_ingestion",
    isConnected: context !== null,
    error: ownError !== undefined ? ownError : state?.failure instanceof Error ? state.failure : state?.error ? new Error(state.error) : null,
    classifyError,
    canUndo: undoTarget !== null,
    runValidation: () => run({}),
    runAutoValidation: () => run({ auto: true }),
    runUnitValidation: (unit: { id: string }) => run({ unit }),
    reopenValidation,
    markCanonChanged: () => {
      if (path) markValidationStale(store, path);
    },
    classifyIssue,
    undoClassify,
  };
}

export type ValidationController = ReturnType<typeof useValidationController>;
