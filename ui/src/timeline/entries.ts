// The timeline's entries, made from the service's timeline or, when that fails, from the
// Loremark's event entities, with the order they stand in, the filters and the count line.
import type { Finding } from "../client/finding";
import { UNATTRIBUTED_LABEL } from "../model/findings";
import { dateSortKey, isTimeReference } from "../model/dates";
import { cueCharacter } from "../model/screenplay";

export type Ordering = "chronological" | "source";

export interface TimelineEntry {
  id: string;
  name: string;
  date: string | null;
  description: string | null;
  entityId: string;
  participants: string[];
  location: string | null;
  sourceUnit: string | null;
  documentId: string | null;
  excerptDocumentId: string | null;
  excerpt: string | null;
  startOffset: number | null;
  endOffset: number | null;
  finding: Finding | null;
  hasConflict: boolean;
  sortKey: number | null;
}

type Rec = Record<string, unknown>;

const text = (v: unknown): string | null => (typeof v === "string" ? v : null);
const nonEmpty = (v: unknown): string | null => {
  const t = typeof v === "string" ? v.trim() : "";
  return t ? t : null;
};
const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

function withFinding<T extends { finding: Finding | null }>(entry: T): T & { hasConflict: boolean } {
  return { ...entry, hasConflict: entry.finding !== null };
}

export function entryFromEvent(event: Rec, index: number, findings: readonly Finding[]): TimelineEntry {
  const normalized = nonEmpty(event.timestamp_normalized);
  const date = nonEmpty(event.timestamp_absolute) ?? nonEmpty(event.timestamp_relative) ?? (normalized && isTimeReference(normalized) ? normalized : null);
  const verified = event.excerpt_verified === true;
  const ruleIds = new Set(list(event.finding_rule_ids).filter((r): r is string => typeof r === "string"));
  return withFinding({
    id: String(event.id ?? ""),
    name: text(event.name) ?? "",
    date,
    description: text(event.description),
    entityId: text(event.entity_id) ?? "",
    participants: list(event.participants).filter((p): p is string => typeof p === "string"),
    location: text(event.location),
    sourceUnit: text(event.excerpt_document_name),
    documentId: text(event.document_id) ?? text(event.excerpt_document_id),
    excerptDocumentId: verified ? text(event.excerpt_document_id) : null,
    excerpt: verified ? text(event.excerpt) : null,
    startOffset: verified ? num(event.start_offset) : null,
    endOffset: verified ? num(event.end_offset) : null,
    finding: findings.find((f) => ruleIds.has(f.canonContext.ruleId)) ?? null,
    sortKey: index,
  });
}

const DATE_ATTRIBUTES = ["date", "timestamp", "time", "when", "year", "occurs_at"];

export function entryFromEntity(entity: Rec, findings: readonly Finding[]): TimelineEntry {
  const attributes = (entity.attributes && typeof entity.attributes === "object" ? entity.attributes : {}) as Rec;
  let date: string | null = null;
  for (const key of DATE_ATTRIBUTES) {
    const v = attributes[key];
    const t = typeof v === "number" ? String(v) : nonEmpty(v);
    if (t) {
      date = t.trim();
      break;
    }
  }
  const participants = Array.isArray(attributes.participants) ? attributes.participants.map((p) => (typeof p === "string" ? p.trim() : "")).filter(Boolean) : [];
  const first = list(entity.attestations)[0] as Rec | undefined;
  const id = String(entity.id ?? "");
  return withFinding({
    id,
    name: text(entity.name) ?? "",
    date,
    description: text(entity.description),
    entityId: id,
    participants,
    location: nonEmpty(attributes.location),
    sourceUnit: text(first?.document_name) ?? text(first?.document_id),
    documentId: text(first?.document_id),
    excerptDocumentId: null,
    excerpt: null,
    startOffset: null,
    endOffset: null,
    finding: findings.find((f) => (f.provenance as Rec | null)?.entity_id === id) ?? null,
    sortKey: dateSortKey(date),
  });
}

export interface Timeline {
  entries: TimelineEntry[];
  ordering: Ordering;
  total: number | null;
}

export function timelineFromAnswer(answer: unknown, findings: readonly Finding[]): Timeline {
  const a = (answer ?? {}) as Rec;
  const entries = list(a.events).map((e, i) => entryFromEvent((e ?? {}) as Rec, i, findings));
  return { entries, ordering: a.ordering_basis === "chronological" ? "chronological" : "source", total: num(a.total) };
}

// Entries with a key by key (a stable sort keeps equal keys in the answer's order), those without
// at the end in the answer's order; without any key the answer's order stands.
export function timelineFromEntities(answer: unknown, findings: readonly Finding[]): Timeline {
  const entities = list((answer as Rec | null)?.entities);
  const entries = entities.map((e) => entryFromEntity((e ?? {}) as Rec, findings));
  if (!entries.some((e) => e.sortKey !== null)) return { entries, ordering: "source", total: null };
  const keyed = entries.filter((e) => e.sortKey !== null).sort((x, y) => x.sortKey! - y.sortKey!);
  return { entries: [...keyed, ...entries.filter((e) => e.sortKey === null)], ordering: "chronological", total: null };
}

export interface TimelineFilters {
  character: string;
  location: string;
  unit: string;
}

export const ALL = "all";
export const NO_UNIT = UNATTRIBUTED_LABEL;

const sorted = (values: Iterable<string>) => [...new Set(values)].sort((a, b) => a.localeCompare(b));

// The name a participant is chosen by: in a script a character is its cue, so "Ada", "ADA" and
// "ADA (V.O.)" are one character, listed once.
const characterOf = (participant: string, script: boolean) => (script ? cueCharacter(participant) : participant);

export function filterOptions(entries: readonly TimelineEntry[], script = false): { characters: string[]; locations: string[]; units: string[] } {
  const units: string[] = [];
  for (const e of entries) if (e.sourceUnit !== null && !units.includes(e.sourceUnit)) units.push(e.sourceUnit);
  if (entries.some((e) => e.sourceUnit === null)) units.push(NO_UNIT);
  return {
    characters: sorted(entries.flatMap((e) => e.participants.map((p) => characterOf(p, script)))),
    locations: sorted(entries.flatMap((e) => (e.location ? [e.location] : []))),
    units,
  };
}

export function filterEntries(entries: readonly TimelineEntry[], f: TimelineFilters, script = false): TimelineEntry[] {
  return entries.filter(
    (e) =>
      (f.character === ALL || e.participants.some((p) => characterOf(p, script) === f.character)) &&
      (f.location === ALL || e.location === f.location) &&
      (f.unit === ALL || (f.unit === NO_UNIT ? e.sourceUnit === null : e.sourceUnit === f.unit)),
  );
}

export function countLine(timeline: Pick<Timeline, "total">, fromTimeline: boolean, all: number, shown: readonly TimelineEntry[]): string {
  const stored = fromTimeline && timeline.total !== null && timeline.total > all ? `Showing ${all} of ${timeline.total} stored events. ` : "";
  const dated = shown.filter((e) => e.date !== null).length;
  return `${stored}${dated} of ${shown.length} shown ${dated === 1 ? "carries" : "carry"} a stated time reference.`;
}
