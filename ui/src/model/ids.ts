// Ids made on this machine: UUIDs, path fingerprints, the platform told from a path, and the
// fallback document id under which a manuscript without units is uploaded.

export type Platform = "scrivener" | "final_draft";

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
