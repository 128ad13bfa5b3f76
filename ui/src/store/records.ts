// Per-manuscript records of the interface store and their start values.
import { platformOfPath } from "../model/ids";
import { type SceneIdentityChange } from "../model/sceneIdentity";
import type { FindingFilters } from "../model/findings";

export type ValidationFrequency = "manual" | "on_save" | "idle";
export const FREQUENCIES: readonly ValidationFrequency[] = ["manual", "on_save", "idle"];

export interface SourceSettings {
  projectId: string | null;
  frequency: ValidationFrequency;
  paused: boolean;
  includeNonCompile: boolean;
  includeResearch: boolean;
  title: string | null;
  excludedUnitIds: string[];
}

export function defaultSourceSettings(path: string): SourceSettings {
  return {
    projectId: null,
    // Screenplays are checked on request: a save of a long script is rarely a finished thought.
    frequency: platformOfPath(path) === "final_draft" ? "manual" : "on_save",
    paused: false,
    includeNonCompile: false,
    includeResearch: false,
    title: null,
    excludedUnitIds: [],
  };
}

export interface PathSyncState {
  observedSaveRevision: number;
  status: "idle" | "syncing" | "error";
  lastSyncedAt: string | null;
  ingestion: "queued" | "pending_publish" | "ready" | null;
  pendingDocumentIds: string[];
  identityChoicePending?: boolean;
  setAside?: { external_id: string; title: string; reason: string }[];
  unreadable?: { external_id: string; code: string }[];
}

export function defaultSyncState(): PathSyncState {
  return { observedSaveRevision: 0, status: "idle", lastSyncedAt: null, ingestion: null, pendingDocumentIds: [] };
}

export type ValidationStatus = "idle" | "validating" | "pending_ingestion" | "complete" | "error";

export interface ValidationState {
  results: unknown;
  status: ValidationStatus;
  error: string | null;
  queued: boolean;
  stale: boolean;
  scopedUnits: string[] | null;
  unitResults: Record<string, unknown>;
  resultsAreUnitMerge: boolean;
  lastRunResults: unknown;
  initiatedAuto: boolean | null;
  lastCheckedAt: string | null;
  checkedSaveRevision: number | null;
  completedSaveRevision: number | null;
  completedAt: string | null;
  completedPartial: boolean;
  sourceUnitUnavailable: boolean;
  // The last failure as it was raised, so the view tells a service away from a fault by its class;
  // `error` is its text. Held in memory only, as the whole validation state is.
  failure: unknown;
}

export function defaultValidationState(): ValidationState {
  return {
    results: null,
    status: "idle",
    error: null,
    queued: false,
    stale: false,
    scopedUnits: null,
    unitResults: {},
    resultsAreUnitMerge: false,
    lastRunResults: null,
    initiatedAuto: null,
    lastCheckedAt: null,
    checkedSaveRevision: null,
    completedSaveRevision: null,
    completedAt: null,
    completedPartial: false,
    sourceUnitUnavailable: false,
    failure: null,
  };
}

export function defaultFindingFilters(): FindingFilters {
  return { severity: "all", type: "all", unit: "all", freshness: "all" };
}

export interface CodePageCaveat {
  externalId: string;
  title: string;
  codePage: string;
}

// Everything the interface holds about one linked manuscript, as one record under its path: a
// removal is one delete and a relink one move. A field that is absent holds its default.
export interface ManuscriptState {
  sourceId?: string;
  settings?: Partial<SourceSettings>;
  cloudSyncWarning?: string;
  sessionFailure?: string;
  codePageCaveats?: CodePageCaveat[];
  sceneIdentityChanges?: SceneIdentityChange[];
  sync?: Partial<PathSyncState>;
  connection?: string;
  transport?: string;
  lastChangeDetectedAt?: string | null;
  validation?: Partial<ValidationState>;
  findingFilters?: Partial<FindingFilters>;
}

// What a manuscript says about the files it read: a relinked manuscript may no longer have them,
// so it starts these afresh.
export const READ_NOTES: readonly (keyof ManuscriptState)[] = ["findingFilters", "sceneIdentityChanges", "codePageCaveats"];

export interface UserProfile {
  email: string;
  name: string;
}

export interface CredentialStorage {
  durable: boolean;
  backend: string;
}

export type { SceneIdentityChange };
