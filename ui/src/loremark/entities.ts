// The Loremark's entities as the views show them: their types, groups, summary lines, attribute
// lines and relationship labels, and the view state the Loremark and the timeline share.
import type { IconName } from "../components/icons";
import { relationLabel } from "../model/labels";

export const ENTITY_TYPES = [
  { type: "character", label: "Character", plural: "Characters", icon: "person", colour: "chart-1" },
  { type: "location", label: "Place", plural: "Places", icon: "map-pin", colour: "chart-2" },
  { type: "event", label: "Event", plural: "Events", icon: "calendar", colour: "chart-5" },
  { type: "item", label: "Object", plural: "Objects", icon: "package", colour: "chart-3" },
  { type: "organization", label: "Group", plural: "Groups", icon: "building", colour: "chart-6" },
  { type: "concept", label: "Idea", plural: "Ideas", icon: "light-bulb", colour: "chart-4" },
] as const satisfies readonly { type: string; label: string; plural: string; icon: IconName; colour: string }[];

export type EntityTypeInfo = (typeof ENTITY_TYPES)[number];

export function entityTypeInfo(type: unknown): EntityTypeInfo | undefined {
  const key = typeof type === "string" ? type.trim().toLowerCase() : "";
  return ENTITY_TYPES.find((t) => t.type === key);
}

export interface Entity {
  id: string;
  name?: string;
  type?: string;
  description?: string | null;
  aliases?: string[];
  attributes?: Record<string, unknown>;
  relationships?: { relation_type?: string; target_name?: string }[];
  attestations?: { target_attribute?: string; document_name?: string; document_id?: string }[];
  mention_count?: number;
  summary_attributes?: Record<string, { value?: unknown }[]>;
}

export interface EntityGroup {
  info: EntityTypeInfo | null;
  entities: Entity[];
}

// Known types in the table's order, then one last group of every other type.
export function groupEntities(entities: readonly Entity[]): EntityGroup[] {
  const groups: EntityGroup[] = ENTITY_TYPES.map((info) => ({ info, entities: entities.filter((e) => entityTypeInfo(e.type) === info) }));
  const other = entities.filter((e) => entityTypeInfo(e.type) === undefined);
  return [...groups, { info: null, entities: other }].filter((g) => g.entities.length > 0);
}

const scalar = (v: unknown): v is string | number | boolean => typeof v === "string" || typeof v === "number" || typeof v === "boolean";

function valueText(v: unknown): string | null {
  if (scalar(v)) return String(v);
  if (Array.isArray(v) && v.length > 0 && v.every(scalar)) return v.map(String).join(", ");
  return null;
}

// The closed card's lines of summary attributes; entries with no showable value make no line.
export function summaryLines(summary: Entity["summary_attributes"]): { name: string; text: string }[] {
  const out: { name: string; text: string }[] = [];
  for (const [name, values] of Object.entries(summary ?? {})) {
    const parts = (Array.isArray(values) ? values : []).map((v) => valueText(v?.value)).filter((t): t is string => t !== null);
    const text = parts.join(", ");
    if (text) out.push({ name, text });
  }
  return out;
}

export interface AttributeLine {
  name: string;
  value: string;
  from: string | null;
}

export function attributeLines(entity: Entity): AttributeLine[] {
  const out: AttributeLine[] = [];
  for (const [name, raw] of Object.entries(entity.attributes ?? {})) {
    if (raw === null || raw === undefined || raw === "") continue;
    const value = Array.isArray(raw) ? raw.map(String).join(", ") : typeof raw === "object" ? JSON.stringify(raw) : String(raw);
    const from = entity.attestations?.find((a) => a.target_attribute === name && a.document_name)?.document_name ?? null;
    out.push({ name, value, from });
  }
  return out;
}

const RELATION_WORDS: Record<string, string> = { co_occurs_with: "appears with", prophecy_ref: "prophecy reference" };

export function relationshipLabel(relation: { relation_type?: string; target_name?: string }): { label: string; target: string } {
  const plain = relationLabel(relation);
  const type = relation.relation_type ?? "";
  return { label: Object.hasOwn(RELATION_WORDS, type) ? RELATION_WORDS[type] : plain.typeLabel, target: plain.targetName };
}

export function mentionedIn(entity: Entity): string[] {
  const names: string[] = [];
  for (const a of entity.attestations ?? []) if (a.document_name && !names.includes(a.document_name)) names.push(a.document_name);
  return names;
}

export type ViewState = "disconnected" | "error" | "loading" | "empty" | "results";

export function viewStateOf(connected: boolean, query: { isError: boolean; isLoading: boolean; isSuccess: boolean }, count: number): ViewState {
  if (!connected) return "disconnected";
  if (query.isError) return "error";
  if (query.isLoading) return "loading";
  if (query.isSuccess) return count === 0 ? "empty" : "results";
  return "loading";
}
