// The persisted subset of the interface store: seven small fields under one local-storage key, in
// a fixed key order, rewritten in full after every change.
import type { StoreFields } from "./fields";

export const STORAGE_KEY = "quenbrix-companion-storage";
export const PERSIST_VERSION = 0;

const nonEmpty = (v: unknown): v is string => typeof v === "string" && v !== "";

// The two derived fields come from the paths at each write, never from the fields of that name.
export function persistedState(s: StoreFields): Record<string, unknown> {
  const focusedId = s.focusedPath !== null ? s.manuscripts[s.focusedPath]?.sourceId : undefined;
  return {
    activeProjectId: s.activeProjectId,
    indexedSourceIds: s.indexedPaths.map((p) => s.manuscripts[p]?.sourceId).filter(nonEmpty),
    focusedSourceId: nonEmpty(focusedId) ? focusedId : null,
    autoUpdateEnabled: s.autoUpdateEnabled,
    releaseChannel: s.releaseChannel,
    validationOfferDismissedSourceIds: s.validationOfferDismissedSourceIds,
    firstCheckClaimedKeys: s.firstCheckClaimedKeys,
  };
}

export function persistedText(s: StoreFields): string {
  return JSON.stringify({ state: persistedState(s), version: PERSIST_VERSION });
}

export function writePersisted(storage: Storage | null, s: StoreFields): void {
  if (!storage) {
    console.warn("local storage is unavailable; interface settings are kept in memory only");
    return;
  }
  try {
    storage.setItem(STORAGE_KEY, persistedText(s));
  } catch (error) {
    console.warn("local storage is unavailable; interface settings are kept in memory only", error);
  }
}

// The stored state object, or nothing when the text is missing, unreadable or of another version.
export function readPersisted(storage: Storage | null): Record<string, unknown> | null {
  let text: string | null = null;
  try {
    text = storage ? storage.getItem(STORAGE_KEY) : null;
  } catch {
    return null;
  }
  if (text === null) return null;
  try {
    const envelope = JSON.parse(text) as { state?: unknown; version?: unknown };
    if (!envelope || typeof envelope !== "object") return null;
    if (typeof envelope.version === "number" && envelope.version !== PERSIST_VERSION) {
      console.error(`stored interface state has version ${envelope.version}; starting from defaults`);
      return null;
    }
    const state = envelope.state;
    return state && typeof state === "object" && !Array.isArray(state) ? (state as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}
