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
  type CodePageCaveat,
  type CredentialStorage,
  type PathSyncState,
  type SourceSettings,
  type UserProfile,
  type ValidationState,
} from "./records";
import { readPersisted, STORAGE_KEY, writePersisted } from "./persist";
import { fitsField, startValues, type PathMap, type StoreFields } from "./fields";

// Reset classes: "sign-out" fields survive an account change, "kept" fields survive both.
const SIGN_OUT_FIELDS: readonly (keyof StoreFields)[] = ["classifiedKeys"];
const KEPT_FIELDS: readonly (keyof StoreFields)[] = [
  "validationOfferDismissedPaths",
  "validationOfferDismissedSourceIds",
  "firstCheckClaimedKeys",
  "autoUpdateEnabled",
  "releaseChannel",
];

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

function without<T>(map: PathMap<T>, key: string): PathMap<T> {
  if (!Object.hasOwn(map, key)) return map;
  const next = { ...map };
  delete next[key];
  return next;
}

function moved<T>(map: PathMap<T>, from: string, to: string): PathMap<T> {
  if (!Object.hasOwn(map, from)) return map;
  const next = without(map, from);
  next[to] = map[from];
  return next;
}

const appendUnique = (list: string[], item: string) => (list.includes(item) ? list : [...list, item]);
const moveToEnd = (list: string[], item: string) => [...list.filter((x) => x !== item), item];
const setOrRemove = (map: PathMap<string>, key: string, value: string | null | undefined) =>
  value ? { ...map, [key]: value } : without(map, key);

function actions(set: StoreApi<AppState>["setState"], get: () => AppState): StoreActions {
  const field =
    <K extends keyof StoreFields>(key: K) =>
    (value: StoreFields[K]) =>
      set({ [key]: value } as Partial<AppState>);
  return {
    setToken: field("token"),
    setAccountId: field("accountId"),
    setUserProfile: field("userProfile"),
    setFocusedPath: field("focusedPath"),
    setSourceIdsByPath: field("sourceIdsByPath"),
    setGloballyPausedSourceIds: field("globallyPausedSourceIds"),
    setFileWatcherActive: field("fileWatcherActive"),
    setActiveTab: field("activeTab"),
    setEntitySearchQuery: field("entitySearchQuery"),
    setEntitySearchDraft: field("entitySearchDraft"),
    setEntityTypeFilter: field("entityTypeFilter"),
    setAutoUpdateEnabled: field("autoUpdateEnabled"),
    setReleaseChannel: field("releaseChannel"),
    setCredentialStorage: (answer) =>
      set({ credentialStorageDurable: answer ? answer.durable : null, credentialStorageBackend: answer ? answer.backend : null }),
    bumpAuthGeneration: () => {
      const next = get().authGeneration + 1;
      set({ authGeneration: next });
      return next;
    },
    addWatchedPath: (path) => set((s) => ({ watchedPaths: appendUnique(s.watchedPaths, path) })),
    markPathIndexed: (path) => set((s) => ({ indexedPaths: appendUnique(s.indexedPaths, path) })),
    removeWatchedPath: (path) =>
      set((s) => {
        const sourceId = s.sourceIdsByPath[path];
        const prefix = `${path}::`;
        const next: Partial<StoreFields> = {
          watchedPaths: s.watchedPaths.filter((p) => p !== path),
          indexedPaths: s.indexedPaths.filter((p) => p !== path),
          focusedPath: s.focusedPath === path ? null : s.focusedPath,
          cloudSyncWarnings: without(s.cloudSyncWarnings, path),
          sessionFailureByPath: without(s.sessionFailureByPath, path),
          sourceSettings: without(s.sourceSettings, path),
          validationByPath: without(s.validationByPath, path),
          syncByPath: without(s.syncByPath, path),
          connectionByPath: without(s.connectionByPath, path),
          transportByPath: without(s.transportByPath, path),
          lastChangeDetectedAtByPath: without(s.lastChangeDetectedAtByPath, path),
          findingFiltersByPath: without(s.findingFiltersByPath, path),
          sceneIdentityChangesByPath: without(s.sceneIdentityChangesByPath, path),
          codePageCaveatsByPath: without(s.codePageCaveatsByPath, path),
          sourceIdsByPath: without(s.sourceIdsByPath, path),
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
        // Filters and scene-identity or code-page notices stay behind: the relinked manuscript
        // starts with defaults rather than with notices about files it may no longer have.
        return {
          watchedPaths: swap(s.watchedPaths),
          indexedPaths: swap(s.indexedPaths),
          focusedPath: s.focusedPath === oldPath ? newPath : s.focusedPath,
          cloudSyncWarnings: moved(s.cloudSyncWarnings, oldPath, newPath),
          sessionFailureByPath: moved(s.sessionFailureByPath, oldPath, newPath),
          sourceIdsByPath: moved(s.sourceIdsByPath, oldPath, newPath),
          sourceSettings: moved(s.sourceSettings, oldPath, newPath),
          validationByPath: moved(s.validationByPath, oldPath, newPath),
          syncByPath: moved(s.syncByPath, oldPath, newPath),
          connectionByPath: moved(s.connectionByPath, oldPath, newPath),
          transportByPath: moved(s.transportByPath, oldPath, newPath),
          lastChangeDetectedAtByPath: moved(s.lastChangeDetectedAtByPath, oldPath, newPath),
        };
      }),
    updateSourceSettings: (path, patch) => {
      const s = get();
      const base: SourceSettings = { ...defaultSourceSettings(path), ...s.sourceSettings[path] };
      const next: SourceSettings = { ...base, ...patch };
      if (Object.hasOwn(patch, "projectId") && base.projectId !== next.projectId) {
        const previous = base.projectId ?? s.activeProjectId;
        if (previous) clearFallbackDocumentId(path, s.accountId, previous);
      }
      const sourceSettings = { ...s.sourceSettings, [path]: next };
      if (!Object.hasOwn(patch, "paused")) {
        set({ sourceSettings });
        return;
      }
      // Watching is on while any watched manuscript is unpaused, however it was paused or resumed
      // (the tray's switch, a settings card, a recovery): the tray, the dashboard, the footer and
      // the mini window all read this one flag.
      const unpaused = s.watchedPaths.some((p) => !{ ...defaultSourceSettings(p), ...sourceSettings[p] }.paused);
      set({ sourceSettings, fileWatcherActive: unpaused });
    },
    setActiveProjectId: (id) => {
      const s = get();
      const validationByPath = { ...s.validationByPath };
      const lastChangeDetectedAtByPath = { ...s.lastChangeDetectedAtByPath };
      for (const path of s.watchedPaths) {
        if (effectiveSourceSettings(s, path).projectId !== null) continue;
        delete validationByPath[path];
        delete lastChangeDetectedAtByPath[path];
        if (s.activeProjectId) clearFallbackDocumentId(path, s.accountId, s.activeProjectId);
      }
      set({
        validationByPath,
        lastChangeDetectedAtByPath,
        activeProjectId: id,
        validationResults: null,
        validationStatus: "idle",
        lastChangeDetectedAt: null,
      });
    },
    setValidationStateFor: (path, patch) =>
      set((s) => ({
        validationByPath: { ...s.validationByPath, [path]: { ...defaultValidationState(), ...s.validationByPath[path], ...patch } },
        ...(patch.results ? { lastValidatedAt: new Date().toISOString() } : {}),
      })),
    setSyncStateFor: (path, patch) =>
      set((s) => ({ syncByPath: { ...s.syncByPath, [path]: { ...defaultSyncState(), ...s.syncByPath[path], ...patch } } })),
    setConnectionFor: (path, status) => set((s) => ({ connectionByPath: { ...s.connectionByPath, [path]: status } })),
    setTransportFor: (path, transport) => set((s) => ({ transportByPath: setOrRemove(s.transportByPath, path, transport) })),
    setCloudSyncWarning: (path, text) => set((s) => ({ cloudSyncWarnings: setOrRemove(s.cloudSyncWarnings, path, text) })),
    setSessionFailureFor: (path, code) => set((s) => ({ sessionFailureByPath: setOrRemove(s.sessionFailureByPath, path, code) })),
    setLastChangeDetectedAtFor: (path, time) =>
      set((s) => {
        const next: Partial<StoreFields> = { lastChangeDetectedAtByPath: { ...s.lastChangeDetectedAtByPath, [path]: time } };
        if (time !== null) {
          const sync = { ...defaultSyncState(), ...s.syncByPath[path] };
          next.syncByPath = { ...s.syncByPath, [path]: { ...sync, observedSaveRevision: sync.observedSaveRevision + 1 } };
        }
        return next;
      }),
    requeueValidationFor: (path, time) =>
      set((s) =>
        s.lastChangeDetectedAtByPath[path] === null || s.lastChangeDetectedAtByPath[path] === undefined
          ? { lastChangeDetectedAtByPath: { ...s.lastChangeDetectedAtByPath, [path]: time } }
          : {},
      ),
    setFindingFiltersFor: (path, patch) =>
      set((s) => ({ findingFiltersByPath: { ...s.findingFiltersByPath, [path]: { ...defaultFindingFilters(), ...s.findingFiltersByPath[path], ...patch } } })),
    setSceneIdentityChanges: (path, list) => set((s) => ({ sceneIdentityChangesByPath: { ...s.sceneIdentityChangesByPath, [path]: list } })),
    setCodePageCaveats: (path, list) => set((s) => ({ codePageCaveatsByPath: { ...s.codePageCaveatsByPath, [path]: list } })),
    dismissSceneIdentityNotice: (path, deletedExternalId) =>
      set((s) => ({
        dismissedSceneIdentityNotices: appendUnique(s.dismissedSceneIdentityNotices, sceneIdentityNoticeKey(path, { deletedExternalId })),
      })),
    setClassifiedKey: (key, on) =>
      set((s) => ({ classifiedKeys: on ? appendUnique(s.classifiedKeys, key) : s.classifiedKeys.filter((k) => k !== key) })),
    claimFirstCheck: (path) => {
      const s = get();
      const account = s.accountId ?? "";
      const sourceId = s.sourceIdsByPath[path];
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
        const sourceId = s.sourceIdsByPath[path];
        return sourceId
          ? { validationOfferDismissedSourceIds: moveToEnd(s.validationOfferDismissedSourceIds, sourceId) }
          : { validationOfferDismissedPaths: moveToEnd(s.validationOfferDismissedPaths, path) };
      }),
    openEntityFromSearch: (query) => set({ entitySearchQuery: query, entitySearchDraft: query, activeTab: "entities" }),
    clearAccountRuntime: () => set(accountReset()),
    clearAuth: () =>
      set((s) => ({ ...accountReset(), classifiedKeys: [], authGeneration: s.authGeneration + 1 })),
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
      if (typeof merged[key] !== "function" && fitsField(key, value, fields)) merged[key] = value;
    }
    return { ...(merged as unknown as StoreFields), ...actions(set, get) };
  });
  if (options.writes !== false) {
    store.subscribe((state) => writePersisted(storage, state));
  }
  return store;
}

// ---- selectors --------------------------------------------------------------------------------

export function effectiveSourceSettings(state: StoreFields, path: string): SourceSettings {
  const defaults = defaultSourceSettings(path);
  const merged: SourceSettings = { ...defaults, ...state.sourceSettings[path] };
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
  return { ...defaultSyncState(), ...state.syncByPath[path] };
}

export function validationStateOf(state: StoreFields, path: string): ValidationState {
  const v = { ...defaultValidationState(), ...state.validationByPath[path] };
  // A save seen after the last completed check makes the shown results stale.
  const observed = syncStateOf(state, path).observedSaveRevision;
  v.stale = v.stale === true || observed > (v.completedSaveRevision ?? 0);
  return v;
}

export function findingFiltersOf(state: StoreFields, path: string): FindingFilters {
  return { ...defaultFindingFilters(), ...state.findingFiltersByPath[path] };
}

export function connectionOf(state: StoreFields, path: string): string {
  return state.connectionByPath[path] ?? "disconnected";
}

export function lastChangeOf(state: StoreFields, path: string): string | null {
  return state.lastChangeDetectedAtByPath[path] ?? null;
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
