// What the mini window shows besides the status: how many possible issues the last complete checks
// found and of which kinds, counted only when every watched manuscript has a current, complete and
// fully examined result.
import type { CheckResult } from "../client/requests";
import { validationStateOf } from "./appStore";
import type { StoreFields } from "./fields";

export interface MiniStatus {
  state: string | null;
  openCount: number | null;
  kinds: string[];
}

export interface ConfirmedResult {
  path: string;
  results: CheckResult;
}

const isNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const issuesOf = (list: unknown): Record<string, unknown>[] => (Array.isArray(list) ? (list as Record<string, unknown>[]) : []);

export function confirmedResults(state: StoreFields): ConfirmedResult[] | null {
  if (state.watchedPaths.length === 0) return null;
  const out: ConfirmedResult[] = [];
  for (const path of state.watchedPaths) {
    const v = validationStateOf(state, path);
    const results = v.results as CheckResult | null | undefined;
    if (results === null || results === undefined || typeof results !== "object" || v.status !== "complete" || v.stale) return null;
    // A result the service calls invalid without a single open finding did not confirm that every
    // rule ran. One whose only findings are warnings is invalid for them, and fully examined.
    const open = issuesOf(results.errors).length + issuesOf(results.warnings).length;
    if ((isNumber(results.rules_unexamined) && results.rules_unexamined > 0) || (results.is_valid === false && open === 0)) return null;
    if (!isNumber(results.rules_checked) || results.rules_checked === 0) return null;
    out.push({ path, results });
  }
  return out;
}

const KIND_SHAPE = /^[A-Za-z][A-Za-z0-9_ -]{0,30}$/;

// A rule type as a short label; anything that does not look like a word or two is "Other", so an
// odd service value never reaches the window as it stands.
export function kindLabel(ruleType: unknown): string {
  if (typeof ruleType !== "string" || !KIND_SHAPE.test(ruleType)) return "Other";
  const words = ruleType.replace(/[_-]+/g, " ").trim().toLowerCase();
  return words.charAt(0).toUpperCase() + words.slice(1);
}

export function miniSummary(state: StoreFields): Pick<MiniStatus, "openCount" | "kinds"> {
  const confirmed = confirmedResults(state);
  if (confirmed === null) return { openCount: null, kinds: [] };
  let openCount = 0;
  const kinds: string[] = [];
  for (const { results } of confirmed) {
    const open = [...issuesOf(results.errors), ...issuesOf(results.warnings)];
    openCount += open.length;
    for (const issue of open) {
      const label = kindLabel(issue.rule_type);
      if (!kinds.includes(label)) kinds.push(label);
    }
  }
  return { openCount, kinds: kinds.slice(0, 3) };
}

const STATE_TEXTS: Record<string, string> = {
  watching: "Watching your manuscript",
  syncing: "Saving changes",
  validating: "Checking your story",
  warning: "Needs attention",
  error: "Needs attention",
  no_project: "No manuscript linked",
  signed_out: "Signed out",
  offline: "Offline",
  connecting: "Connecting",
  paused: "Paused",
};

export const WAITING_TEXT = "Waiting for the Companion";

export function miniStateText(state: string | null | undefined): string {
  return (state !== null && state !== undefined && Object.hasOwn(STATE_TEXTS, state) ? STATE_TEXTS[state] : undefined) ?? WAITING_TEXT;
}

export function miniCountText(openCount: number | null | undefined): string {
  if (openCount === null || openCount === undefined) return "Issues: not confirmed";
  if (openCount === 0) return "No issues found";
  return `${openCount} possible ${openCount === 1 ? "issue" : "issues"}`;
}
