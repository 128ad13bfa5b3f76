// How the main window reports its start: first run, this start, the previous run's ending and,
// when the page unloads, the end of the session.
import { invoke } from "../native/bridge";
import { captureEvent } from "../analytics/capture";
import { stateChangeEvents } from "../analytics/events";
import type { AppStore } from "../store/appStore";
import { noteStoreDamage } from "../shell/storeDamage";

export const INSTALLED_KEY = "quenbrix:companion:installed";

export function takeFirstRun(storage: Pick<Storage, "getItem" | "setItem"> | null): boolean {
  try {
    if (!storage || storage.getItem(INSTALLED_KEY) !== null) return false;
    storage.setItem(INSTALLED_KEY, "1");
    return true;
  } catch {
    return false;
  }
}

interface Outcome {
  kind: unknown;
  location: unknown;
  app_version: unknown;
  // Only when start-up found the store damaged; the other keys are null after a clean exit then.
  store_damage?: unknown;
}

export interface StartupReportOptions {
  storage?: Pick<Storage, "getItem" | "setItem"> | null;
  win?: Pick<Window, "addEventListener">;
  store?: AppStore;
}

function pageStorage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

export async function runStartupReport(options: StartupReportOptions = {}): Promise<void> {
  const firstRun = takeFirstRun(options.storage === undefined ? pageStorage() : options.storage);
  if (firstRun) captureEvent("companion.app_installed");
  captureEvent("companion.app_started", { first_run: firstRun });

  let installId: string | undefined;
  const win = options.win ?? window;
  win.addEventListener("pagehide", () => captureEvent("companion.session_ended", installId === undefined ? {} : { install_id: installId }));

  if (options.store) {
    let previous = options.store.getState();
    options.store.subscribe((next) => {
      const before = previous;
      previous = next;
      for (const { event, properties } of stateChangeEvents(before, next)) captureEvent(event, properties);
    });
  }

  const identity = invoke<{ install_id?: unknown } | null>("updater_identity").then(
    (answer) => {
      if (answer && typeof answer.install_id === "string") installId = answer.install_id;
    },
    () => {},
  );
  let outcome: Outcome | null;
  try {
    [outcome] = await Promise.all([invoke<Outcome | null>("take_previous_run_outcome"), identity]);
  } catch {
    return;
  }
  if (!outcome) return;
  noteStoreDamage(outcome.store_damage);
  if (outcome.kind === null) return;
  const properties: Record<string, unknown> = {
    crash_kind: outcome.kind,
    crash_location: outcome.location,
    crashed_app_version: outcome.app_version,
  };
  if (installId !== undefined) properties.install_id = installId;
  captureEvent("companion.app_crashed", properties);
}
