// The Loremark, search and timeline answers checked field by field before a view reads them, as
// the findings are: an item whose field has the wrong kind of value (a name that is an object,
// aliases that are a text, an id that is missing or a number) is left out, the rest is shown, and
// the number left out goes to the page's log under the view's code. An absent or null field is
// one the service did not fill, which the views already read as empty.
import { logFrontendCode } from "../native/frontendLog";

type Check = (value: unknown) => boolean;
type Fields = Record<string, Check>;

export const isRecord = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === "object" && !Array.isArray(v);
const text: Check = (v) => typeof v === "string";
const finite: Check = (v) => typeof v === "number" && Number.isFinite(v);
const truth: Check = (v) => typeof v === "boolean";
const anything: Check = () => true;
const listOf =
  (item: Check): Check =>
  (v) =>
    Array.isArray(v) && v.every(item);
const recordOf =
  (value: Check): Check =>
  (v) =>
    isRecord(v) && Object.values(v).every(value);
const shapeOf =
  (fields: Fields): Check =>
  (v) =>
    isRecord(v) && Object.entries(fields).every(([key, check]) => v[key] === undefined || v[key] === null || check(v[key]));
// An item is found again by its id: one without a usable id cannot be shown as itself.
const withId = (fields: Fields): Check => {
  const rest = shapeOf(fields);
  return (v) => isRecord(v) && typeof v.id === "string" && v.id.trim() !== "" && rest(v);
};

const ENTITY_FIELDS: Fields = {
  name: text,
  type: text,
  description: text,
  aliases: listOf(text),
  attributes: isRecord,
  relationships: listOf(shapeOf({ relation_type: text, target_name: text })),
  attestations: listOf(shapeOf({ target_attribute: text, document_name: text, document_id: text })),
  mention_count: finite,
  summary_attributes: recordOf(listOf(shapeOf({ value: anything }))),
};

export const wellFormedEntity = withId(ENTITY_FIELDS);
// The detail belongs to the card that asked for it, so it may leave its id out.
export const wellFormedEntityDetail = shapeOf({ ...ENTITY_FIELDS, id: text });

export const wellFormedSearchResult = withId({
  type: text,
  name: text,
  excerpt: text,
  verified: truth,
  excerpt_verified: truth,
  document_id: text,
  metadata: shapeOf({ entityType: text, rule_type: text }),
});

export const wellFormedTimelineEvent = withId({
  name: text,
  description: text,
  entity_id: text,
  participants: listOf(text),
  location: text,
  timestamp_absolute: text,
  timestamp_relative: text,
  timestamp_normalized: text,
  excerpt: text,
  excerpt_verified: truth,
  excerpt_document_name: text,
  excerpt_document_id: text,
  document_id: text,
  start_offset: finite,
  end_offset: finite,
  finding_rule_ids: listOf(text),
});

// A saved check of the dashboard's history: reopened by its id, named by its unit.
export const wellFormedSavedCheck = withId({ source_unit: text, result: isRecord });

export type ViewLogCode = "ui.loremark_items_left_out" | "ui.search_items_left_out" | "ui.timeline_items_left_out" | "ui.check_history_items_left_out";

// The well-formed items of one list member of an answer; a member that is not a list at all
// counts as one item left out (absent or null is an empty list).
export function wellFormedItems<T>(list: unknown, check: Check): { items: T[]; leftOut: number } {
  if (list === undefined || list === null) return { items: [], leftOut: 0 };
  if (!Array.isArray(list)) return { items: [], leftOut: 1 };
  const items = list.filter(check) as T[];
  return { items, leftOut: list.length - items.length };
}

export function reportLeftOut(code: ViewLogCode, leftOut: number): void {
  if (leftOut > 0) logFrontendCode(code, leftOut);
}

// The member `key` of an answer, checked item by item and reported under the view's code.
export function checkedList<T>(answer: unknown, key: string, check: Check, code: ViewLogCode): T[] {
  const member = isRecord(answer) ? answer[key] : undefined;
  const { items, leftOut } = wellFormedItems<T>(member, check);
  reportLeftOut(code, answer === undefined || answer === null || isRecord(answer) ? leftOut : 1);
  return items;
}
