// After every start and every change of account the interface reads the stored list of
// manuscripts, fills its store with it and starts a watch for each one not paused. A run keeps the
// epoch current at its start for all of its watch calls.
import { currentTransitionEpoch } from "../store/transitions";
import { captureEvent } from "../diagnostics/telemetry";
import { invoke, withTimeout } from "../native/bridge";
import { defaultSourceSettings, type SourceSettings } from "../store/records";
import { sessionFailureCode, type AppStore } from "../store/appStore";
import {
  importLegacySources,
  readActiveProjectId,
  readFocusedSourceId,
  readIndexedSourceIds,
  readLegacyFocusedPath,
  readLegacyIndexedPaths,
  restoreLegacySourceKeys,
  stripLegacyMarks,
} from "../store/legacy";
import { stripTrailingSeparators } from "../linking/kinds";
import { STORAGE_KEY } from "../store/persist";
import { scanSourcesForChanges, type ScanMemory } from "./scans";

export const RECOVERY_CALL_LIMIT_MS = 10_000;
export const MALFORMED_LIST = "malformed source list";

export interface ListedSource {
  path: string;
  id: string;
  projectId?: string | null;
  settings?: Partial<SourceSettings> | null;
  status?: string | null;
  globallyPaused?: boolean;
}

export interface RecoveryOutcome {
  recovered: boolean;
  hasIndexedSource: boolean;
  error: boolean;
  // No manuscript is stored although the snapshot lists indexed ones.
  forgotten?: boolean;
}

export interface RecoveryRun {
  store: AppStore;
  // The persisted text as it was before the store wrote anything.
  snapshot: string | null;
  storage: Storage | null;
  // Whether the run's view is still mounted.
  mounted: () => boolean;
  // Registers a clean-up for when the view ends.
  onUnmount: (cleanUp: () => void) => void;
  epoch?: () => number;
  // The page's own unless others are passed in: which run owns each watch, and the scan bookkeeping.
  owners?: WatchOwners;
  scans?: ScanMemory;
}

export type WatchOwners = Map<string, symbol>;

// Which run last began starting a path: a run only stops a watch it still owns, so the late stop
// of an ended run (React's development double mount, a superseded key) never ends the watch that
// a newer run relies on.
const pageOwners: WatchOwners = new Map();

function isListed(v: unknown): v is ListedSource {
  const s = v as ListedSource;
  return !!s && typeof s === "object" && typeof s.path === "string" && s.path !== "" && typeof s.id === "string";
}

function stopIfOwned(owners: WatchOwners, path: string, token: symbol, epoch: number): void {
  if (owners.get(path) !== token) return;
  owners.delete(path);
  void withTimeout(invoke("stop_watching", { path, ownerEpoch: epoch }), RECOVERY_CALL_LIMIT_MS).catch(() => {});
}

// Keeps the older list in the persisted text after a failed hand-over: now, and after every
// later change once the store has written it, until the view ends.
function keepLegacyKeys(run: RecoveryRun): void {
  const write = () => {
    try {
      const next = restoreLegacySourceKeys(run.snapshot, run.storage?.getItem(STORAGE_KEY));
      if (typeof next === "string") run.storage?.setItem(STORAGE_KEY, next);
    } catch {
      // the next start tries again
    }
  };
  write();
  let ended = false;
  const off = run.store.subscribe(() => queueMicrotask(() => !ended && write()));
  run.onUnmount(() => {
    ended = true;
    off();
  });
}

// The import stores each older path in the native side's one spelling; of that spelling, the
// page can follow the doubled and trailing separators (a linked folder it cannot resolve).
function storedSpelling(path: string): string {
  return stripTrailingSeparators(path.replace(/\/{2,}/g, "/")) || path;
}

// One run; null when it stopped being live (it sets no result then).
export async function recoverSources(run: RecoveryRun): Promise<RecoveryOutcome | null> {
  const { store } = run;
  const owners = run.owners ?? pageOwners;
  const generation = store.getState().authGeneration;
  const epoch = (run.epoch ?? currentTransitionEpoch)();
  const live = () => run.mounted() && store.getState().authGeneration === generation;
  const token = Symbol("recovery run");

  try {
    await withTimeout(importLegacySources(run.snapshot, run.storage), RECOVERY_CALL_LIMIT_MS);
  } catch {
    if (live()) keepLegacyKeys(run);
  }
  if (!live()) return null;
  try {
    const stripped = stripLegacyMarks(run.storage?.getItem(STORAGE_KEY));
    if (stripped !== null) run.storage?.setItem(STORAGE_KEY, stripped);
  } catch {
    // ignored: the marks are read from the snapshot anyway
  }

  let listed: unknown;
  try {
    listed = await withTimeout(invoke<unknown>("list_watched_sources"), RECOVERY_CALL_LIMIT_MS);
    if (!Array.isArray(listed)) throw new Error(MALFORMED_LIST);
  } catch {
    return live() ? { recovered: false, hasIndexedSource: false, error: true } : null;
  }
  if (!live()) return null;
  const sources = (listed as unknown[]).filter(isListed);
  if (sources.length === 0) return { recovered: false, hasIndexedSource: false, error: false, forgotten: readIndexedSourceIds(run.snapshot).length > 0 };

  const s = store.getState();
  s.setSourceIdsByPath(Object.fromEntries(sources.map((x) => [x.path, x.id])));
  s.setGloballyPausedSourceIds(sources.filter((x) => x.globallyPaused === true).map((x) => x.id));
  for (const x of sources) {
    const { projectId: _drop, ...defaults } = defaultSourceSettings(x.path);
    void _drop;
    store.getState().addWatchedPath(x.path);
    store.getState().updateSourceSettings(x.path, { ...defaults, ...(x.settings ?? {}), projectId: x.projectId ?? null });
  }
  const snapshotProject = readActiveProjectId(run.snapshot);
  if (store.getState().activeProjectId === null && snapshotProject !== null) store.getState().setActiveProjectId(snapshotProject);
  const indexedPaths = new Set(readLegacyIndexedPaths(run.snapshot).map(storedSpelling));
  const indexedIds = new Set(readIndexedSourceIds(run.snapshot));
  for (const x of sources) if (indexedPaths.has(x.path) || indexedIds.has(x.id)) store.getState().markPathIndexed(x.path);
  const legacyFocus = readLegacyFocusedPath(run.snapshot);
  const focusedPath = legacyFocus === null ? null : storedSpelling(legacyFocus);
  const focusedId = readFocusedSourceId(run.snapshot);
  const focus = sources.find((x) => x.path === focusedPath) ?? sources.find((x) => focusedId !== null && x.id === focusedId);
  if (focus) store.getState().setFocusedPath(focus.path);

  const started: string[] = [];
  for (const x of sources) {
    if (x.settings?.paused === true) continue;
    owners.set(x.path, token);
    const call = invoke("start_watching", { path: x.path, ownerEpoch: epoch });
    try {
      await withTimeout(call, RECOVERY_CALL_LIMIT_MS);
    } catch (error) {
      // A start that answers after its limit leaves a watch nobody counted: stop it again.
      void call.then(
        () => stopIfOwned(owners, x.path, token, epoch),
        () => {},
      );
      if (!live()) return null;
      store.getState().setSessionFailureFor(x.path, sessionFailureCode(x, error));
      continue;
    }
    if (!live()) {
      stopIfOwned(owners, x.path, token, epoch);
      return null;
    }
    started.push(x.path);
    store.getState().setSessionFailureFor(x.path, null);
  }

  store.getState().setFileWatcherActive(started.length > 0);
  void scanSourcesForChanges(started, { live, store, memory: run.scans });
  if (started.length > 0) captureEvent("companion.app_recovered", { source_count: started.length });
  const after = store.getState();
  return { recovered: started.length > 0, hasIndexedSource: after.watchedPaths.some((p) => after.indexedPaths.includes(p)), error: false };
}
