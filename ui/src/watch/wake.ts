// Rescans after the computer slept (the page's timer finds a long gap between its ticks) and after
// a lost connection came back.
import { effectiveSourceSettings, sessionFailureOf, type AppStore } from "../store/appStore";
import type { StoreFields } from "../store/fields";
import { scanSourcesForChanges, type ScanMemory } from "./scans";

export const WAKE_TICK_MS = 15_000;
export const WAKE_GAP_MS = 180_000;
export const RESCAN_COOLDOWN_MS = 30_000;

export function rescanCandidates(state: StoreFields): string[] {
  return state.watchedPaths.filter((p) => !effectiveSourceSettings(state, p).paused && sessionFailureOf(state, p) === null);
}

// The scans go to the page's bookkeeping unless `memory` is passed in.
export function startWakeRescan(store: AppStore, memory?: ScanMemory): () => void {
  const generation = store.getState().authGeneration;
  let active = true;
  const live = () => active && store.getState().authGeneration === generation;
  const rescan = () => {
    if (live()) void scanSourcesForChanges(rescanCandidates(store.getState()), { live, cooldownMs: RESCAN_COOLDOWN_MS, store, memory });
  };

  let lastTick = Date.now();
  const timer = setInterval(() => {
    const now = Date.now();
    const gap = now - lastTick;
    lastTick = now;
    if (gap >= WAKE_GAP_MS) rescan();
  }, WAKE_TICK_MS);

  // Paths seen connected, and whether each is lost now.
  const known = new Map<string, boolean>();
  const follow = (manuscripts: StoreFields["manuscripts"]) => {
    let regained = false;
    for (const path of [...known.keys()]) if (manuscripts[path]?.connection === undefined) known.delete(path);
    for (const [path, { connection: status }] of Object.entries(manuscripts)) {
      if (status === undefined) continue;
      const lost = known.get(path);
      if (status === "connected") {
        if (lost === true) regained = true;
        known.set(path, false);
      } else if (status === "disconnected" && lost === false) {
        known.set(path, true);
      }
    }
    if (regained) rescan();
  };
  follow(store.getState().manuscripts);
  const off = store.subscribe((state, prev) => {
    if (state.manuscripts !== prev.manuscripts) follow(state.manuscripts);
  });
  return () => {
    active = false;
    clearInterval(timer);
    off();
  };
}
