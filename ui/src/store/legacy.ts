// The older persisted form kept the manuscripts themselves in local storage. The native store
// keeps them now; these functions read that list once for the import, strip it afterwards, and
// put it back when the import failed so the next start tries again.
import { invoke, withTimeout } from "../native/bridge";
import { countCodePoints } from "../client/errors";
import { defaultSourceSettings, FREQUENCIES, type SourceSettings, type ValidationFrequency } from "./records";
import { STORAGE_KEY } from "./persist";

export interface LegacySourceEntry {
  path: string;
  projectId: string | null;
  settings: Omit<SourceSettings, "projectId">;
}

const LEGACY_SOURCE_KEYS = ["watchedPaths", "indexedPaths", "focusedPath", "sourceSettings"] as const;
const LEGACY_MARK_KEYS = ["indexedPaths", "focusedPath"] as const;

const MAX_TITLE = 200;
const MAX_PROJECT_ID = 200;
const MAX_EXCLUDED = 500;
const MAX_EXCLUDED_ID = 256;

type Envelope = { state?: Record<string, unknown>; version?: unknown } & Record<string, unknown>;

function parseEnvelope(text: string | null | undefined): Envelope | null {
  if (typeof text !== "string") return null;
  try {
    const v = JSON.parse(text) as unknown;
    return v && typeof v === "object" && !Array.isArray(v) ? (v as Envelope) : null;
  } catch {
    return null;
  }
}

function stateOf(text: string | null | undefined): Record<string, unknown> | null {
  const s = parseEnvelope(text)?.state;
  return s && typeof s === "object" && !Array.isArray(s) ? s : null;
}

const isRecord = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);
const nonEmpty = (v: unknown): v is string => typeof v === "string" && v !== "";

export function readLegacySourceEntries(text: string | null | undefined): LegacySourceEntry[] {
  const state = stateOf(text);
  if (!state || !Array.isArray(state.watchedPaths)) return [];
  const settingsMap = isRecord(state.sourceSettings) ? state.sourceSettings : {};
  const out: LegacySourceEntry[] = [];
  for (const path of state.watchedPaths) {
    if (!nonEmpty(path)) continue;
    const stored = isRecord(settingsMap[path]) ? (settingsMap[path] as Record<string, unknown>) : {};
    const projectId = nonEmpty(stored.projectId) && countCodePoints(stored.projectId) <= MAX_PROJECT_ID ? stored.projectId : null;
    const { projectId: _drop, ...settings } = defaultSourceSettings(path);
    void _drop;
    if (FREQUENCIES.includes(stored.frequency as ValidationFrequency)) settings.frequency = stored.frequency as ValidationFrequency;
    for (const flag of ["paused", "includeNonCompile", "includeResearch"] as const) {
      if (typeof stored[flag] === "boolean") settings[flag] = stored[flag] as boolean;
    }
    if (stored.title === null || (typeof stored.title === "string" && countCodePoints(stored.title) <= MAX_TITLE)) {
      settings.title = stored.title as string | null;
    }
    if (Array.isArray(stored.excludedUnitIds)) {
      const ids = new Set<string>();
      for (const id of stored.excludedUnitIds) {
        if (nonEmpty(id) && countCodePoints(id) <= MAX_EXCLUDED_ID) ids.add(id);
        if (ids.size === MAX_EXCLUDED) break;
      }
      settings.excludedUnitIds = [...ids];
    }
    out.push({ path, projectId, settings });
  }
  return out;
}

function stripKeys(text: string | null | undefined, keys: readonly string[]): string | null {
  const envelope = parseEnvelope(text);
  const state = envelope?.state;
  if (!envelope || !isRecord(state) || !keys.some((k) => Object.hasOwn(state, k))) return null;
  const next = { ...state };
  for (const k of keys) delete next[k];
  return JSON.stringify({ ...envelope, state: next });
}

export function stripLegacySourceKeys(text: string | null | undefined): string | null {
  return stripKeys(text, LEGACY_SOURCE_KEYS);
}

export function stripLegacyMarks(text: string | null | undefined): string | null {
  return stripKeys(text, LEGACY_MARK_KEYS);
}

// After a failed import the older list goes back into whatever the store wrote since.
export function restoreLegacySourceKeys(snapshot: string | null | undefined, current: string | null | undefined): string | null | undefined {
  const snap = parseEnvelope(snapshot);
  const snapState = snap?.state;
  if (!snap || !isRecord(snapState) || !Array.isArray(snapState.watchedPaths)) return current;
  const envelope = parseEnvelope(current) ?? { state: {} };
  const state: Record<string, unknown> = isRecord(envelope.state) ? { ...envelope.state } : {};
  state.watchedPaths = snapState.watchedPaths;
  if (Object.hasOwn(snapState, "sourceSettings")) state.sourceSettings = snapState.sourceSettings;
  const next: Envelope = { ...envelope, state };
  if (!Object.hasOwn(envelope, "version") && Object.hasOwn(snap, "version")) next.version = snap.version;
  return JSON.stringify(next);
}

export async function importLegacySources(snapshot: string | null | undefined, storage: Storage | null = globalThis.localStorage ?? null): Promise<void> {
  const entries = readLegacySourceEntries(snapshot);
  if (entries.length === 0) return;
  await withTimeout(invoke("import_legacy_sources", { entries }));
  const stripped = stripLegacySourceKeys(snapshot);
  if (stripped === null) return;
  try {
    storage?.setItem(STORAGE_KEY, stripped);
  } catch {
    // The import already landed natively; a second one next start is harmless.
  }
}

// ---- readers of the marks, from a copy of the persisted text ------------------------------------

export function readLegacyIndexedPaths(text: string | null | undefined): string[] {
  const v = stateOf(text)?.indexedPaths;
  return Array.isArray(v) ? v.filter(nonEmpty) : [];
}

export function readLegacyFocusedPath(text: string | null | undefined): string | null {
  const v = stateOf(text)?.focusedPath;
  return nonEmpty(v) ? v : null;
}

export function readIndexedSourceIds(text: string | null | undefined): string[] {
  const v = stateOf(text)?.indexedSourceIds;
  return Array.isArray(v) ? v.filter(nonEmpty) : [];
}

export function readFocusedSourceId(text: string | null | undefined): string | null {
  const v = stateOf(text)?.focusedSourceId;
  return nonEmpty(v) ? v : null;
}

export function readActiveProjectId(text: string | null | undefined): string | null {
  const v = stateOf(text)?.activeProjectId;
  return nonEmpty(v) ? v : null;
}
