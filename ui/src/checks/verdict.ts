// What a finished check with no findings says about what it covered. The dashboard and the
// onboarding's first check both say it, so one check never gets two verdicts.
const count = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

export interface CheckVerdict {
  title: string;
  detail: string | null;
  allClear: boolean;
  // The rules the check applied (null: unknown, or the service did not confirm full coverage).
  rulesChecked: number | null;
  // Established facts the check did not look at, when the service counted some.
  unexamined: number | null;
}

export function checkVerdict(result: unknown): CheckVerdict {
  const r = (result ?? {}) as Record<string, unknown>;
  const n = count(r.rules_checked);
  const unexamined = count(r.rules_unexamined);
  const h = unexamined !== null && unexamined > 0 ? unexamined : null;
  const errors = Array.isArray(r.errors) ? r.errors.length : 0;
  // The service did not confirm full coverage.
  const p = h === null && r.is_valid === false && errors === 0;
  let title: string;
  let detail: string | null = null;
  if (h !== null || p) title = "Check finished in part";
  else if (n === null) title = "Coverage unknown";
  else if (n === 0) title = "No established facts were checked";
  else title = "No issues found in the checks that ran";
  if (h !== null) detail = `${h} established ${h === 1 ? "fact was" : "facts were"} not checked against this text, so this is not an all-clear.`;
  else if (p) detail = "We could not confirm that every established fact was checked against this text, so this is not an all-clear.";
  else if (n === null) detail = "The check ran, but how many canon rules it applied is unknown.";
  else if (n === 0) detail = "This run did not check any established facts, so this is not an all-clear.";
  return { title, detail, allClear: n !== null && n > 0 && h === null && !p, rulesChecked: p ? null : n, unexamined: h };
}
