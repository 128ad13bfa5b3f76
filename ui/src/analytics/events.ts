// Events derived from store changes, and the long-task observation.
import { platformOfPath } from "../model/ids";
import { cloudSyncWarningPaths, effectiveSourceSettings, focusedSourcePath } from "../store/appStore";
import type { StoreFields } from "../store/fields";
import { captureEvent } from "./capture";

export interface ProductEvent {
  event: string;
  properties: Record<string, unknown>;
}

type State = Pick<
  StoreFields,
  "connectionStatus" | "watchedPaths" | "indexedPaths" | "fileWatcherActive" | "lastChangeDetectedAt" | "focusedPath" | "manuscripts" | "syncStatus" | "validationStatus" | "validationResults"
>;

function manuscript(path: string): Record<string, unknown> {
  return { path, platform: platformOfPath(path) };
}

function cadence(state: State, path: string): string {
  return effectiveSourceSettings(state as StoreFields, path).frequency;
}

function severityCounts(results: unknown): { error: number; warning: number; info: number } {
  const r = (results ?? {}) as Record<string, unknown>;
  const count = (key: string) => (Array.isArray(r[key]) ? (r[key] as unknown[]).length : 0);
  return { error: count("errors"), warning: count("warnings"), info: count("info") };
}

function newEntries(previous: readonly string[], next: readonly string[]): string[] {
  const seen = new Set(previous);
  return next.filter((p) => !seen.has(p));
}

// The state-change rows of the event table, in the table's order.
export function stateChangeEvents(prev: State, next: State): ProductEvent[] {
  const out: ProductEvent[] = [];
  const push = (event: string, properties: Record<string, unknown> = {}) => out.push({ event, properties });

  if (next.connectionStatus === "connected" && prev.connectionStatus !== "connected") push("companion.signed_in");
  if (prev.connectionStatus === "connected" && (next.connectionStatus === "disconnected" || next.connectionStatus === "error")) {
    push("companion.transport_offline", { reason: next.connectionStatus });
  }
  for (const path of newEntries(prev.watchedPaths, next.watchedPaths)) push("companion.source_linked", manuscript(path));
  for (const path of newEntries(prev.indexedPaths, next.indexedPaths)) push("companion.initial_index_completed", manuscript(path));
  if (next.fileWatcherActive && !prev.fileWatcherActive) push("companion.watcher_started");
  if (next.lastChangeDetectedAt !== null && next.lastChangeDetectedAt !== prev.lastChangeDetectedAt) {
    const focused = focusedSourcePath(next as StoreFields);
    push("companion.change_detected", focused === null ? {} : { ...manuscript(focused), cadence: cadence(next, focused) });
  }
  if (next.syncStatus === "syncing" && prev.syncStatus !== "syncing") push("companion.sync_started");
  if (prev.syncStatus === "syncing" && next.syncStatus === "idle") push("companion.sync_completed");
  if (next.syncStatus === "error" && prev.syncStatus !== "error") push("companion.sync_failed");
  for (const [path, record] of Object.entries(next.manuscripts)) {
    const v = record.validation;
    if (v?.status !== "validating" || prev.manuscripts[path]?.validation?.status === "validating") continue;
    const props: Record<string, unknown> = { ...manuscript(path), cadence: cadence(next, path) };
    if (typeof v.initiatedAuto === "boolean") props.auto = v.initiatedAuto;
    push("companion.validation_started", props);
  }
  if (next.validationStatus === "complete" && prev.validationStatus !== "complete") {
    const counts = severityCounts(next.validationResults);
    push("companion.validation_completed", { findings_total: counts.error + counts.warning + counts.info, severity_counts: counts });
  }
  if (next.validationStatus === "error" && prev.validationStatus !== "error") push("companion.validation_failed");
  for (const path of newEntries(cloudSyncWarningPaths(prev as StoreFields), cloudSyncWarningPaths(next as StoreFields))) {
    push("companion.cloud_warning_shown", manuscript(path));
  }
  return out;
}

const LONG_TASK_MS = 200;
const LONG_TASK_REPORT_GAP_MS = 60_000;
const TAB_WORDS = new Set(["dashboard", "entities", "search", "timeline"]);

export function activeTabWord(doc: Document = document): string {
  // The shell's tabs mark the chosen one as selected for assistive technology; no other state.
  const tab = doc.querySelector('[role="tab"][aria-selected="true"]');
  const word = tab?.id ? tab.id.slice(tab.id.lastIndexOf("-") + 1) : "";
  return TAB_WORDS.has(word) ? word : "other";
}

type ObserverClass = {
  new (callback: (list: { getEntries(): { duration: number }[] }) => void): { observe(options: { type: string; buffered?: boolean }): void; disconnect(): void };
  supportedEntryTypes?: readonly string[];
};

// WebKitGTK offers no long-task entries, so there this observes nothing; the check is by feature,
// not by engine, so an engine that gains them starts reporting.
export function observeLongTasks(
  now: () => number = () => performance.now(),
  Observer: ObserverClass | undefined = (globalThis as { PerformanceObserver?: ObserverClass }).PerformanceObserver,
): () => void {
  const nothing = () => {};
  if (!Observer || !Observer.supportedEntryTypes?.includes("longtask")) return nothing;
  let lastReport = Number.NEGATIVE_INFINITY;
  let counter = 0;
  try {
    const observer = new Observer((list) => {
      for (const entry of list.getEntries()) {
        if (entry.duration < LONG_TASK_MS) continue;
        counter += 1;
        const at = now();
        if (at - lastReport < LONG_TASK_REPORT_GAP_MS) continue;
        lastReport = at;
        captureEvent("companion.long_task", { duration_ms: Math.round(entry.duration), tab: activeTabWord(), signal_count: counter });
        counter = 0;
      }
    });
    observer.observe({ type: "longtask", buffered: true });
    return () => observer.disconnect();
  } catch {
    return nothing;
  }
}
