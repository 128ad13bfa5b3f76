// The interface's half of the account-transition protocol: its copy of the native epoch, the
// one-at-a-time chain of account operations, and the start of a transition, which hands the
// previous epoch's watches over to the new one and clears the account's runtime state.
import { createStore } from "zustand/vanilla";

import { invoke, withTimeout } from "../native/bridge";
import { effectiveSourceSettings, type AppState } from "./appStore";
import type { StoreFields } from "./fields";
import { appStore } from "./pageStore";

export const EPOCH_RESTORE_FAILED = "Native account transition could not be restored";
export const EPOCH_START_FAILED = "Native account transition could not be started";
export const WATCHER_NOT_STOPPED = "An existing file watcher could not be stopped";
export const WATCHER_NOT_RESTORED = "An existing file watcher could not be restored";

const startEpoch = () => createStore(() => ({ epoch: 0 }));
let epochState = startEpoch();
let chain: Promise<unknown> = Promise.resolve();

function adoptEpoch(next: number): void {
  if (next !== epochState.getState().epoch) epochState.setState({ epoch: next });
}

// Told whenever the interface's epoch moves: what was set up under the old one is made again.
export function onTransitionEpochChange(listener: () => void): () => void {
  return epochState.subscribe(() => listener());
}

const isEpoch = (v: unknown): v is number => Number.isSafeInteger(v) && (v as number) >= 0;

export function currentTransitionEpoch(): number {
  return epochState.getState().epoch;
}

export function watchLease(path: string): { path: string; ownerEpoch: number } {
  return { path, ownerEpoch: currentTransitionEpoch() };
}

export async function restoreTransitionEpoch(): Promise<number> {
  const answer = await withTimeout(invoke<unknown>("get_account_transition_epoch"));
  if (!isEpoch(answer)) throw new Error(EPOCH_RESTORE_FAILED);
  adoptEpoch(Math.max(currentTransitionEpoch(), answer));
  return currentTransitionEpoch();
}

export function runAccountOperation<T>(operation: () => Promise<T>): Promise<T> {
  const run = chain.then(operation, operation);
  // The next operation waits for this one's end, whether it succeeded or not.
  chain = run.then(
    () => undefined,
    () => undefined,
  );
  return run;
}

export function isCurrentAuthGeneration(generation: number): boolean {
  return appStore.getState().authGeneration === generation;
}

// A manuscript that the writer paused (itself or through pause-all) has no live watch to stop and
// must not gain one under the new epoch.
function pausedIn(state: StoreFields, path: string): boolean {
  if (effectiveSourceSettings(state, path).paused) return true;
  const id = state.manuscripts[path]?.sourceId;
  return id !== undefined && state.globallyPausedSourceIds.includes(id);
}

// How one watched path came out of the stop round.
type StopOutcome =
  // the watch is gone, or there never was one (hadWatch false)
  | { kind: "stopped"; hadWatch: boolean }
  // the watch could not be stopped and is now owned by the new epoch
  | { kind: "reassigned" }
  // handing the watch over failed: it may still belong to another epoch
  | { kind: "reassign_failed" }
  // no usable answer (another answer, a failure or the time limit)
  | { kind: "unstopped" };

function startWatch(path: string, ownerEpoch: number): Promise<unknown> {
  return withTimeout(invoke("start_watching", { path, ownerEpoch }));
}

async function reassign(path: string, previousOwnerEpoch: number, newOwnerEpoch: number): Promise<boolean> {
  const answer = await withTimeout(invoke<unknown>("reassign_watcher_owner", { path, previousOwnerEpoch, newOwnerEpoch }));
  return answer === true;
}

async function stopOne(path: string, paused: boolean, previousEpoch: number, currentEpoch: number): Promise<StopOutcome> {
  const call = invoke<unknown>("stop_watching", { path, ownerEpoch: previousEpoch });
  let answer: unknown;
  try {
    answer = await withTimeout(call);
  } catch {
    answer = undefined;
  }
  if (answer === true) return { kind: "stopped", hadWatch: true };
  if (answer === false) {
    // false means either no watch at all or a watch of another epoch. A paused manuscript has
    // none by the writer's own choice; for any other path the hand-over tells the two apart.
    if (paused) return { kind: "stopped", hadWatch: false };
    try {
      return (await reassign(path, previousEpoch, currentEpoch)) ? { kind: "reassigned" } : { kind: "stopped", hadWatch: false };
    } catch {
      return { kind: "reassign_failed" };
    }
  }
  // Never left owned by the old epoch: once the stop answers at all, even late, the watch is
  // started under the new one (unless the writer paused it).
  if (!paused) {
    void call.then(
      () => startWatch(path, currentEpoch).catch(() => {}),
      () => startWatch(path, currentEpoch).catch(() => {}),
    );
  }
  return { kind: "unstopped" };
}

// Each recovery call's success.
async function recover(path: string, outcome: StopOutcome, paused: boolean, previousEpoch: number, currentEpoch: number): Promise<boolean> {
  try {
    switch (outcome.kind) {
      case "reassigned":
        return true;
      case "reassign_failed":
        return false;
      case "stopped":
        if (paused || !outcome.hadWatch) return true;
        await startWatch(path, currentEpoch);
        return true;
      case "unstopped":
        if (await reassign(path, previousEpoch, currentEpoch)) return true;
        if (!paused) await startWatch(path, currentEpoch);
        return true;
    }
  } catch {
    return false;
  }
}

// Fields whose start value differs from the snapshot, with the snapshot's value.
function restoreSet(snapshot: AppState, cleared: AppState): Partial<StoreFields> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(snapshot)) {
    if (typeof value === "function" || key === "authGeneration") continue;
    if ((cleared as unknown as Record<string, unknown>)[key] !== value) out[key] = value;
  }
  return out as Partial<StoreFields>;
}

// Begins a native transition and moves the interface to the new epoch; answers the new auth
// generation. Callers run it inside runAccountOperation.
export async function startAccountTransition(): Promise<number> {
  const answer = await withTimeout(invoke<{ previousEpoch?: unknown; currentEpoch?: unknown } | null>("begin_account_transition"));
  const previousEpoch = answer?.previousEpoch;
  const currentEpoch = answer?.currentEpoch;
  if (!isEpoch(previousEpoch) || !isEpoch(currentEpoch)) throw new Error(EPOCH_START_FAILED);
  adoptEpoch(currentEpoch);

  const snapshot = appStore.getState();
  const paths = [...snapshot.watchedPaths];
  const generation = snapshot.bumpAuthGeneration();
  appStore.getState().clearAccountRuntime();
  const restore = restoreSet(snapshot, appStore.getState());

  const paused = new Map(paths.map((p) => [p, pausedIn(snapshot, p)]));
  const outcomes = await Promise.all(paths.map((p) => stopOne(p, paused.get(p) === true, previousEpoch, currentEpoch)));
  if (outcomes.every((o) => o.kind === "stopped")) return generation;

  const recovered = await Promise.all(paths.map((p, i) => recover(p, outcomes[i], paused.get(p) === true, previousEpoch, currentEpoch)));
  appStore.setState(restore);
  throw new Error(recovered.every(Boolean) ? WATCHER_NOT_STOPPED : WATCHER_NOT_RESTORED);
}

// For tests: a fresh page.
export function resetTransitionsForTest(): void {
  epochState = startEpoch();
  chain = Promise.resolve();
}
