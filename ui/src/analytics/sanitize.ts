import { pathFingerprint } from "../model/ids";

// What an analytics event may carry: three fixed keys, identifiers only as one-way digests, and
// otherwise only allow-listed keys whose values cannot hold a path, a title or a unit's text.

export const SCHEMA_VERSION = 1;
export const REDACTION_VERSION = "2026-06-29";

// Identifier keys and the name their digest travels under.
export const IDENTIFIER_KEYS: Readonly<Record<string, string>> = {
  project_id: "project_id_hash",
  source_id: "source_id_hash",
  source_path: "source_hash",
  path: "source_hash",
  finding_id: "finding_id_hash",
  unit_id: "unit_id_hash",
  document_id: "document_id_hash",
  entity_id: "entity_id_hash",
  user_id: "user_id_hash",
  install_id: "install_id_hash",
};

export const ALLOWED_KEYS: ReadonlySet<string> = new Set([
  "platform",
  "os",
  "arch",
  "app_version",
  "release_channel",
  "schema_version",
  "redaction_version",
  "manuscript_text_included",
  "manual",
  "transport",
  "units_requested",
  "units_validated",
  "findings_total",
  "severity_counts",
  "severity",
  "duration_ms",
  "source_unit_count",
  "source_count",
  "file_size_bucket",
  "path_bucket",
  "last_successful_sync_age_sec",
  "last_error_code",
  "canon_version",
  "reason",
  "update_available",
  "tab",
  "first_run",
  "crash_kind",
  "crash_location",
  "crashed_app_version",
  "signal_count",
  "from",
  "to",
  "items",
  "size_bytes",
  "from_version",
  "to_version",
  "error_code",
  "stage",
  "cadence",
  "auto",
]);

// Keys whose text must be a code word: free text there could name a folder or a person.
const CODE_KEYS: ReadonlySet<string> = new Set(["cadence", "reason", "from", "to", "error_code", "stage"]);
const CODE_WORD = /^[a-z][a-z0-9_]{0,63}$/;
const MAX_TEXT_UNITS = 64;

export function valuePasses(key: string, value: unknown): boolean {
  if (typeof value === "string") {
    if (CODE_KEYS.has(key)) return CODE_WORD.test(value);
    return value.length <= MAX_TEXT_UNITS && !value.includes("/") && !value.includes("\\");
  }
  if (typeof value === "number" || typeof value === "boolean") return true;
  if (typeof value === "object" && value !== null && !Array.isArray(value)) {
    return Object.values(value).every((v) => typeof v === "number");
  }
  return false;
}

// Only for web views without SubtleCrypto: the two 32-bit FNV lanes over UTF-16 code units that
// also fingerprint paths.
export const fnvDigest = pathFingerprint;

// `subtle` is null where the web view has no cryptography interface.
export async function identifierDigest(text: string, subtle: SubtleCrypto | null = globalThis.crypto?.subtle ?? null): Promise<string> {
  if (!subtle || typeof subtle.digest !== "function") return fnvDigest(text);
  const bytes = new Uint8Array(await subtle.digest("SHA-256", new TextEncoder().encode(text)));
  return `sha256:${Array.from(bytes, (x) => x.toString(16).padStart(2, "0")).join("")}`;
}

export async function sanitizeEventProperties(properties: Record<string, unknown>, digest: (text: string) => Promise<string> = identifierDigest): Promise<Record<string, unknown>> {
  const out: Record<string, unknown> = {
    schema_version: SCHEMA_VERSION,
    redaction_version: REDACTION_VERSION,
    manuscript_text_included: false,
  };
  for (const [key, value] of Object.entries(properties)) {
    if (value === null || value === undefined) continue;
    const hashedName = Object.hasOwn(IDENTIFIER_KEYS, key) ? IDENTIFIER_KEYS[key] : undefined;
    if (hashedName) {
      out[hashedName] = await digest(String(value));
    } else if (ALLOWED_KEYS.has(key) && valuePasses(key, value)) {
      out[key] = value;
    }
  }
  return out;
}

// Base properties from what the web view reports about itself.
export function osOfUserAgent(userAgent: string): "macos" | "windows" | "linux" | "other" {
  const ua = userAgent.toLowerCase();
  if (ua.includes("mac")) return "macos";
  if (ua.includes("win")) return "windows";
  if (ua.includes("linux") || ua.includes("x11")) return "linux";
  return "other";
}

export function releaseChannelOf(version: string): "alpha" | "beta" | "dev" | "stable" {
  if (version.includes("alpha")) return "alpha";
  if (version.includes("beta")) return "beta";
  if (version === "0.0.0" || version.includes("dev")) return "dev";
  return "stable";
}
