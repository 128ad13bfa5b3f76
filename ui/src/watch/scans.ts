// Asks the native side whether manuscripts changed while nobody watched them. The bookkeeping is
// the page's: concurrent requests for one path collapse into the running scan, and a cooldown
// skips paths answered a moment ago.
import { invoke } from "../native/bridge";
import type { AppStore } from "../store/appStore";
import { appStore } from "../store/pageStore";

export const SCAN_LIMIT_MS = 60_000;
export const SCAN_TIMEOUT_TEXT = "scan timed out";

// What one page remembers of its scans: the paths under way and when each was last answered.
export interface ScanMemory {
  running: Set<string>;
  lastAnswered: Map<string, number>;
}

export function newScanMemory(): ScanMemory {
  return { running: new Set(), lastAnswered: new Map() };
}

const pageScans = newScanMemory();

export interface ScanOptions {
  live?: () => boolean;
  cooldownMs?: number;
  store?: AppStore;
  // The page's own unless another is passed in.
  memory?: ScanMemory;
}

function scanOne(path: string): Promise<unknown> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(SCAN_TIMEOUT_TEXT)), SCAN_LIMIT_MS);
  });
  // The native scan is not cancelled by the limit; its late answer is dropped.
  return Promise.race([invoke("scan_source_for_changes", { projectPath: path }), limit]).finally(() => clearTimeout(timer));
}

// Paths are scanned strictly one after the other.
export async function scanSourcesForChanges(paths: readonly string[], options: ScanOptions = {}): Promise<void> {
  const live = options.live ?? (() => true);
  const cooldownMs = options.cooldownMs ?? 0;
  const store = options.store ?? appStore;
  const { running, lastAnswered } = options.memory ?? pageScans;
  for (const path of paths) {
    if (!live()) return;
    if (running.has(path)) continue;
    const last = lastAnswered.get(path);
    if (cooldownMs > 0 && last !== undefined && Date.now() - last < cooldownMs) continue;
    running.add(path);
    try {
      const answer = await scanOne(path);
      lastAnswered.set(path, Date.now());
      if (answer === "changed" && live()) store.getState().setLastChangeDetectedAtFor(path, new Date().toISOString());
    } catch {
      // A failed or timed-out scan is left for the next occasion.
    } finally {
      running.delete(path);
    }
  }
}
