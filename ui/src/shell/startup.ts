// Which screen the main window shows while the account and the linked manuscripts are restored,
// and whether the page already knows of linked manuscripts without asking the native side.
import { invoke } from "../native/bridge";
import type { AccountStatus } from "../account/session";
import type { StoreFields } from "../store/fields";
import { readIndexedSourceIds, readLegacySourceEntries } from "../store/legacy";
import { STORAGE_KEY } from "../store/persist";

export type StartupScreen = "settings" | "restoring" | "recovering_offline" | "restore_failed" | "recovery_failed" | "checking" | "signed_out" | "onboarding" | "tabs";

export type SourceProbe = "pending" | "present" | "absent" | "unreadable";

export interface ScreenInputs {
  settingsOpen: boolean;
  status: AccountStatus;
  recovery: { complete: boolean; error: boolean; hasIndexedSource: boolean };
  sourcesKnown: boolean;
  sourceProbe: SourceProbe;
  onboardingNeeded: boolean;
}

export function signedOutScreens(i: Pick<ScreenInputs, "status" | "sourcesKnown" | "sourceProbe">): { showSignedOut: boolean; showChecking: boolean } {
  const signedOut = i.status === "signed_out";
  const showSignedOut = signedOut && (i.sourcesKnown || i.sourceProbe === "present" || i.sourceProbe === "unreadable");
  return { showSignedOut, showChecking: signedOut && !showSignedOut && i.sourceProbe === "pending" };
}

export function startupScreen(i: ScreenInputs): StartupScreen {
  if (i.settingsOpen) return "settings";
  const restored = i.status === "authenticated" || i.status === "offline";
  if (i.status === "loading" || (restored && !i.recovery.complete)) return i.status === "offline" ? "recovering_offline" : "restoring";
  if (i.status === "error") return "restore_failed";
  if (i.recovery.error) return "recovery_failed";
  const { showSignedOut, showChecking } = signedOutScreens(i);
  if (showChecking) return "checking";
  if (showSignedOut) return "signed_out";
  if (i.onboardingNeeded && !i.recovery.hasIndexedSource) return "onboarding";
  return "tabs";
}

function pageStorage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

// Whether the page knows of any linked manuscript: in the store, or in what the persisted text
// still lists (indexed ids of this form, or the manuscripts of the older one).
export function knownSourcesPresent(state: StoreFields, storage: Storage | null = pageStorage()): boolean {
  if (state.watchedPaths.length > 0 || state.indexedPaths.length > 0 || state.indexedSourceIds.length > 0) return true;
  let text: string | null;
  try {
    text = storage ? storage.getItem(STORAGE_KEY) : null;
  } catch {
    return false;
  }
  return readIndexedSourceIds(text).length > 0 || readLegacySourceEntries(text).length > 0;
}

export function someWatchedIndexed(state: StoreFields): boolean {
  return state.watchedPaths.some((p) => state.indexedPaths.includes(p));
}

// Asks the native side whether it stores any manuscript; the answer goes to `settle` unless the
// returned cancel ran first.
export function probeSources(settle: (probe: SourceProbe) => void): () => void {
  let live = true;
  invoke<unknown>("list_watched_sources").then(
    (answer) => {
      if (!live) return;
      if (!Array.isArray(answer)) settle("unreadable");
      else settle(answer.length > 0 ? "present" : "absent");
    },
    () => live && settle("unreadable"),
  );
  return () => {
    live = false;
  };
}
