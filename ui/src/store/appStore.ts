// The one state container of the main window's interface. Views read it through selectors and
// change it through its actions; every change is followed at once by the write of the persisted
// subset to local storage.
import { createStore, type StoreApi } from "zustand/vanilla";

import { errorText } from "../native/bridge";
import { clearFallbackDocumentId } from "../model/ids";
import { sceneIdentityNoticeKey, type SceneIdentityChange } from "../model/sceneIdentity";
import type { FindingFilters } from "../model/findings";
import {
  defaultFindingFilters,
  defaultSourceSettings,
  defaultSyncState,
  defaultValidationState,
  FREQUENCIES,
  READ_NOTES,
  type CodePageCaveat,
  type CredentialStorage,
  type ManuscriptState,
  type PathSyncState,
  type SourceSettings,
  type UserProfile,
  type ValidationState,
} from "./records";
import { readPersisted, STORAGE_KEY, writePersisted } from "./persist";
import { fitsField, startValues, type PathMap, type StoreFields } from "./fields";

// Reset classes: "sign-out" fields survive an account change, "kept" fields survive both.
const SIGN_OUT_FIELDS: readonly (keyof StoreFields)[] = ["classifiedKeys"];
const KEPT_FIELDS: readonly (keyof StoreFields)[] = ["validationOfferDismissedPaths", "validationOfferDismissedSourceIds", "firstCheckClaimedKeys", "autoUpdateEnabled", "releaseChannel"];

function accountReset(): Partial<StoreFields> {
  const start = startValues() as unknown as Record<string, unknown>;
  const out: Record<string, unknown> = {};
  for (const key of Object.keys(start)) {
    if (key === "authGeneration" || SIGN_OUT_FIELDS.includes(key as keyof StoreFields) || KEPT_FIELDS.includes(key as keyof StoreFields)) continue;
    out[key] = start[key];
  }
  return out as Partial<StoreFields>;
}

export interface StoreActions {
  setToken(token: string | null): void;
  setAccountId(id: string | null): void;
  setUserProfile(profile: UserProfile | null): void;
  setFocusedPath(path: string | null): void;
  setSourceIdsByPath(map: PathMap<string>): void;
  setGloballyPausedSourceIds(ids: string[]): void;
  setFileWatcherActive(active: boolean): void;
  setActiveTab(tab: string): void;
  setEntitySearchQuery(q: string): void;
  setEntitySearchDraft(q: string): void;
  setEntityTypeFilter(t: string | null): void;
  setAutoUpdateEnabled(on: boolean): void;
  setReleaseChannel(channel: string): void;
  setCredentialStorage(answer: CredentialStorage | null): void;
  bumpAuthGeneration(): number;
  addWatchedPath(path: string): void;
  markPathIndexed(path: string): void;
  removeWatchedPath(path: string): void;
  relinkWatchedPath(oldPath: string, newPath: string): void;
  updateSourceSettings(path: string, patch: Partial<SourceSettings>): void;
  setActiveProjectId(id: string | null): void;
  setValidationStateFor(path: string, patch: Partial<ValidationState>): void;
  setSyncStateFor(path: string, patch: Partial<PathSyncState>): void;
  setConnectionFor(path: string, status: string): void;
  setTransportFor(path: string, transport: string | null): void;
  setCloudSyncWarning(path: string, text: string | null): void;
  setSessionFailureFor(path: string, code: string | null): void;
  setLastChangeDetectedAtFor(path: string, time: string | null): void;
  requeueValidationFor(path: string, time: string | null): void;
  setFindingFiltersFor(path: string, patch: Partial<FindingFilters>): void;
  setSceneIdentityChanges(path: string, list: SceneIdentityChange[]): void;
  setCodePageCaveats(path: string, list: CodePageCaveat[]): void;
  dismissSceneIdentityNotice(path: string, deletedExternalId: string): void;
  setClassifiedKey(key: string, on: boolean): void;
  claimFirstCheck(path: string): boolean;
  dismissValidationOffer(path: string): void;
  openEntityFromSearch(query: string): void;
  clearAccountRuntime(): void;
  clearAuth(): void;
}

export type AppState = StoreFields & StoreActions;
export type AppStore = StoreApi<AppState>;

type Manuscripts = PathMap<ManuscriptState>;

const NO_RECORD: ManuscriptState = Object.freeze({});

// The record of `path` with the patch laid over it: a field patched to undefined goes back to its
// default, and a record left with nothing in it goes.
function patched(all: Manuscripts, path: string, patch: Partial<ManuscriptState>): Manuscripts {
  const next: ManuscriptState = { ...all[path], ...patch };
  for (const key of Object.keys(next) as (keyof ManuscriptState)[]) if (next[key] === undefined) delete next[key];
  const out = { ...all };
  if (Object.keys(next).length === 0) delete out[path];
  else out[path] = next;
  return out;
}

function without(all: Manuscripts, path: string): Manuscripts {
  if (!Object.hasOwn(all, path)) return all;
  const out = { ...all };
  delete out[path];
  return out;
}

// Whether a stored record already holds every value of the change. A change that holds is no
// change: the state stays the same object, so no view is drawn again and nothing is written. A
// sync tells the store the same thing once per upload (a new canon version makes the shown
// results stale), and each such write drew the dashboard with every unit of the manuscript again.
function holds<T extends object>(record: Partial<T> | undefined, change: Partial<T>): boolean {
  if (record === undefined) return false;
  for (const key of Object.keys(change) as (keyof T)[]) {
    if (!Object.hasOwn(record, key) || !Object.is(record[key], change[key])) return false;
  }
  return true;
}

const appendUnique = (list: string[], item: string) => (list.includes(item) ? list : [...list, item]);
const moveToEnd = (list: string[], item: string) => [...list.filter((x) => x !== item), item];
// An empty text or null removes the note.
const noteOrNone = (value: string | null | undefined) => value || undefined;

function actions(set: StoreApi<AppState>["setState"], get: () => AppState): StoreActions {
  const field =
    <K extends keyof StoreFields>(key: K) =>
    (value: StoreFields[K]) =>
      set({ [key]: value } as Partial<AppState>);
  const patch = (path: string, change: (record: ManuscriptState) => Partial<ManuscriptState>) => set((s) => ({ manuscripts: patched(s.manuscripts, path, change(manuscriptOf(s, path))) }));
  return {
    setToken: field("token"),
    setAccountId: field("accountId"),
    setUserProfile: field("userProfile"),
    setFocusedPath: field("focusedPath"),
    setSourceIdsByPath: (map) =>
      set((s) => {
        let manuscripts = s.manuscripts;
        for (const path of new Set([...Object.keys(s.manuscripts), ...Object.keys(map)])) {
          const id = Object.hasOwn(map, path) ? map[path] : undefined;
          if (manuscriptOf(s, path).sourceId !== id) manuscripts = patched(manuscripts, path, { sourceId: id });
        }
        return { manuscripts };
      }),
    setGloballyPausedSourceIds: field("globallyPausedSourceIds"),
    setFileWatcherActive: field("fileWatcherActive"),
    setActiveTab: field("activeTab"),
    setEntitySearchQuery: field("entitySearchQuery"),
    setEntitySearchDraft: field("entitySearchDraft"),
    setEntityTypeFilter: field("entityTypeFilter"),
    setAutoUpdateEnabled: field("autoUpdateEnabled"),
    setReleaseChannel: field("releaseChannel"),
    setCredentialStorage: (answer) => set({ credentialStorageDurable: answer ? answer.durable : null, credentialStorageBackend: answer ? answer.backend : null }),
    bumpAuthGeneration: () => {
      const next = get().authGeneration + 1;
      set({ authGeneration: next });
      return next;
    },
    addWatchedPath: (path) => set((s) => ({ watchedPaths: appendUnique(s.watchedPaths, path) })),
    markPathIndexed: (path) => set((s) => ({ indexedPaths: appendUnique(s.indexedPaths, path) })),
    removeWatchedPath: (path) =>
      set((s) => {
        const sourceId = manuscriptOf(s, path).sourceId;
        const prefix = `${path}::`;
        const next: Partial<StoreFields> = {
          watchedPaths: s.watchedPaths.filter((p) => p !== path),
          indexedPaths: s.indexedPaths.filter((p) => p !== path),
          focusedPath: s.focusedPath === path ? null : s.focusedPath,
          manuscripts: without(s.manuscripts, path),
          dismissedSceneIdentityNotices: s.dismissedSceneIdentityNotices.filter((k) => !k.startsWith(prefix)),
        };
        if (sourceId) {
          next.globallyPausedSourceIds = s.globallyPausedSourceIds.filter((id) => id !== sourceId);
          next.indexedSourceIds = s.indexedSourceIds.filter((id) => id !== sourceId);
          if (s.focusedSourceId === sourceId) next.focusedSourceId = null;
        }
        return next;
      }),
    relinkWatchedPath: (oldPath, newPath) =>
      set((s) => {
        if (oldPath === newPath || !s.watchedPaths.includes(oldPath) || s.watchedPaths.includes(newPath)) return {};
        const swap = (list: string[]) => list.map((p) => (p === oldPath ? newPath : p));
        // The record moves whole, less what it noted about the files it read: the relinked
        // manuscript starts with default filters and no notices about files it may no longer
        // have, and nothing of it waits under the old path should the manuscript come back there.
        const moving: ManuscriptState = { ...manuscriptOf(s, oldPath) };
        for (const key of READ_NOTES) delete moving[key];
        const manuscripts = without(without(s.manuscripts, oldPath), newPath);
        if (Object.keys(moving).length > 0) manuscripts[newPath] = moving;
        return {
          watchedPaths: swap(s.watchedPaths),
          indexedPaths: swap(s.indexedPaths),
          focusedPath: s.focusedPath === oldPath ? newPath : s.focusedPath,
          manuscripts,
        };
      }),
    updateSourceSettings: (path, change) => {
      const s = get();
      const base: SourceSettings = { ...defaultSourceSettings(path), ...manuscriptOf(s, path).settings };
      const next: SourceSettings = { ...base, ...change };
      if (Object.hasOwn(change, "projectId") && base.projectId !== next.projectId) {
        const previous = base.projectId ?? s.activeProjectId;
        if (previous) clearFallbackDocumentId(path, s.accountId, previous);
      }
      const manuscripts = patched(s.manuscripts, path, { settings: next });
      if (!Object.hasOwn(change, "paused")) {
        set({ manuscripts });
        return;
      }
      // Watching is on while any watched manuscript is unpaused, however it was paused or resumed
      // (the tray's switch, a settings card, a recovery): the tray, the dashboard, the footer and
      // the mini window all read this one flag.
      const unpaused = s.watchedPaths.some((p) => !{ ...defaultSourceSettings(p), ...manuscripts[p]?.settings }.paused);
      set({ manuscripts, fileWatcherActive: unpaused });
    },
    setActiveProjectId: (id) => {
      const s = get();
      let manuscripts = s.manuscripts;
      for (const path of s.watchedPaths) {
        if (effectiveSourceSettings(s, path).projectId !== null) continue;
        manuscripts = patched(manuscripts, path, { validation: undefined, lastChangeDetectedAt: undefined });
        if (s.activeProjectId) clearFallbackDocumentId(path, s.accountId, s.activeProjectId);
      }
      set({
        manuscripts,
        activeProjectId: id,
        validationResults: null,
        validationStatus: "idle",
        lastChangeDetectedAt: null,
      });
    },
    setValidationStateFor: (path, change) =>
      set((s) => {
        const current = manuscriptOf(s, path).validation;
        if (!change.results && holds(current, change)) return s;
        return {
          manuscripts: patched(s.manuscripts, path, { validation: { ...defaultValidationState(), ...current, ...change } }),
          ...(change.results ? { lastValidatedAt: new Date().toISOString() } : {}),
        };
      }),
    setSyncStateFor: (path, change) =>
      set((s) => {
        const current = manuscriptOf(s, path).sync;
        if (holds(current, change)) return s;
        return { manuscripts: patched(s.manuscripts, path, { sync: { ...defaultSyncState(), ...current, ...change } }) };
      }),
    setConnectionFor: (path, status) => patch(path, () => ({ connection: status })),
    setTransportFor: (path, transport) => patch(path, () => ({ transport: noteOrNone(transport) })),
    setCloudSyncWarning: (path, text) => patch(path, () => ({ cloudSyncWarning: noteOrNone(text) })),
    setSessionFailureFor: (path, code) => patch(path, () => ({ sessionFailure: noteOrNone(code) })),
    setLastChangeDetectedAtFor: (path, time) =>
      patch(path, (r) => {
        if (time === null) return { lastChangeDetectedAt: time };
        const sync = { ...defaultSyncState(), ...r.sync };
        return { lastChangeDetectedAt: time, sync: { ...sync, observedSaveRevision: sync.observedSaveRevision + 1 } };
      }),
    requeueValidationFor: (path, time) =>
      set((s) => {
        const current = manuscriptOf(s, path).lastChangeDetectedAt;
        return current === null || current === undefined ? { manuscripts: patched(s.manuscripts, path, { lastChangeDetectedAt: time }) } : {};
      }),
    setFindingFiltersFor: (path, change) => patch(path, (r) => ({ findingFilters: { ...defaultFindingFilters(), ...r.findingFilters, ...change } })),
    setSceneIdentityChanges: (path, list) => patch(path, () => ({ sceneIdentityChanges: list })),
    setCodePageCaveats: (path, list) => patch(path, () => ({ codePageCaveats: list })),
    dismissSceneIdentityNotice: (path, deletedExternalId) =>
      set((s) => ({
        dismissedSceneIdentityNotices: appendUnique(s.dismissedSceneIdentityNotices, sceneIdentityNoticeKey(path, { deletedExternalId })),
      })),
    setClassifiedKey: (key, on) => set((s) => ({ classifiedKeys: on ? appendUnique(s.classifiedKeys, key) : s.classifiedKeys.filter((k) => k !== key) })),
    claimFirstCheck: (path) => {
      const s = get();
      const account = s.accountId ?? "";
      const sourceId = manuscriptOf(s, path).sourceId;
      const sourceKey = sourceId ? `${account}|${sourceId}` : null;
      const pathKey = `${account}|${path}`;
      if ((sourceKey && s.firstCheckClaimedKeys.includes(sourceKey)) || s.firstCheckClaimedPaths.includes(pathKey)) return false;
      set({
        firstCheckClaimedPaths: [...s.firstCheckClaimedPaths, pathKey],
        ...(sourceKey ? { firstCheckClaimedKeys: [...s.firstCheckClaimedKeys, sourceKey] } : {}),
      });
      return true;
    },
    dismissValidationOffer: (path) =>
      set((s) => {
        const sourceId = manuscriptOf(s, path).sourceId;
        return sourceId
          ? { validationOfferDismissedSourceIds: moveToEnd(s.validationOfferDismissedSourceIds, sourceId) }
          : { validationOfferDismissedPaths: moveToEnd(s.validationOfferDismissedPaths, path) };
      }),
    openEntityFromSearch: (query) => set({ entitySearchQuery: query, entitySearchDraft: query, activeTab: "entities" }),
    clearAccountRuntime: () => set(accountReset()),
    clearAuth: () => set((s) => ({ ...accountReset(), classifiedKeys: [], authGeneration: s.authGeneration + 1 })),
  };
}

export interface StoreOptions {
  // The local storage to read at creation and to write after each change; null: memory only.
  storage?: Storage | null;
  // The mini window reads the same text but never writes it.
  writes?: boolean;
}

function defaultStorage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

// The older persisted form kept each manuscript's settings in a map of their own; they restore
// into the manuscripts' records, and a map of another type restores nothing.
const LEGACY_SETTINGS_KEY = "sourceSettings";

function legacySettingsRecords(value: unknown): Manuscripts {
  const out: Manuscripts = {};
  if (typeof value !== "object" || value === null || Array.isArray(value)) return out;
  for (const [path, settings] of Object.entries(value)) {
    if (typeof settings === "object" && settings !== null && !Array.isArray(settings)) out[path] = { settings: settings as Partial<SourceSettings> };
  }
  return out;
}

export function createAppStore(options: StoreOptions = {}): AppStore {
  const storage = options.storage === undefined ? defaultStorage() : options.storage;
  const restored = readPersisted(storage);
  const store = createStore<AppState>()((set, get) => {
    const start = startValues() as unknown as Record<string, unknown>;
    const merged: Record<string, unknown> = { ...start };
    // Every stored key replaces the start value of the field of that name, older keys included,
    // unless its value has another type than the field: one such key would make every later
    // persisted write fail, so it keeps its start value instead.
    const fields = startValues();
    for (const [key, value] of Object.entries(restored ?? {})) {
      if (key === LEGACY_SETTINGS_KEY) merged.manuscripts = legacySettingsRecords(value);
      else if (typeof merged[key] !== "function" && fitsField(key, value, fields)) merged[key] = value;
    }
    return { ...(merged as unknown as StoreFields), ...actions(set, get) };
  });
  if (options.writes !== false) {
    store.subscribe((state) => writePersisted(storage, state));
  }
  return store;
}

// ---- selectors --------------------------------------------------------------------------------

export function manuscriptOf(state: StoreFields, path: string): ManuscriptState {
  return state.manuscripts[path] ?? NO_RECORD;
}

export function sourceIdOf(state: StoreFields, path: string): string | undefined {
  return manuscriptOf(state, path).sourceId;
}

// One field of every record that holds it, by path; a new object at each call, so not for a
// view's selector.
export function byPath<K extends keyof ManuscriptState>(state: StoreFields, key: K): PathMap<Exclude<ManuscriptState[K], undefined>> {
  const out: PathMap<Exclude<ManuscriptState[K], undefined>> = {};
  for (const [path, record] of Object.entries(state.manuscripts)) {
    const value = record[key];
    if (value !== undefined) out[path] = value as Exclude<ManuscriptState[K], undefined>;
  }
  return out;
}

export function sourceIdsOf(state: StoreFields): PathMap<string> {
  return byPath(state, "sourceId");
}

export function effectiveSourceSettings(state: StoreFields, path: string): SourceSettings {
  const defaults = defaultSourceSettings(path);
  const merged: SourceSettings = { ...defaults, ...manuscriptOf(state, path).settings };
  if (!FREQUENCIES.includes(merged.frequency)) merged.frequency = defaults.frequency;
  if (!Array.isArray(merged.excludedUnitIds)) merged.excludedUnitIds = [];
  return merged;
}

export function effectiveProjectId(state: StoreFields, path: string): string | null {
  return effectiveSourceSettings(state, path).projectId ?? state.activeProjectId;
}

export function focusedSourcePath(state: StoreFields): string | null {
  if (state.focusedPath !== null && state.watchedPaths.includes(state.focusedPath)) return state.focusedPath;
  return state.watchedPaths[0] ?? null;
}

export function syncStateOf(state: StoreFields, path: string): PathSyncState {
  return { ...defaultSyncState(), ...manuscriptOf(state, path).sync };
}

export function validationStateOf(state: StoreFields, path: string): ValidationState {
  const v = { ...defaultValidationState(), ...manuscriptOf(state, path).validation };
  // A save seen after the last completed check makes the shown results stale.
  const observed = syncStateOf(state, path).observedSaveRevision;
  v.stale = v.stale === true || observed > (v.completedSaveRevision ?? 0);
  return v;
}

export function findingFiltersOf(state: StoreFields, path: string): FindingFilters {
  return { ...defaultFindingFilters(), ...manuscriptOf(state, path).findingFilters };
}

const NO_CHANGES: SceneIdentityChange[] = [];
const NO_CAVEATS: CodePageCaveat[] = [];

export function sceneIdentityChangesOf(state: StoreFields, path: string): SceneIdentityChange[] {
  return manuscriptOf(state, path).sceneIdentityChanges ?? NO_CHANGES;
}

export function codePageCaveatsOf(state: StoreFields, path: string): CodePageCaveat[] {
  return manuscriptOf(state, path).codePageCaveats ?? NO_CAVEATS;
}

export function connectionOf(state: StoreFields, path: string): string {
  return manuscriptOf(state, path).connection ?? "disconnected";
}

export function lastChangeOf(state: StoreFields, path: string): string | null {
  return manuscriptOf(state, path).lastChangeDetectedAt ?? null;
}

export function sessionFailureOf(state: StoreFields, path: string): string | null {
  return manuscriptOf(state, path).sessionFailure ?? null;
}

export function cloudSyncWarningOf(state: StoreFields, path: string): string | null {
  return manuscriptOf(state, path).cloudSyncWarning ?? null;
}

// The paths that carry a cloud-sync warning, in the order their records were made.
export function cloudSyncWarningPaths(state: StoreFields): string[] {
  return Object.keys(state.manuscripts).filter((path) => state.manuscripts[path].cloudSyncWarning !== undefined);
}

export function transportOf(state: StoreFields, path: string): string | null {
  return manuscriptOf(state, path).transport ?? null;
}

export function activeWatchPaths(state: StoreFields): string[] {
  if (!state.fileWatcherActive) return [];
  return state.watchedPaths.filter((p) => !effectiveSourceSettings(state, p).paused);
}

export function markValidationStale(store: AppStore, path: string): void {
  store.getState().setValidationStateFor(path, { stale: true });
}

// Why a listed manuscript could not be watched at start, as a notice code.
export function sessionFailureCode(source: { status?: string | null } | null | undefined, error: unknown): "moved_project" | "permission_denied" | "app_error" {
  const text = errorText(error).toLowerCase();
  if (source?.status === "needs_relink" || text.includes("no such file") || text.includes("not found") || text.includes("cannot find")) {
    return "moved_project";
  }
  if (text.includes("permission denied")) return "permission_denied";
  return "app_error";
}

export { STORAGE_KEY };
