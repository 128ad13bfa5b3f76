// Pure pieces of the check requests: the idempotency key, the result cache key, the split of a
// unit that is too long for the session, and the merge of the parts' results.
import { countCodePoints, kindOf, ValidationError } from "./errors";
import type { CheckRequest, CheckResult, ParagraphMap } from "./requests";

async function sha256Hex(text: string): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text));
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, "0")).join("");
}

// No canon version, no key: a key over an unknown canon could match a check of another Loremark.
export async function validationIdempotencyKey(args: { unitId?: string | null; content: string; canonVersion?: string | null; mode: string }): Promise<string | undefined> {
  if (!args.canonVersion) return undefined;
  const parts = [args.unitId ?? "", await sha256Hex(args.content), args.canonVersion, args.mode];
  return sha256Hex(parts.map((p) => `${countCodePoints(p)}:${p}`).join("|"));
}

export function checkMode(request: Pick<CheckRequest, "incremental" | "povCharacterId">): string {
  const mode = request.incremental ? "incremental" : "full";
  return request.povCharacterId ? `${mode}:pov:${request.povCharacterId}` : mode;
}

// The canon version the result was checked against is part of the key, so that a re-check after
// the Loremark changed is never answered with the old canon's findings.
export function computeCacheKey(request: CheckRequest, canonVersion?: string | null): string {
  let hash = 5381;
  const feed = (text: string) => {
    const framed = `${text.length}:${text}`;
    for (let i = 0; i < framed.length; i += 1) hash = (Math.imul(hash, 33) + framed.charCodeAt(i)) >>> 0;
  };
  feed(request.content);
  feed(request.incremental ? "true" : "false");
  feed(request.paragraphMap ? JSON.stringify(request.paragraphMap) : "null");
  feed(request.povCharacterId ?? "");
  feed(canonVersion ?? "");
  return String(hash >>> 0);
}

export interface UnitPart {
  id: string;
  startOffset: number;
  length: number;
  content: string;
}

const SEPARATORS = ["\n\n", "\n", " "];

export function splitUnitContent(unitId: string, content: unknown, limit: unknown): UnitPart[] {
  if (typeof content !== "string") throw new ValidationError(`Content must be a string, got ${kindOf(content)}`, "INVALID_CONTENT");
  if (typeof limit !== "number" || !Number.isFinite(limit) || limit < 1) {
    throw new ValidationError(`Content limit must be a positive number, got ${String(limit)}`, "INVALID_CONTENT_LIMIT");
  }
  const max = Math.floor(limit);
  const points = Array.from(content);
  if (points.length <= max) return [{ id: unitId, startOffset: 0, length: points.length, content }];
  const parts: UnitPart[] = [];
  let start = 0;
  while (start < points.length) {
    let end = Math.min(start + max, points.length);
    if (end < points.length) {
      const window = points.slice(start, end).join("");
      for (const sep of SEPARATORS) {
        // The last occurrence that begins after the start and ends by the tentative end.
        const at = window.lastIndexOf(sep);
        if (at > 0) {
          end = start + countCodePoints(window.slice(0, at)) + sep.length;
          break;
        }
      }
    }
    if (end <= start) throw new ValidationError(`Unit split made no progress at offset ${start}`, "INVALID_CONTENT_LIMIT");
    parts.push({ id: `${unitId}:part-${parts.length + 1}`, startOffset: start, length: end - start, content: points.slice(start, end).join("") });
    start = end;
  }
  return parts;
}

export function cutParagraphMap(map: ParagraphMap | undefined, start: number, length: number): ParagraphMap | undefined {
  if (!map) return undefined;
  const kept = map.paragraphs
    .filter((p) => p.start_offset >= start && p.end_offset <= start + length)
    .map((p) => ({ ...p, start_offset: p.start_offset - start, end_offset: p.end_offset - start }));
  return kept.length > 0 ? { paragraphs: kept } : undefined;
}

const POSITION_FIELDS = ["start_position", "end_position"] as const;
const OFFSET_FIELDS = ["start_offset", "end_offset"] as const;

function shifted(finding: Record<string, unknown>, by: number): Record<string, unknown> {
  const out = { ...finding };
  for (const f of POSITION_FIELDS) out[f] = typeof finding[f] === "number" ? (finding[f] as number) + by : null;
  for (const f of OFFSET_FIELDS) if (typeof finding[f] === "number") out[f] = (finding[f] as number) + by;
  return out;
}

function shared<T>(values: T[]): T | null {
  return values.length > 0 && values.every((v) => v === values[0]) ? values[0] : null;
}

export function mergePartResults(parts: readonly UnitPart[], results: readonly CheckResult[]): CheckResult {
  const lists = { errors: [] as Record<string, unknown>[], warnings: [] as Record<string, unknown>[], info: [] as Record<string, unknown>[] };
  results.forEach((r, i) => {
    const by = parts[i]?.startOffset ?? 0;
    for (const key of ["errors", "warnings", "info"] as const) {
      for (const finding of r[key] ?? []) lists[key].push(by === 0 ? finding : shifted(finding, by));
    }
  });
  const numbers = results.map((r) => r.rules_unexamined);
  let rulesUnexamined: number | null = null;
  if (results.length > 0) {
    const largest = Math.max(0, ...numbers.filter((n): n is number => typeof n === "number"));
    const allNumbers = numbers.every((n) => typeof n === "number");
    rulesUnexamined = largest > 0 || allNumbers ? largest : null;
  }
  const merged: CheckResult = {
    ...lists,
    is_valid: results.every((r) => r.is_valid),
    cached: results.every((r) => r.cached === true),
    total_issues: results.reduce((n, r) => n + (r.total_issues ?? 0), 0),
    validation_ms: results.reduce((n, r) => n + (r.validation_ms ?? 0), 0),
    rules_checked: shared(results.map((r) => r.rules_checked ?? null)),
    request_id: shared(results.map((r) => r.request_id ?? null)),
    canon_version: shared(results.map((r) => r.canon_version ?? null)),
    rules_unexamined: rulesUnexamined,
  };
  const checkedAt = shared(results.map((r) => r.checked_at ?? null));
  if (checkedAt !== null) merged.checked_at = checkedAt;
  const attestations = results.flatMap((r) => r.attestations ?? []);
  if (attestations.length > 0) merged.attestations = attestations;
  return merged;
}
