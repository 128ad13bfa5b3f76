// Pure functions that turn a check's findings and the saved file's units into the groups, filter
// options and labels the findings display, the dashboard and the timeline show.
import type { Platform } from "./ids";

export interface Finding {
  id: string;
  sourceUnit?: string | null;
  severity?: string;
  canonContext?: { ruleType?: string | null } | null;
  excerpt?: string | null;
  excerptVerified?: boolean;
}

export interface SourceUnitEntry {
  title: string;
  binderPath?: string[] | null;
  sceneNumber?: string | null;
  paragraphs?: { role: string; text: string }[] | null;
}

export interface FindingFilters {
  severity: string;
  type: string;
  unit: string;
  freshness: "all" | "current" | "stale" | string;
}

export const UNATTRIBUTED = "__unattributed__";
export const NO_ROLE = "__no_role__";
export const NO_PARENT = "__no_parent__";
export const UNATTRIBUTED_LABEL = "Source location unavailable";

export interface UnitGroup {
  key: string;
  label: string;
  findings: Finding[];
}
export interface RoleGroup {
  key: string;
  label: string | null;
  findings: Finding[];
}
export interface ParentGroup {
  key: string;
  label: string | null;
  groups: UnitGroup[];
}

export function findingUnitKey(finding: Finding): string {
  return finding.sourceUnit || UNATTRIBUTED;
}

export function unitChoiceLabel(platform: Platform | string): string {
  return platform === "final_draft" ? "Scene" : "Chapter / scene";
}

// Groups in the order of their first member, with the reserved key's group moved last.
function groupInOrder<T, G extends { key: string }>(items: readonly T[], keyOf: (item: T) => string, make: (key: string, first: T) => G, add: (group: G, item: T) => void, lastKey: string): G[] {
  const groups = new Map<string, G>();
  for (const item of items) {
    const key = keyOf(item);
    let g = groups.get(key);
    if (!g) {
      g = make(key, item);
      groups.set(key, g);
    }
    add(g, item);
  }
  const all = [...groups.values()];
  return [...all.filter((g) => g.key !== lastKey), ...all.filter((g) => g.key === lastKey)];
}

export function groupFindingsByUnit(findings: readonly Finding[]): UnitGroup[] {
  return groupInOrder<Finding, UnitGroup>(
    findings,
    findingUnitKey,
    (key, f) => ({ key, label: key === UNATTRIBUTED ? UNATTRIBUTED_LABEL : (f.sourceUnit as string), findings: [] }),
    (g, f) => g.findings.push(f),
    UNATTRIBUTED,
  );
}

export function filterFindings<F extends Finding>(findings: readonly F[], filters: FindingFilters, resultsAreStale: boolean): F[] {
  if ((filters.freshness === "current" && resultsAreStale) || (filters.freshness === "stale" && !resultsAreStale)) return [];
  return findings.filter(
    (f) =>
      (filters.severity === "all" || f.severity === filters.severity) &&
      (filters.type === "all" || f.canonContext?.ruleType === filters.type) &&
      (filters.unit === "all" || findingUnitKey(f) === filters.unit),
  );
}

export function findingRuleTypes(findings: readonly Finding[]): string[] {
  const types = new Set<string>();
  for (const f of findings) {
    const t = f.canonContext?.ruleType;
    if (typeof t === "string") types.add(t);
  }
  return [...types].sort();
}

export function findingUnitOptions(findings: readonly Finding[]): { key: string; label: string }[] {
  return groupFindingsByUnit(findings).map(({ key, label }) => ({ key, label }));
}

// A title maps to the value all its units agree on; titles whose units disagree map to none.
function agreedByTitle<V>(units: readonly SourceUnitEntry[], valueOf: (u: SourceUnitEntry) => V | undefined): Map<string, V | undefined> {
  const seen = new Map<string, { value: V | undefined; agreed: boolean }>();
  for (const u of units) {
    const v = valueOf(u);
    const prev = seen.get(u.title);
    if (!prev) seen.set(u.title, { value: v, agreed: true });
    else if (prev.value !== v) prev.agreed = false;
  }
  const out = new Map<string, V | undefined>();
  for (const [title, s] of seen) out.set(title, s.agreed ? s.value : undefined);
  return out;
}

export function sceneNumbersByTitle(units: readonly SourceUnitEntry[]): Map<string, string | undefined> {
  return agreedByTitle(units, (u) => {
    const n = typeof u.sceneNumber === "string" ? u.sceneNumber.trim() : "";
    return n === "" ? undefined : n;
  });
}

export function sceneLabel(label: string, sceneNumber: string | null | undefined): string {
  return sceneNumber ? `${sceneNumber}. ${label}` : label;
}

export function findingRoles(findings: readonly Finding[], units: readonly SourceUnitEntry[]): Map<string, string | undefined> {
  const unitByTitle = new Map<string, SourceUnitEntry | undefined>();
  for (const u of units) {
    // A title borne by two units cannot say which scene the excerpt came from.
    unitByTitle.set(u.title, unitByTitle.has(u.title) ? undefined : u);
  }
  // A unit's paragraphs may be made at each ask: only those of the units findings name are, once.
  const paragraphsByTitle = new Map<string, { role: string; text: string }[] | undefined>();
  const paragraphsOf = (title: string) => {
    if (!paragraphsByTitle.has(title)) {
      const u = unitByTitle.get(title);
      paragraphsByTitle.set(title, u === undefined ? undefined : (u.paragraphs ?? []));
    }
    return paragraphsByTitle.get(title);
  };
  const roles = new Map<string, string | undefined>();
  for (const f of findings) {
    const paragraphs = f.sourceUnit ? paragraphsOf(f.sourceUnit) : undefined;
    const excerpt = typeof f.excerpt === "string" ? f.excerpt.trim() : "";
    if (!paragraphs || f.excerptVerified !== true || excerpt === "") {
      roles.set(f.id, undefined);
      continue;
    }
    const found = new Set(paragraphs.filter((p) => p.text.includes(excerpt)).map((p) => p.role));
    roles.set(f.id, found.size === 1 ? [...found][0] : undefined);
  }
  return roles;
}

export function groupFindingsByRole(findings: readonly Finding[], roles: Map<string, string | undefined>): RoleGroup[] {
  return groupInOrder<Finding, RoleGroup>(
    findings,
    (f) => roles.get(f.id) ?? NO_ROLE,
    (key) => ({ key, label: key === NO_ROLE ? null : key, findings: [] }),
    (g, f) => g.findings.push(f),
    NO_ROLE,
  );
}

export function unitParentsByTitle(units: readonly SourceUnitEntry[]): Map<string, string | undefined> {
  return agreedByTitle(units, (u) => (u.binderPath && u.binderPath.length > 0 ? u.binderPath[u.binderPath.length - 1] : undefined));
}

export function groupUnitGroupsByParent(findings: readonly Finding[], parents: Map<string, string | undefined>): ParentGroup[] {
  const parentOf = (g: UnitGroup) => (g.key === UNATTRIBUTED ? undefined : parents.get(g.key));
  return groupInOrder<UnitGroup, ParentGroup>(
    groupFindingsByUnit(findings),
    (g) => parentOf(g) ?? NO_PARENT,
    (key) => ({ key, label: key === NO_PARENT ? null : key, groups: [] }),
    (p, g) => p.groups.push(g),
    NO_PARENT,
  );
}
