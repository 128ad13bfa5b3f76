// What the dashboard says about a check: what a clean result covered, how fresh the shown check
// is, what is announced when a check ends and where the focus goes, and which items were not sent.
import type { CheckState } from "../checks/controller";
import { checkVerdict } from "../checks/verdict";
import { skipReasonText, unitStatusLabels } from "../model/labels";
import type { PathSyncState, ValidationState, ValidationStatus } from "../store/records";
import { parseIsoTime, usDateTime } from "../model/dates";

type Rec = Record<string, unknown>;

const count = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);
const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

export interface CoverageSummary {
  title: string;
  detail: string | null;
  allClear: boolean;
  items: string[];
}

export function coverageSummary(result: unknown, scope: string | null, formatTime: (time: number) => string = usDateTime): CoverageSummary {
  const r = (result ?? {}) as Rec;
  const { title, detail, allClear, rulesChecked: n, unexamined: h } = checkVerdict(result);
  const u = count(r.units_checked);
  const items = [n === null ? "Rules checked: unknown" : `${n} rules checked`];
  if (h !== null) items.push(`${h} established ${h === 1 ? "fact" : "facts"} not checked`);
  if (u !== null) items.push(`${u} units checked`);
  items.push(`Scope: ${scope ?? "full project"}`);
  const checkedAt = typeof r.checked_at === "string" ? parseIsoTime(r.checked_at) : null;
  if (checkedAt !== null) items.push(`Checked at ${formatTime(checkedAt)}`);
  if (typeof r.canon_version === "string" && r.canon_version) items.push(`Canon version ${r.canon_version}`);
  const run = texts(r.check_families_run);
  if (run.length) items.push(`Checks run: ${run.join(", ")}`);
  const notRun = texts(r.check_families_not_run);
  if (notRun.length) items.push(`Not run: ${notRun.join(", ")}`);
  return { title, detail, allClear, items };
}

export const SAVED_FILE_NOTE = "Checks read the saved file. Save in your writing app before checking.";
export const NOT_FINISHED_NOTE = "The latest check did not finish.";

export interface FreshnessNote {
  lead: string;
  // The completion line around its time: before it, the time (ISO and shown), after it.
  checked: { before: string; time: { iso: string; text: string } | null; after: string } | null;
  failed: boolean;
}

export function freshnessNote(
  v: Pick<ValidationState, "completedAt" | "completedPartial" | "completedSaveRevision" | "status">,
  observedSaveRevision: number,
  formatTime: (time: number) => string = usDateTime,
): FreshnessNote {
  const failed = v.status === "error";
  if (!v.completedAt) return { lead: SAVED_FILE_NOTE, checked: { before: "Not checked yet in this session.", time: null, after: "" }, failed };
  let before = v.completedPartial ? "Partly checked" : "Checked";
  const newer = v.completedSaveRevision !== null && observedSaveRevision > v.completedSaveRevision;
  if (v.completedSaveRevision !== null) before += ` as of ${newer ? "an earlier save" : "your last save"}`;
  const time = parseIsoTime(v.completedAt);
  if (time !== null) before += ", ";
  return {
    lead: SAVED_FILE_NOTE,
    checked: { before, time: time === null ? null : { iso: v.completedAt, text: formatTime(time) }, after: `.${newer ? " Newer saves have not been checked." : ""}` },
    failed,
  };
}

export function completionAnnouncement(findings: number): string {
  if (findings === 0) return "Validation complete. No issues found.";
  return `Validation complete. ${findings} ${findings === 1 ? "issue" : "issues"} found.`;
}

export type FocusTarget = "error" | "results" | null;

// When a check stops running (waiting for the service's reading counts as running): what is announced and what takes the focus. The focus moves
// only when the writer is not working elsewhere (the focus is nowhere or in the check panel).
export function checkEndReaction(previous: ValidationStatus | null, next: ValidationStatus, findings: number, focusFree: boolean): { announcement: string | null; focus: FocusTarget } {
  const running = (s: ValidationStatus | null) => s === "validating" || s === "pending_ingestion";
  if (!running(previous) || running(next)) return { announcement: null, focus: null };
  const announcement = next === "complete" ? completionAnnouncement(findings) : null;
  if (!focusFree) return { announcement, focus: null };
  return { announcement, focus: next === "error" ? "error" : next === "complete" ? "results" : null };
}

export interface NotSentItem {
  name: string;
  state: "skipped" | "unreadable";
  reason: string | undefined;
}

// Null before any sync of this session: nobody knows yet which items were left out.
export function notSentItems(sync: Partial<PathSyncState> | undefined): NotSentItem[] | null {
  if (!sync || (sync.setAside === undefined && sync.unreadable === undefined)) return null;
  return [
    ...(sync.setAside ?? []).map((u) => ({ name: u.title || "Untitled", state: "skipped" as const, reason: skipReasonText(u.reason) })),
    ...(sync.unreadable ?? []).map((u) => ({ name: "Unnamed item", state: "unreadable" as const, reason: skipReasonText(u.code) })),
  ];
}

export const NOT_SENT_UNKNOWN = `${unitStatusLabels.unknown}: sync to see which items were not sent.`;

export function isCleanResult(v: Pick<ValidationState, "results" | "status"> | null, state: CheckState, findings: number): boolean {
  return !!v && v.results !== null && v.results !== undefined && v.status !== "error" && state !== "validating" && findings === 0;
}
