// The fields of the interface store and their start values: shared by the store and by its
// persisted subset, which both read them and neither owns them.
import type { ManuscriptState, UserProfile } from "./records";

export type PathMap<T> = Record<string, T>;

export interface StoreFields {
  token: string | null;
  accountId: string | null;
  authGeneration: number;
  userProfile: UserProfile | null;
  credentialStorageDurable: boolean | null;
  credentialStorageBackend: string | null;
  connectionStatus: string;
  activeProjectId: string | null;
  watchedPaths: string[];
  indexedPaths: string[];
  focusedPath: string | null;
  // One record per linked manuscript (and per path a flow reported on before it was linked).
  manuscripts: PathMap<ManuscriptState>;
  indexedSourceIds: string[];
  focusedSourceId: string | null;
  globallyPausedSourceIds: string[];
  fileWatcherActive: boolean;
  dismissedSceneIdentityNotices: string[];
  syncStatus: string;
  lastSyncedAt: string | null;
  lastChangeDetectedAt: string | null;
  validationResults: unknown;
  validationStatus: string;
  lastValidatedAt: string | null;
  classifiedKeys: string[];
  validationOfferDismissedPaths: string[];
  validationOfferDismissedSourceIds: string[];
  firstCheckClaimedKeys: string[];
  firstCheckClaimedPaths: string[];
  activeTab: string;
  entitySearchQuery: string;
  entitySearchDraft: string;
  entityTypeFilter: string | null;
  autoUpdateEnabled: boolean;
  releaseChannel: string;
}

export function startValues(): StoreFields {
  return {
    token: null,
    accountId: null,
    authGeneration: 0,
    userProfile: null,
    credentialStorageDurable: null,
    credentialStorageBackend: null,
    connectionStatus: "disconnected",
    activeProjectId: null,
    watchedPaths: [],
    indexedPaths: [],
    focusedPath: null,
    manuscripts: {},
    indexedSourceIds: [],
    focusedSourceId: null,
    globallyPausedSourceIds: [],
    fileWatcherActive: false,
    dismissedSceneIdentityNotices: [],
    syncStatus: "idle",
    lastSyncedAt: null,
    lastChangeDetectedAt: null,
    validationResults: null,
    validationStatus: "idle",
    lastValidatedAt: null,
    classifiedKeys: [],
    validationOfferDismissedPaths: [],
    validationOfferDismissedSourceIds: [],
    firstCheckClaimedKeys: [],
    firstCheckClaimedPaths: [],
    activeTab: "dashboard",
    entitySearchQuery: "",
    entitySearchDraft: "",
    entityTypeFilter: null,
    autoUpdateEnabled: true,
    releaseChannel: "stable",
  };
}

// Fields whose start value is null, and what else they may hold; every other null field holds a
// text or null.
const NULLABLE_KINDS: Partial<Record<keyof StoreFields, "object" | "boolean" | "any">> = {
  userProfile: "object",
  credentialStorageDurable: "boolean",
  validationResults: "any",
};

const isPlainObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

// Whether a restored value has the type of the field's start value. Every list of the store is
// a list of texts; every map is an object.
export function fitsField(key: string, value: unknown, start: StoreFields = startValues()): boolean {
  if (!Object.hasOwn(start, key)) return true;
  const initial = (start as unknown as Record<string, unknown>)[key];
  if (Array.isArray(initial)) return Array.isArray(value) && value.every((v) => typeof v === "string");
  if (initial === null) {
    if (value === null) return true;
    const kind = NULLABLE_KINDS[key as keyof StoreFields];
    if (kind === "any") return true;
    if (kind === "object") return isPlainObject(value);
    if (kind === "boolean") return typeof value === "boolean";
    return typeof value === "string";
  }
  if (typeof initial === "number") return typeof value === "number" && Number.isFinite(value);
  if (isPlainObject(initial)) return isPlainObject(value);
  return typeof value === typeof initial;
}
