// Small rules shared by many views and flows: ids, links, platform of a path, the per-manuscript
// sync guard, the fallback document id, Final Draft scene identity changes and a few fixed texts.
import { invoke, isIdentityChoiceRequired as isNativeIdentityChoice } from "../native/bridge";
import { PUBLIC_SITE_BASE } from "../config/services";

export type Platform = "scrivener" | "final_draft";

export const unitStatusLabels = {
  unknown: "Unknown",
  included: "Read",
  skipped: "Skipped",
  unreadable: "Unreadable",
} as const;

const SKIP_REASONS: Record<string, string> = {
  research: "In the Research folder, so it was not sent.",
  not_in_compile: "Include in Compile is off, so it was not sent.",
  source_too_large: "Too large to read.",
  permission_denied: "The file could not be opened (permission denied).",
  source_unreadable: "The file could not be read.",
  tracked_change_pending: "Pending tracked changes were not ingested.",
  processing_word_limit: "Too large to process, so it was not read.",
  timeout: "Processing timed out before it could be read.",
};

export function skipReasonText(reason: string | null | undefined): string | undefined {
  return reason && Object.hasOwn(SKIP_REASONS, reason) ? SKIP_REASONS[reason] : undefined;
}

export const CHECK_BUSY_TEXT =
  "The check could not start because another check of this manuscript is still running. Please try again.";
export const CHANGE_DETECTED_TITLE = "Change detected";
export const SCENE_IDENTITY_HELP_ANCHOR = "fdx.scene_identity";

export class SyncInFlightError extends Error {
  constructor() {
    super("A sync is already running for this project; wait for it to finish.");
    this.name = "SyncInFlightError";
  }
}

export class IdentityChoiceRequiredError extends Error {
  constructor() {
    super("This looks like a copy of a manuscript you already added. Choose what to do with it first; nothing has been sent.");
    this.name = "IdentityChoiceRequiredError";
  }
}

export function isIdentityChoiceRequired(error: unknown): boolean {
  return error instanceof IdentityChoiceRequiredError || isNativeIdentityChoice(error);
}

// ---- ids --------------------------------------------------------------------------------------

export function newUuid(): string {
  const c = (globalThis as { crypto?: Crypto }).crypto;
  if (c && typeof c.randomUUID === "function") return c.randomUUID();
  if (c && typeof c.getRandomValues === "function") {
    const b = c.getRandomValues(new Uint8Array(16));
    b[6] = (b[6] & 0x0f) | 0x40;
    b[8] = (b[8] & 0x3f) | 0x80;
    const hex = Array.from(b, (x) => x.toString(16).padStart(2, "0")).join("");
    return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
  }
  return "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".replace(/[xy]/g, (ch) => {
    const r = Math.floor(Math.random() * 16);
    return (ch === "x" ? r : (r & 0x3) | 0x8).toString(16);
  });
}

// Two 32-bit FNV-style lanes over UTF-16 code units: short, stable, and free of the path's text.
export function pathFingerprint(path: string): string {
  let a = 2166136261;
  let b = 16777619;
  for (let i = 0; i < path.length; i += 1) {
    const c = path.charCodeAt(i);
    a = Math.imul(a ^ c, 16777619) >>> 0;
    b = Math.imul(b ^ c, 2246822519 | 0) >>> 0;
  }
  return `fnv:${a.toString(16).padStart(8, "0")}${b.toString(16).padStart(8, "0")}`;
}

export function platformOfPath(path: string | null | undefined): Platform {
  return typeof path === "string" && path.toLowerCase().endsWith(".fdx") ? "final_draft" : "scrivener";
}

// ---- findings helpers -------------------------------------------------------------------------

export function relationLabel(relation: { relation_type?: string; target_name?: string }): { typeLabel: string; targetName: string } {
  return {
    typeLabel: String(relation.relation_type ?? "").replace(/_/g, " ").trim(),
    targetName: String(relation.target_name ?? "").trim(),
  };
}

export interface Span {
  start: number;
  end: number;
}

function validSpan(start: unknown, end: unknown): start is number {
  return typeof start === "number" && typeof end === "number" && Number.isFinite(start) && Number.isFinite(end) && start >= 0 && end > start;
}

export function quoteSpan(evidence: {
  verified?: unknown;
  quote?: unknown;
  position?: unknown;
  end_position?: unknown;
} | null | undefined): { quote: string; span: Span } | null {
  if (!evidence || evidence.verified !== true || typeof evidence.quote !== "string" || evidence.quote === "") return null;
  if (!validSpan(evidence.position, evidence.end_position)) return null;
  return { quote: evidence.quote, span: { start: evidence.position, end: evidence.end_position as number } };
}

const blank = (v: unknown): boolean => typeof v !== "string" || v.trim() === "";

export function documentLink(base: string | null | undefined, projectId: string | null | undefined, documentId: string | null | undefined, span?: Span | null): string | null {
  if (blank(base) || blank(projectId) || blank(documentId)) return null;
  try {
    const root = (base as string).replace(/\/$/, "");
    const path = `/projects/${encodeURIComponent(projectId as string)}/documents/${encodeURIComponent(documentId as string)}`;
    const url = new URL(path, root);
    if (span && validSpan(span.start, span.end)) url.searchParams.set("pos", `${span.start}-${span.end}`);
    return url.toString();
  } catch {
    return null;
  }
}

export function siteUrl(pathOrUrl: string, siteBase: string = PUBLIC_SITE_BASE): string {
  if (/^https?:\/\//i.test(pathOrUrl)) return pathOrUrl;
  const base = siteBase.replace(/\/$/, "");
  return `${base}${pathOrUrl.startsWith("/") ? "" : "/"}${pathOrUrl}`;
}

// The native shell scope lets only https links of the maker's hosts through; a refusal is silent.
export function openExternal(pathOrUrl: string): void {
  try {
    void invoke("plugin:shell|open", { path: siteUrl(pathOrUrl) }).catch(() => {});
  } catch {
    // ignored: opening a link never fails a flow
  }
}

// ---- the per-manuscript sync guard ------------------------------------------------------------

export const syncsInFlight = new Set<string>();

const SYNC_SLOT_WAIT_MS = 60000;
const SYNC_SLOT_POLL_MS = 100;

// Polls rather than queues: of two waiting checks either may start first once the sync ends.
export async function waitForSyncSlot(path: string): Promise<void> {
  const deadline = Date.now() + SYNC_SLOT_WAIT_MS;
  while (syncsInFlight.has(path) && Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, SYNC_SLOT_POLL_MS));
  }
  if (syncsInFlight.has(path)) throw new SyncInFlightError();
}

// ---- fallback document ids --------------------------------------------------------------------

function storage(): Storage | null {
  try {
    const s = globalThis.localStorage;
    return s ?? null;
  } catch {
    return null;
  }
}

const nonEmpty = (v: unknown): v is string => typeof v === "string" && v !== "";

function fallbackKey(path: string, accountId: string | null | undefined, projectId: string): string {
  return `quenbrix.fallbackDocumentId:${accountId || "anon"}:${projectId}:${pathFingerprint(path)}`;
}

export function readFallbackDocumentId(path: string, accountId: string | null | undefined, projectId: string | null | undefined): string | null {
  const s = storage();
  if (!s || !nonEmpty(projectId)) return null;
  try {
    const v = s.getItem(fallbackKey(path, accountId, projectId));
    return nonEmpty(v) ? v : null;
  } catch {
    return null;
  }
}

export function getOrCreateFallbackDocumentId(path: string, accountId: string | null | undefined, projectId: string | null | undefined): string {
  if (!nonEmpty(projectId)) throw new Error("fallback document id requires a project id");
  const stored = readFallbackDocumentId(path, accountId, projectId);
  if (stored) return stored;
  const s = storage();
  if (!s) throw new Error("fallback document id could not be persisted");
  const id = newUuid();
  const key = fallbackKey(path, accountId, projectId);
  try {
    s.setItem(key, id);
    if (s.getItem(key) !== id) throw new Error("read back differs");
  } catch {
    // A document id that is not kept would upload the manuscript under a new id on every sync.
    throw new Error("fallback document id could not be persisted");
  }
  return id;
}

export function clearFallbackDocumentId(path: string, accountId: string | null | undefined, projectId: string | null | undefined): void {
  const s = storage();
  if (!s || !nonEmpty(projectId)) return;
  try {
    s.removeItem(fallbackKey(path, accountId, projectId));
  } catch {
    // nothing to clear where storage cannot be used
  }
}

// ---- Final Draft scene identity ---------------------------------------------------------------

export interface SceneIdentityChange {
  deletedExternalId: string;
  deletedHeading: string;
  deletedOrderIndex: number;
  adjacentCreatedHeadings: string[];
}

interface ChangedUnit {
  external_id: string;
  title: string;
  order_index: number;
  operation: string;
}

// Scenes without a scene number are keyed on their position, so moving one looks like a delete
// next to a create, and its findings would silently go with the old id.
const POSITIONAL_SCENE = "fdx-scene-o-";

export function fdxSceneIdentityChanges(changedUnits: readonly ChangedUnit[]): SceneIdentityChange[] {
  const creates = changedUnits.filter((u) => u.operation === "create" && u.external_id.startsWith(POSITIONAL_SCENE));
  if (creates.length === 0) return [];
  const out: SceneIdentityChange[] = [];
  for (const d of changedUnits) {
    if (d.operation !== "delete" || !d.external_id.startsWith(POSITIONAL_SCENE)) continue;
    const neighbours = creates.filter((c) => Math.abs(c.order_index - d.order_index) <= 1);
    if (neighbours.length === 0) continue;
    out.push({
      deletedExternalId: d.external_id,
      deletedHeading: d.title,
      deletedOrderIndex: d.order_index,
      adjacentCreatedHeadings: neighbours.map((n) => n.title),
    });
  }
  return out;
}

export function sceneIdentityNoticeKey(path: string, change: Pick<SceneIdentityChange, "deletedExternalId">): string {
  return `${path}::${change.deletedExternalId}`;
}

export function savePickedUpText(delayMs: number): string {
  const seconds = Math.round(delayMs / 1000);
  if (seconds < 1) return "Your save was picked up. Quenbrix starts checking in a moment.";
  return `Your save was picked up. Quenbrix starts checking about ${seconds} ${seconds === 1 ? "second" : "seconds"} after you stop saving.`;
}
