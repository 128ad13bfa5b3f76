// The source sessions of the whole page: one controller per watched manuscript with a project,
// made again whenever anything the session was made under changes; the integration context the
// views read; and the mirror of the focused manuscript into the store's top-level fields.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useStore } from "zustand";
import { createStore } from "zustand/vanilla";
import { useShallow } from "zustand/react/shallow";

import { platformOfPath } from "../model/ids";
import { connectionOf, effectiveProjectId, effectiveSourceSettings, focusedSourcePath, lastChangeOf, syncStateOf, validationStateOf, type AppStore } from "../store/appStore";
import type { StoreFields } from "../store/fields";
import { accountSource } from "./accountSource";
import { forgetCanonVersions, SourceSessionController, type ControllerOptions, type SourceSession } from "./sourceSession";
import { SourceAdapter, type SourceScope, type SourceUnitEntry } from "./sourceAdapter";
import { useAppStoreApi } from "../store/context";
import { forgetUnitReads, scopeKey, subscribeUnitReads, takeUnitRead, waitingUnitReads } from "./unitReads";

export interface IntegrationContext extends SourceSession {
  contextFor(path: string): SourceSession | null;
}

function setUpKey(state: StoreFields, path: string, epoch: number): string | null {
  const projectId = effectiveProjectId(state, path);
  if (!state.token || !projectId) return null;
  const s = effectiveSourceSettings(state, path);
  return JSON.stringify([state.token, state.accountId, state.authGeneration, epoch, projectId, platformOfPath(path), path, s.includeResearch, s.includeNonCompile, s.excludedUnitIds]);
}

const NO_UNITS: string[] = [];

// The stored list itself, or one empty list for every manuscript without one, so a view that
// compares scopes field by field sees an unchanged scope as unchanged.
export function scopeOf(state: StoreFields, path: string): SourceScope {
  const s = effectiveSourceSettings(state, path);
  return { includeResearch: s.includeResearch, includeNonCompile: s.includeNonCompile, excludedUnitIds: s.excludedUnitIds.length === 0 ? NO_UNITS : s.excludedUnitIds };
}

export class SourceSessions {
  readonly #store: AppStore;
  readonly #controllers = new Map<string, { key: string; controller: SourceSessionController }>();
  // The ready session of each manuscript, held as every side store of the interface holds its state.
  readonly state = createStore<{ records: ReadonlyMap<string, SourceSession> }>(() => ({ records: new Map() }));
  readonly #clientConfig: ControllerOptions["clientConfig"];
  #stop: (() => void)[] = [];
  #reconcileQueued = false;
  #running = false;

  constructor(store: AppStore, clientConfig?: ControllerOptions["clientConfig"]) {
    this.#store = store;
    this.#clientConfig = clientConfig;
  }

  start(): void {
    this.#running = true;
    let hadToken = this.#store.getState().token !== null;
    this.#stop.push(
      this.#store.subscribe((state) => {
        if (hadToken && state.token === null) {
          forgetCanonVersions();
          forgetUnitReads();
        }
        hadToken = state.token !== null;
        this.#reconcileSoon();
        this.#mirror(state);
      }),
    );
    const off = accountSource().subscribe?.(() => this.#reconcileSoon());
    if (off) this.#stop.push(off);
    this.reconcile();
    this.#mirror(this.#store.getState());
  }

  stop(): void {
    this.#running = false;
    for (const off of this.#stop.splice(0)) off();
    for (const { controller } of this.#controllers.values()) controller.tearDown();
    this.#controllers.clear();
    forgetUnitReads();
  }

  // An account change is a burst of store changes (token, account, generation, profile): the
  // sessions follow where the burst ends, once, rather than being made and closed at each step.
  #reconcileSoon(): void {
    if (this.#reconcileQueued) return;
    this.#reconcileQueued = true;
    queueMicrotask(() => {
      this.#reconcileQueued = false;
      if (this.#running) this.reconcile();
    });
  }

  // Sets up, replaces or ends one controller per watched path.
  reconcile(): void {
    const state = this.#store.getState();
    const epoch = accountSource().transitionEpoch();
    const wanted = new Map<string, string>();
    for (const path of state.watchedPaths) {
      const key = setUpKey(state, path, epoch);
      if (key !== null) wanted.set(path, key);
    }
    for (const [path, entry] of [...this.#controllers]) {
      if (wanted.get(path) === entry.key) continue;
      entry.controller.tearDown();
      this.#controllers.delete(path);
    }
    for (const [path, key] of wanted) {
      if (this.#controllers.has(path)) continue;
      const controller = new SourceSessionController({ store: this.#store, path, register: (p, r) => this.#register(p, r), clientConfig: this.#clientConfig });
      this.#controllers.set(path, { key, controller });
      void controller.setUp();
    }
  }

  controllerFor(path: string): SourceSessionController | undefined {
    return this.#controllers.get(path)?.controller;
  }

  #register(path: string, record: SourceSession | null): void {
    const records = new Map(this.state.getState().records);
    if (record) records.set(path, record);
    else records.delete(path);
    this.state.setState({ records });
  }

  subscribe(listener: () => void): () => void {
    return this.state.subscribe(() => listener());
  }

  contextFor(path: string): SourceSession | null {
    const r = this.state.getState().records.get(path);
    return r && r.isReady ? r : null;
  }

  integrationContext(): IntegrationContext | null {
    const path = focusedSourcePath(this.#store.getState());
    const focused = path ? this.contextFor(path) : null;
    if (!focused) return null;
    return { ...focused, contextFor: (p) => this.contextFor(p) };
  }

  #mirror(state: StoreFields): void {
    const path = focusedSourcePath(state);
    const sync = path ? syncStateOf(state, path) : null;
    const validation = path ? validationStateOf(state, path) : null;
    const next = {
      connectionStatus: path ? connectionOf(state, path) : "disconnected",
      syncStatus: sync?.status ?? "idle",
      lastSyncedAt: sync?.lastSyncedAt ?? null,
      validationResults: validation?.results ?? null,
      validationStatus: validation?.status ?? "idle",
      lastChangeDetectedAt: path ? lastChangeOf(state, path) : null,
    };
    const changed = (Object.keys(next) as (keyof typeof next)[]).some((k) => state[k] !== next[k]);
    if (changed) this.#store.setState(next);
  }
}

const Context = createContext<SourceSessions | null>(null);

// The sessions the page runs, for the end-to-end checks and the developer console.
let running: SourceSessions | null = null;
export function runningSourceSessions(): SourceSessions | null {
  return running;
}

// Only the main window runs sessions; the mini window only draws the status it is sent.
export function SourceSessionsProvider({ enabled = true, children }: { enabled?: boolean; children?: ReactNode }) {
  const store = useAppStoreApi();
  const sessions = useMemo(() => new SourceSessions(store), [store]);
  useEffect(() => {
    if (!enabled) return;
    sessions.start();
    running = sessions;
    return () => {
      sessions.stop();
      if (running === sessions) running = null;
    };
  }, [sessions, enabled]);
  return <Context.Provider value={sessions}>{children}</Context.Provider>;
}

// The page's sessions, for the areas that read them outside React's render (null outside the provider).
export function useSourceSessions(): SourceSessions | null {
  return useContext(Context);
}

const NO_SESSIONS = createStore(() => ({ records: new Map<string, SourceSession>() as ReadonlyMap<string, SourceSession> }));

export function useIntegrationContext(): IntegrationContext | null {
  const sessions = useContext(Context);
  // Drawn again whenever a session record changes; the context is read from the sessions.
  useStore(sessions?.state ?? NO_SESSIONS);
  return sessions?.integrationContext() ?? null;
}

// The units of the focused manuscript for the views, read again when the path, its scope, its
// observed save revision or its last sync time changes. A read a sync made of the manuscript is
// taken in place of one of the view's own, and a sync's end reads nothing again when the units
// shown are that sync's read of the latest save. An answer for older inputs is dropped.
// `readRevision` is the save revision the last successful read was of (null after a failed one).
// With `textsFor`, only the units of those titles carry their texts to the view (the others keep
// their ids, titles and places). The read with every text is held beside the view, never in its
// state, and only while a check runs or is about to, whose findings may name other units; once
// none does it is let go, and a title asked for later whose text went is read again. What a view
// renders outlives that render (the engine of the views keeps each component's previous state),
// so a read with every text that reached a render would stay until the next one.
export function useFocusedSourceUnits(store: AppStore, textsFor?: ReadonlySet<string>): { units: SourceUnitEntry[]; loaded: boolean; readRevision: number | null } {
  const path = useStore(store, focusedSourcePath);
  const scope = useStore(
    store,
    useShallow((s) => (path ? scopeOf(s, path) : null)),
  );
  const revision = useStore(store, (s) => (path ? syncStateOf(s, path).observedSaveRevision : 0));
  const lastSynced = useStore(store, (s) => (path ? syncStateOf(s, path).lastSyncedAt : null));
  const checkComing = useStore(store, (s) => (path ? automaticCheckComing(s, path) : false));
  const [answer, setAnswer] = useState<ShownUnits | null>(null);
  const shown = useRef<ShownUnits | null>(null);
  // The read with every text, while a check may still need the texts of other units.
  const whole = useRef<ShownUnits | null>(null);
  const readFor = useRef<string | null>(null);
  const textsRef = useRef(textsFor);
  textsRef.current = textsFor;
  const comingRef = useRef(checkComing);
  comingRef.current = checkComing;
  const show = useCallback((next: ShownUnits) => {
    const titles = textsRef.current;
    whole.current = titles && comingRef.current ? next : null;
    const visible = titles ? { ...next, units: next.units.map((u) => (titles.has(u.title) ? u : withoutText(u))), kept: titles } : next;
    shown.current = visible;
    setAnswer(visible);
  }, []);
  const key = scope ? scopeKey(scope) : null;
  useEffect(() => {
    if (!path || key === null) return;
    const takeOffered = () => {
      if (!waitingUnitReads().has(path)) return false;
      const read = takeUnitRead(path, key, syncStateOf(store.getState(), path).observedSaveRevision);
      if (!read) return false;
      show({ path, key, units: read.units, readRevision: read.revision, bySync: true, kept: null });
      return true;
    };
    takeOffered();
    return subscribeUnitReads(takeOffered);
  }, [store, path, key, show]);
  // A title whose text the held read has is filled from it (below), not read again.
  const unreadable = (now: ShownUnits) => lacksTexts(now, textsFor) && !holdsWhole(whole.current, now);
  const missing = answer !== null && answer.path === path && unreadable(answer);
  useEffect(() => {
    if (!path || !scope || key === null) return;
    const now = shown.current;
    const same = now !== null && now.path === path && now.key === key;
    const current = same && now.readRevision !== null && now.readRevision >= revision && !unreadable(now);
    // What a read is made again for: the manuscript, its scope, a save or a sync's end.
    const inputs = JSON.stringify([path, key, revision, lastSynced]);
    if (current && (now.bySync || readFor.current === inputs)) return;
    // A save the automatic check is about to sync is read by that sync, whose read is then taken:
    // the view reads it only once the check ended without one.
    if (!current && same && checkComing) return;
    readFor.current = inputs;
    let live = true;
    SourceAdapter.forPath(path, scope)
      .getSourceUnits()
      .then(
        (units) => {
          if (!live) return;
          // A sync's read of this save or a later one, taken meanwhile, is as new as this one.
          const taken = shown.current;
          if (taken && taken.path === path && taken.key === key && taken.bySync && !unreadable(taken) && taken.readRevision !== null && taken.readRevision >= revision) return;
          show({ path, key, units, readRevision: revision, bySync: false, kept: null });
        },
        () => live && show({ path, key, units: [], readRevision: null, bySync: false, kept: null }),
      );
    return () => {
      live = false;
    };
    // The scope is compared field by field (useShallow), its key with it; the titles matter only
    // when one of them lacks its text.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [path, scope, revision, lastSynced, checkComing, missing, show]);
  // The titles asked for changed while the whole read is held: their texts come from it. Once no
  // check needs it, it is let go.
  useEffect(() => {
    const now = shown.current;
    const held = whole.current;
    if (!held || !now || !holdsWhole(held, now)) {
      whole.current = null;
      return;
    }
    if (lacksTexts(now, textsFor)) show(held);
    else if (!checkComing) whole.current = null;
  }, [answer, textsFor, checkComing, show]);
  return answer && answer.path === path ? { units: answer.units, loaded: true, readRevision: answer.readRevision } : { units: [], loaded: false, readRevision: null };
}

// A unit as the lists need it: its id, title, scene number and place, without its text.
function withoutText(u: SourceUnitEntry): SourceUnitEntry {
  const slim: SourceUnitEntry = { id: u.id, title: u.title, content: "" };
  if (u.binderPath !== undefined) slim.binderPath = u.binderPath;
  if (u.sceneNumber !== undefined) slim.sceneNumber = u.sceneNumber;
  return slim;
}

// Whether `held` is the whole read the units shown were made from.
function holdsWhole(held: ShownUnits | null, shown: ShownUnits): boolean {
  return held !== null && held.path === shown.path && held.key === shown.key && held.readRevision === shown.readRevision && held.units.length === shown.units.length;
}

// Whether a title asked for belongs to a unit whose text was let go.
function lacksTexts(shown: ShownUnits, textsFor: ReadonlySet<string> | undefined): boolean {
  const kept = shown.kept;
  if (kept === null || !textsFor) return false;
  for (const title of textsFor) if (!kept.has(title) && shown.units.some((u) => u.title === title)) return true;
  return false;
}

// Whether the shown manuscript's automatic check is under way or due within moments of a save:
// checked on each save, connected, and a save seen that no check has taken yet.
function automaticCheckComing(state: StoreFields, path: string): boolean {
  const v = validationStateOf(state, path);
  if (v.queued || v.status === "validating") return true;
  const settings = effectiveSourceSettings(state, path);
  return settings.frequency === "on_save" && !settings.paused && lastChangeOf(state, path) !== null && connectionOf(state, path) === "connected";
}

interface ShownUnits {
  path: string;
  key: string;
  units: SourceUnitEntry[];
  readRevision: number | null;
  // Taken from a sync's own read rather than read by the view.
  bySync: boolean;
  // The titles whose units kept their texts; null: every unit did.
  kept: ReadonlySet<string> | null;
}
