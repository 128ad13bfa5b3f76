// One check of one watched source from start to finish: wait for the sync slot, sync, wait until
// the service has read the saved revision, ask for the check, and write the outcome. One run per
// source and scope is in flight at a time; outcomes overtaken by an account change or a newer run
// are dropped.
import type { CheckResult } from "../client/requests";
import { CHECK_BUSY_TEXT } from "../model/labels";
import { newUuid } from "../model/ids";
import { SyncInFlightError, waitForSyncSlot } from "../model/syncGuard";
import { effectiveProjectId, syncStateOf, validationStateOf, type AppStore } from "../store/appStore";
import type { ChangedUnit, IngestionState, IntegrationContext, SavedUnit, SyncedDocument } from "./ports";
import { checkPorts } from "./ports";
import type { ValidationState } from "../store/records";

export const INGESTION_WAIT_MS = 90000;
export const READINESS_POLL_MS = 2000;
export const ACCOUNT_CHANGED_TEXT = "Account changed during validation";

export class PendingIngestionError extends Error {
  constructor(readonly phase: IngestionState) {
    super(
      phase === "pending_publish"
        ? "Quenbrix saved your manuscript, but background processing is still pending. Validation will wait until reading finishes — results would not yet reflect this revision."
        : "Quenbrix is still reading your manuscript. Validation will wait until indexing finishes — checking now would not use this revision's canon.",
    );
    this.name = "PendingIngestionError";
  }
}

export class SceneUnavailableError extends Error {
  constructor() {
    super("The selected scene is no longer available in the saved file.");
    this.name = "SceneUnavailableError";
  }
}

export class AccountChangedError extends Error {
  constructor() {
    super(ACCOUNT_CHANGED_TEXT);
    this.name = "AccountChangedError";
  }
}

export interface CheckOutcome {
  checkedSaveRevision: number;
  result: CheckResult | null;
  scopedUnits: string[] | null;
  unitResults: Record<string, CheckResult> | null;
}

export interface CheckRequestArgs {
  path: string;
  context: IntegrationContext;
  authGeneration: number;
  unit?: { id: string } | null;
  auto?: boolean;
}

interface RegistryEntry {
  authGeneration: number;
  client: unknown;
  scope: string;
  outcome: Promise<CheckOutcome>;
}

export const checkRegistry = new Map<string, RegistryEntry>();

const settled = (p: Promise<unknown>) =>
  p.then(
    () => undefined,
    () => undefined,
  );

export async function requestCheck(args: CheckRequestArgs): Promise<CheckOutcome> {
  const scope = args.unit ? `scene:${args.unit.id}` : args.auto ? "auto" : "whole";
  for (;;) {
    const running = checkRegistry.get(args.path);
    if (!running || running.authGeneration !== args.authGeneration || running.client !== args.context.client) break;
    if (running.scope === scope) return running.outcome;
    await settled(running.outcome);
  }
  const store = checkPorts().store;
  const entry: RegistryEntry = { authGeneration: args.authGeneration, client: args.context.client, scope, outcome: null as unknown as Promise<CheckOutcome> };
  const current = () => store.getState().authGeneration === args.authGeneration && checkRegistry.get(args.path) === entry;
  entry.outcome = performCheck(store, args).then(
    (outcome) => {
      if (current()) applyCheckResult(store, args.path, outcome);
      return outcome;
    },
    (error: unknown) => {
      if (current()) applyCheckError(store, args.path, error);
      throw error;
    },
  );
  checkRegistry.set(args.path, entry);
  void settled(entry.outcome).then(() => {
    if (checkRegistry.get(args.path) === entry) checkRegistry.delete(args.path);
  });
  return entry.outcome;
}

// What a sync's answer for one unit must hold to be read as a stored document.
export function isSyncedDocument(value: unknown): value is SyncedDocument {
  const v = value as SyncedDocument | null;
  return (
    !!v && typeof v === "object" && typeof v.content === "string" && (v.ingestion === "ready" || v.ingestion === "queued" || v.ingestion === "pending_publish") && Array.isArray(v.documentIds)
  );
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export async function waitForIngestion(client: IntegrationContext["client"], projectId: string, answer: SyncedDocument, limitMs = INGESTION_WAIT_MS): Promise<boolean> {
  if (answer.ingestion === "ready") return true;
  if (answer.ingestion === "pending_publish") return false;
  if (answer.documentIds.length === 0) return true;
  const started = Date.now();
  for (;;) {
    const left = limitMs - (Date.now() - started);
    if (left <= 0) return false;
    try {
      const docs = await client.listProjectDocumentReadiness(projectId);
      const read = new Map(docs.map((d) => [d.id, d.canon_pending]));
      if (answer.documentIds.every((id) => read.has(id) && read.get(id) === false)) return true;
    } catch {
      // a failed readiness request counts as not read yet
    }
    const after = limitMs - (Date.now() - started);
    if (after <= 0) return false;
    await sleep(Math.min(READINESS_POLL_MS, after));
  }
}

export async function performCheck(store: AppStore, args: CheckRequestArgs): Promise<CheckOutcome> {
  const { path, context } = args;
  const client = context.client;
  const check = () => {
    if (store.getState().authGeneration !== args.authGeneration) throw new AccountChangedError();
  };
  check();
  const state = store.getState();
  const revision = syncStateOf(state, path).observedSaveRevision;
  const before = validationStateOf(state, path);
  const checkedBefore = before.completedSaveRevision !== null || before.results !== null || before.status === "error";
  const newerSave = checkedBefore && revision > (before.completedSaveRevision ?? 0);
  const write = (patch: Partial<ValidationState>) => store.getState().setValidationStateFor(path, patch);
  write({ queued: false, status: "validating", error: null, failure: null, initiatedAuto: args.auto === true && !args.unit, sourceUnitUnavailable: false });

  await waitForSyncSlot(path);
  check();
  let changed: ChangedUnit[] | null = null;
  let units: SavedUnit[] = [];
  const answer = await context.syncDocument({
    onChangedUnits: (list) => {
      changed = list;
    },
    onUnits: (list) => {
      units = list;
    },
    retryNow: args.auto !== true,
  });
  check();
  const synced = isSyncedDocument(answer);
  const doc: SyncedDocument = synced ? answer : { content: "", ingestion: "queued", documentIds: [] };
  if (doc.ingestion !== "ready") {
    write({ status: "pending_ingestion" });
    const projectId = effectiveProjectId(store.getState(), path);
    let ready = false;
    if (doc.ingestion === "queued" && projectId && synced) {
      ready = await waitForIngestion(client, projectId, doc);
      check();
    }
    if (!ready) throw new PendingIngestionError(doc.ingestion);
    write({ status: "validating" });
  }

  const changedUnits = changed as ChangedUnit[] | null;
  if (args.auto && !args.unit && changedUnits !== null) {
    if (changedUnits.length === 0 && !newerSave) return { result: null, scopedUnits: [], unitResults: {}, checkedSaveRevision: revision };
    if (changedUnits.length > 0) {
      const map: Record<string, CheckResult> = {};
      const answers: CheckResult[] = [];
      for (const u of changedUnits) {
        const a = await client.validateUnit({ content: u.content, sourceUnit: u.title, requestId: newUuid() });
        check();
        map[a.source_unit] = a.result;
        answers.push(a.result);
      }
      return { result: mergeUnitResults(answers), scopedUnits: changedUnits.map((u) => u.title), unitResults: map, checkedSaveRevision: revision };
    }
  }
  if (args.unit) {
    const unit = units.find((u) => u.id === args.unit?.id);
    if (!unit) throw new SceneUnavailableError();
    const a = await client.validateUnit({ content: unit.content, sourceUnit: unit.title, requestId: newUuid() });
    check();
    return { result: a.result, scopedUnits: [a.source_unit], unitResults: null, checkedSaveRevision: revision };
  }
  const result = await client.validate({ content: doc.content, incremental: false, requestId: newUuid(), initiatedBy: args.auto ? "auto" : "user" });
  check();
  return { result, scopedUnits: null, unitResults: null, checkedSaveRevision: revision };
}

const isNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

function unionOf(lists: (unknown[] | null | undefined)[]): unknown[] | null {
  if (lists.some((l) => !Array.isArray(l))) return null;
  const seen: unknown[] = [];
  for (const l of lists as unknown[][]) for (const v of l) if (!seen.includes(v)) seen.push(v);
  return seen;
}

export function mergeUnitResults(results: readonly CheckResult[]): CheckResult {
  const numbers = (key: string) => results.map((r) => r[key]);
  const rulesChecked = numbers("rules_checked");
  const unexamined = numbers("rules_unexamined");
  let rulesUnexamined: number | null = null;
  if (results.length > 0) {
    const largest = Math.max(0, ...unexamined.filter(isNumber));
    rulesUnexamined = largest > 0 || unexamined.every(isNumber) ? largest : null;
  }
  const unitsChecked = numbers("units_checked");
  const checkedAt = numbers("checked_at");
  const versions = [...new Set(numbers("canon_version").filter((v) => v !== null && v !== undefined))];
  return {
    is_valid: results.every((r) => r.is_valid === true),
    errors: results.flatMap((r) => r.errors ?? []),
    warnings: results.flatMap((r) => r.warnings ?? []),
    info: results.flatMap((r) => r.info ?? []),
    rules_checked: rulesChecked.every(isNumber) && results.length > 0 ? Math.max(...rulesChecked) : null,
    rules_unexamined: rulesUnexamined,
    total_issues: results.reduce((n, r) => n + (r.total_issues ?? 0), 0),
    validation_ms: results.reduce((n, r) => n + (r.validation_ms ?? 0), 0),
    request_id: null,
    cached: results.every((r) => r.cached === true),
    units_checked: unitsChecked.every(isNumber) ? unitsChecked.reduce((a, b) => a + b, 0) : null,
    checked_at: (checkedAt.every((v) => typeof v === "string") && results.length > 0 ? [...(checkedAt as string[])].sort().at(-1) : null) as string,
    canon_version: versions.length === 1 ? (versions[0] as string) : null,
    check_families_run: unionOf(numbers("check_families_run") as unknown[][]),
    check_families_not_run: unionOf(numbers("check_families_not_run") as unknown[][]),
  };
}

export function applyCheckResult(store: AppStore, path: string, outcome: CheckOutcome, now = new Date()): void {
  const patch: Partial<ValidationState> = { scopedUnits: outcome.scopedUnits, status: "complete", error: null, failure: null };
  const at = now.toISOString();
  if (outcome.result !== null) {
    patch.stale = false;
    if (outcome.scopedUnits === null || outcome.unitResults !== null) {
      patch.completedSaveRevision = outcome.checkedSaveRevision;
      patch.completedAt = at;
      patch.completedPartial = (outcome.result.rules_unexamined ?? 0) > 0;
    }
    patch.lastRunResults = outcome.result;
    patch.lastCheckedAt = at;
    if (outcome.scopedUnits === null) patch.checkedSaveRevision = outcome.checkedSaveRevision;
  }
  if (outcome.unitResults === null) {
    Object.assign(patch, { unitResults: {}, resultsAreUnitMerge: false, results: outcome.result });
  } else {
    patch.unitResults = { ...validationStateOf(store.getState(), path).unitResults, ...outcome.unitResults };
    if (outcome.result !== null) Object.assign(patch, { resultsAreUnitMerge: true, results: outcome.result });
  }
  store.getState().setValidationStateFor(path, patch);
}

export function applyCheckError(store: AppStore, path: string, error: unknown): void {
  const message = error instanceof SyncInFlightError ? CHECK_BUSY_TEXT : error instanceof Error ? error.message : String(error);
  store.getState().setValidationStateFor(path, { status: "error", error: message, failure: error, sourceUnitUnavailable: error instanceof SceneUnavailableError, queued: false });
}
