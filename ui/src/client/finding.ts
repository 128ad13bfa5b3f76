// The display record of one issue the service reported, and the pieces of a check's answer that
// the interface reads. The id holds the unit name, so one issue reported for two units stays two
// findings while the same issue twice for one unit collapses to one.
import type { CheckResult } from "./requests";

export type Severity = "error" | "warning" | "info";

export interface CanonEvidence {
  quote?: string | null;
  verified?: boolean | null;
  position?: number | null;
  end_position?: number | null;
  document_id?: string | null;
  document_name?: string | null;
  entity_name?: string | null;
  supporting_rule_ids?: string[] | null;
  [key: string]: unknown;
}

export interface Provenance {
  document_id?: string | null;
  document_name?: string | null;
  [key: string]: unknown;
}

export interface Finding {
  sourceUnit: string | null;
  id: string;
  severity: Severity | string;
  message: string;
  excerpt: string | null;
  excerptVerified: boolean;
  canonContext: { ruleId: string; ruleName: string | null; ruleType: string | null };
  confidence: number | null;
  provenance: Provenance | null;
  canonEvidence: CanonEvidence | null;
  povCharacterId: string | null;
  factEntityId: string | null;
  conflictType: string | null;
  storyPositionOrdinal: number | null;
}

export type ValidationResult = CheckResult;

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const text = (v: unknown): string | null => (typeof v === "string" ? v : null);

export function findingFromIssue(issue: Record<string, unknown>, severity: Severity, unitName?: string | null): Finding {
  const attestation = (issue.source_attestation ?? null) as Provenance | null;
  const sourceUnit = unitName ?? text(attestation?.document_name) ?? null;
  const start = issue.start_position;
  const end = issue.end_position;
  const excerpt = text(issue.conflicting_text);
  const ruleId = String(issue.rule_id ?? "");
  const id = [sourceUnit ?? "", ruleId, severity, finite(start) ? String(start) : "", finite(end) ? String(end) : "", excerpt ?? ""].join("|");
  const claimed = issue.verified === true || issue.excerpt_verified === true;
  return {
    sourceUnit,
    id,
    severity,
    message: String(issue.message ?? ""),
    excerpt,
    excerptVerified: claimed && finite(start) && finite(end) && end > start,
    canonContext: { ruleId, ruleName: text(issue.rule_name), ruleType: text(issue.rule_type) },
    confidence: finite(issue.confidence) ? issue.confidence : null,
    provenance: attestation,
    canonEvidence: (issue.canon_evidence ?? null) as CanonEvidence | null,
    povCharacterId: text(issue.pov_character_id),
    factEntityId: text(issue.fact_entity_id),
    conflictType: text(issue.conflict_type),
    storyPositionOrdinal: finite(issue.story_position_ordinal) ? issue.story_position_ordinal : null,
  };
}

export function findingsOfResult(result: ValidationResult | null | undefined, unitName?: string | null): Finding[] {
  if (!result) return [];
  const out: Finding[] = [];
  for (const [list, severity] of [
    ["errors", "error"],
    ["warnings", "warning"],
    ["info", "info"],
  ] as const) {
    for (const issue of result[list] ?? []) out.push(findingFromIssue(issue, severity, unitName));
  }
  return out;
}

export function classifiedKey(finding: Pick<Finding, "canonContext" | "excerpt">): string {
  return `${finding.canonContext.ruleId}\u0000${finding.excerpt ?? ""}`;
}
