// The receiving end of the watcher threads' events: which are accepted, how a change becomes a
// recorded change of the manuscript, how a missing or recovered manuscript is marked natively, and
// the small notice state the dashboard shows. Every handler first drops events of another epoch.
import { createStore } from "zustand/vanilla";

import { captureEvent } from "../diagnostics/telemetry";
import { invoke } from "../native/bridge";
import { platformOfPath } from "../model/ids";
import { isNoticeCode } from "../notices/catalogue";
import { effectiveSourceSettings, syncStateOf, type AppStore } from "../store/appStore";
import type { StoreFields } from "../store/fields";
import { scanSourcesForChanges, type ScanMemory } from "./scans";
import type { EventHandlers } from "./subscribe";

type Payload = Record<string, unknown>;
export type ChangeKind = "fdx" | "scrivener" | "binder";

const text = (v: unknown): string => (typeof v === "string" ? v : "");
const epochOf = (p: Payload): unknown => p.transition_epoch;

function watchedOfKind(state: StoreFields, kind: ChangeKind): string[] {
  const fdx = kind === "fdx";
  return state.watchedPaths.filter((p) => (platformOfPath(p) === "final_draft") === fdx);
}

export interface WatchEventDeps {
  store: AppStore;
  epoch: () => number;
  now?: () => Date;
  // The page's scan bookkeeping unless another is passed in.
  scans?: ScanMemory;
}

// The last content hash accepted per path, one memory per kind of change: a document change and a
// binder change with the same hash are both news.
export class ChangeMemory {
  readonly #deps: WatchEventDeps;
  readonly #seen: Record<ChangeKind, Map<string, string>> = { fdx: new Map(), scrivener: new Map(), binder: new Map() };
  #generation: number;
  #stop: (() => void) | null = null;

  constructor(deps: WatchEventDeps) {
    this.#deps = deps;
    this.#generation = deps.store.getState().authGeneration;
  }

  start(): () => void {
    this.#stop = this.#deps.store.subscribe((state) => this.#follow(state));
    return () => {
      this.#stop?.();
      this.#stop = null;
    };
  }

  #follow(state: StoreFields): void {
    if (state.authGeneration !== this.#generation) {
      this.#generation = state.authGeneration;
      for (const map of Object.values(this.#seen)) map.clear();
      return;
    }
    for (const kind of Object.keys(this.#seen) as ChangeKind[]) {
      const map = this.#seen[kind];
      if (map.size === 0) continue;
      const watched = new Set(watchedOfKind(state, kind));
      for (const path of [...map.keys()]) if (!watched.has(path)) map.delete(path);
    }
  }

  // Records the change unless it is of another epoch, of a path not watched, or a repeat.
  handle(kind: ChangeKind, payload: Payload): boolean {
    if (epochOf(payload) !== this.#deps.epoch()) return false;
    this.#follow(this.#deps.store.getState());
    const path = text(kind === "fdx" ? payload.file_path : payload.bundle_path);
    if (!path || !watchedOfKind(this.#deps.store.getState(), kind).includes(path)) return false;
    const hash = text(payload.content_hash);
    const map = this.#seen[kind];
    if (hash !== "" && map.get(path) === hash) return false;
    if (hash !== "") map.set(path, hash);
    this.#deps.store.getState().setLastChangeDetectedAtFor(path, (this.#deps.now?.() ?? new Date()).toISOString());
    return true;
  }
}

// The change and presence events of the source listeners.
export function sourceEventHandlers(deps: WatchEventDeps, memory: ChangeMemory): EventHandlers {
  const current = (p: Payload) => epochOf(p) === deps.epoch();
  const send = (command: string, p: Payload): Promise<unknown> => {
    // The next missing or recovered event tries again; nothing is reported.
    try {
      return invoke(command, { originalPath: p.path, transitionEpoch: p.transition_epoch }).catch(() => {});
    } catch {
      return Promise.resolve();
    }
  };
  const mark = (command: string) => (p: Payload) => {
    if (!current(p) || !text(p.path)) return;
    void send(command, p);
  };
  // A manuscript that came back may have been changed while it was away (a drive written on
  // elsewhere): it is scanned, once it is marked active again, as at start-up, and a change found
  // is checked and sent as after a save. Its watcher reports nothing until the next save.
  const recovered = (p: Payload) => {
    if (!current(p) || !text(p.path)) return;
    const path = text(p.path);
    const generation = deps.store.getState().authGeneration;
    const live = () => {
      const s = deps.store.getState();
      return s.authGeneration === generation && s.watchedPaths.includes(path) && !effectiveSourceSettings(s, path).paused;
    };
    void send("mark_source_recovered", p).then(() => (live() ? scanSourcesForChanges([path], { live, store: deps.store, memory: deps.scans }) : undefined));
  };
  return {
    "fdx:changes-detected": (p) => void memory.handle("fdx", p),
    "scrivener:changes-detected": (p) => void memory.handle("scrivener", p),
    "scrivener:binder-changed": (p) => void memory.handle("binder", p),
    "fdx:source-missing": mark("mark_source_needs_relink"),
    "scrivener:source-missing": mark("mark_source_needs_relink"),
    "fdx:source-recovered": recovered,
    "scrivener:source-recovered": recovered,
  };
}

export const ERROR_EVENTS: Record<string, string> = {
  partial_write: "companion.watcher_partial_write",
  corrupt_scrivx: "companion.parser_scrivx_error",
  corrupt_fdx: "companion.parser_fdx_error",
  missing_content_rtf: "companion.parser_rtf_missing",
  moved_project: "companion.watcher_path_missing",
  permission_denied: "companion.fs_permission_denied",
  cloud_conflict: "companion.cloud_conflict_detected",
  item_removed: "companion.source_unit_deleted",
};

export const SIGNAL_EVENTS: Record<string, string> = {
  partial_write: "companion.watcher_partial_write",
  duplicate_event: "companion.watcher_duplicate_event",
  source_unit_deleted: "companion.source_unit_deleted",
};

export interface WatcherNotices {
  needsRelink: { path: string } | null;
  sourceFailure: { code: string; path: string } | null;
}

// Failures to read a manuscript's files: they end once a sync has read the manuscript again, for a
// scene file inside a project only when that sync found no unreadable item.
const READ_FAILURES = new Set(["partial_write", "corrupt_scrivx", "multiple_scrivx", "corrupt_fdx", "missing_content_rtf", "permission_denied", "source_unreadable", "source_too_large"]);
// The manuscript itself is gone: it ends when the manuscript is back.
const ABSENCE_FAILURES = new Set(["moved_project", "drive_disconnected"]);

function owningPath(watched: readonly string[], path: string): string | null {
  const inside = (w: string) => {
    const base = w.replace(/[/\\]+$/, "");
    return path === w || path.startsWith(`${base}/`) || path.startsWith(`${base}\\`);
  };
  return watched.find(inside) ?? null;
}

// The notice state of the dashboard: the manuscript that needs relinking and the latest source
// failure. Its own binder memory is separate from the change listeners', and all of it ends with
// an account change.
export class WatcherNoticeModel {
  readonly #deps: WatchEventDeps;
  readonly #binder = new Map<string, string>();
  readonly state = createStore<WatcherNotices>(() => ({ needsRelink: null, sourceFailure: null }));
  // The failed manuscript's last sync and save revision when a read failure was shown: a later
  // sync, or a read of a later save, read it again.
  #failedAfterSync: { owner: string; syncedAt: string | null; revision: number } | null = null;
  #generation: number;

  constructor(deps: WatchEventDeps) {
    this.#deps = deps;
    this.#generation = deps.store.getState().authGeneration;
  }

  getState = (): WatcherNotices => this.state.getState();

  subscribe = (listener: () => void): (() => void) => this.state.subscribe(() => listener());

  // Resets everything when the account generation moved; answers whether the event is current.
  #accept(p: Payload): boolean {
    this.followGeneration(this.#deps.store.getState().authGeneration);
    return epochOf(p) === this.#deps.epoch();
  }

  followGeneration(generation: number): void {
    if (generation === this.#generation) return;
    this.#generation = generation;
    this.#binder.clear();
    this.#set({ needsRelink: null, sourceFailure: null });
  }

  #set(patch: Partial<WatcherNotices>): void {
    const current = this.state.getState();
    const next = { ...current, ...patch };
    if (next.needsRelink === current.needsRelink && next.sourceFailure === current.sourceFailure) return;
    this.state.setState(next, true);
  }

  clearNeedsRelink = (): void => this.#set({ needsRelink: null });
  dismissSourceFailure = (): void => this.#set({ sourceFailure: null });

  #fail(code: string, path: string): void {
    const state = this.#deps.store.getState();
    const owner = READ_FAILURES.has(code) ? owningPath(state.watchedPaths, path) : null;
    const sync = owner ? syncStateOf(state, owner) : null;
    this.#failedAfterSync = owner && sync ? { owner, syncedAt: sync.lastSyncedAt, revision: sync.observedSaveRevision } : null;
    this.#set({ sourceFailure: { code, path } });
  }

  // The view read the whole manuscript of a save: a failure to read an earlier save of it ends
  // (one of a scene file inside it is left to the next sync, which says which items it could not read).
  noteRead = (path: string, revision: number): void => {
    const failed = this.#failedAfterSync;
    if (!failed || failed.owner !== path || this.state.getState().sourceFailure?.path !== path || revision <= failed.revision) return;
    this.#failedAfterSync = null;
    this.#set({ sourceFailure: null });
  };

  // Follows the store's syncs for as long as the view shows the notices.
  followSyncs(): () => void {
    return this.#deps.store.subscribe((state) => {
      const failed = this.#failedAfterSync;
      const failure = this.state.getState().sourceFailure;
      if (!failed || !failure) return;
      const sync = syncStateOf(state, failed.owner);
      if (sync.lastSyncedAt === null || sync.lastSyncedAt === failed.syncedAt) return;
      if (failure.path !== failed.owner && (sync.unreadable?.length ?? 0) > 0) return;
      this.#failedAfterSync = null;
      this.#set({ sourceFailure: null });
    });
  }

  handlers(): EventHandlers {
    const missing = (p: Payload) => {
      if (!this.#accept(p)) return;
      const path = text(p.path);
      this.#set({ needsRelink: { path } });
      captureEvent("companion.relink_required", { path, last_error_code: "watcher.path_missing" });
      captureEvent("companion.watcher_path_missing", { path, last_error_code: "moved_project" });
    };
    const recovered = (p: Payload) => {
      if (!this.#accept(p)) return;
      const path = text(p.path);
      if (this.state.getState().needsRelink?.path === path) this.#set({ needsRelink: null });
      const failure = this.state.getState().sourceFailure;
      if (failure?.path === path && ABSENCE_FAILURES.has(failure.code)) this.#set({ sourceFailure: null });
    };
    return {
      "watcher:error": (p) => {
        if (!this.#accept(p)) return;
        const code = p.code;
        if (!isNoticeCode(code)) return;
        this.#fail(code, text(p.path));
        captureEvent("companion.error", { last_error_code: code });
        if (Object.hasOwn(ERROR_EVENTS, code)) captureEvent(ERROR_EVENTS[code], { last_error_code: code });
      },
      "watcher:signal": (p) => {
        if (!this.#accept(p)) return;
        const kind = text(p.kind);
        if (Object.hasOwn(SIGNAL_EVENTS, kind)) captureEvent(SIGNAL_EVENTS[kind], { path: text(p.path), signal_count: p.count });
      },
      "fdx:source-missing": missing,
      "scrivener:source-missing": missing,
      "fdx:source-recovered": recovered,
      "scrivener:source-recovered": recovered,
      "scrivener:binder-changed": (p) => {
        if (!this.#accept(p)) return;
        const path = text(p.bundle_path);
        const hash = text(p.content_hash);
        if (hash !== "" && this.#binder.get(path) === hash) return;
        if (hash !== "") this.#binder.set(path, hash);
        const changes = Array.isArray(p.changes) ? (p.changes as { change?: unknown }[]) : [];
        if (!changes.some((c) => c && c.change === "removed")) return;
        this.#fail("item_removed", path);
        captureEvent("companion.error", { last_error_code: "item_removed" });
        captureEvent("companion.source_unit_deleted", { last_error_code: "item_removed" });
      },
    };
  }
}
