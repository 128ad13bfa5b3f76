// Publishes the status to the native side after every store change: the tray on every run, the
// mini window only when its text changed. Also the tray menu's pause-all toggle.
import { invoke as nativeInvoke } from "../native/bridge";
import { currentTransitionEpoch } from "../store/transitions";
import { miniSummary, type MiniStatus } from "../store/summary";
import { effectiveSourceSettings, focusedSourcePath, sourceIdOf, sourceIdsOf, type AppStore } from "../store/appStore";
import type { SourceSettings } from "../store/records";
import { desktopTrayStatus } from "./overall";

export type Invoke = (command: string, args?: Record<string, unknown>) => Promise<unknown>;

export interface PublisherPorts {
  invoke: Invoke;
  // Whether the focused manuscript has a ready service session.
  sessionReady: () => boolean;
}

export function desktopMiniStatus(state: Parameters<typeof desktopTrayStatus>[0]): MiniStatus {
  const { openCount, kinds } = miniSummary(state);
  // Keys in this order: the text is what is compared with the last one sent.
  return { state: desktopTrayStatus(state), openCount, kinds };
}

export class DesktopStatusPublisher {
  readonly #store: AppStore;
  readonly #ports: PublisherPorts;
  #lastMiniText = "";

  constructor(store: AppStore, ports: Partial<PublisherPorts> = {}) {
    this.#store = store;
    this.#ports = { invoke: ports.invoke ?? nativeInvoke, sessionReady: ports.sessionReady ?? (() => false) };
  }

  // One run: the tray status always, the mini status when its text differs from the last sent.
  publish(): void {
    const state = this.#store.getState();
    const mini = desktopMiniStatus(state);
    const send = (command: string, args: Record<string, unknown>) => {
      try {
        void this.#ports.invoke(command, args).catch(() => {});
      } catch {
        // a failing bridge is ignored like a failing call
      }
    };
    send("update_tray_status", {
      status: mini.state,
      watcherActive: state.fileWatcherActive,
      sessionReady: this.#ports.sessionReady(),
      sourceFocused: focusedSourcePath(state) !== null,
    });
    const text = JSON.stringify(mini);
    if (text !== this.#lastMiniText) {
      this.#lastMiniText = text;
      send("publish_mini_status", { status: mini });
    }
  }

  start(): () => void {
    this.publish();
    return this.#store.subscribe(() => this.publish());
  }
}

export interface ToggleWatchingPorts {
  invoke: Invoke;
  transitionEpoch: () => number;
}

// Pause or resume every manuscript from the tray. Runs go one at a time, each reading whether the
// watcher is active when it begins: two clicks in quick succession pause and then resume, rather
// than pausing twice with their watch calls and undo steps interleaved.
export function pauseAllToggle(store: AppStore, ports: Partial<ToggleWatchingPorts> = {}): () => Promise<void> {
  const p: ToggleWatchingPorts = { invoke: ports.invoke ?? nativeInvoke, transitionEpoch: ports.transitionEpoch ?? currentTransitionEpoch };
  let chain: Promise<void> = Promise.resolve();
  return () => {
    const run = chain.then(() => toggleOnce(store, p));
    chain = run.catch(() => {});
    return run;
  };
}

async function toggleOnce(store: AppStore, ports: ToggleWatchingPorts): Promise<void> {
  const start = store.getState();
  const pausing = start.fileWatcherActive;
  const targets = start.watchedPaths.filter((path) => {
    if (pausing) return !effectiveSourceSettings(start, path).paused;
    const id = sourceIdOf(start, path);
    return id !== undefined && start.globallyPausedSourceIds.includes(id);
  });
  for (const path of targets) await toggleOne(store, ports, path, pausing);
  const end = store.getState();
  end.setFileWatcherActive(end.watchedPaths.some((path) => !effectiveSourceSettings(end, path).paused));
}

// The dashboard's "Resume watching": what the tray's switch paused comes back as the switch would
// bring it back; when the switch paused nothing (every manuscript was paused one by one), the
// given manuscripts, or every paused one, are resumed, since the writer asked for watching.
export async function resumeWatching(store: AppStore, paths: readonly string[] | null = null, ports: Partial<ToggleWatchingPorts> = {}): Promise<void> {
  const p: ToggleWatchingPorts = { invoke: ports.invoke ?? nativeInvoke, transitionEpoch: ports.transitionEpoch ?? currentTransitionEpoch };
  const start = store.getState();
  const paused = (paths ?? start.watchedPaths).filter((path) => start.watchedPaths.includes(path) && effectiveSourceSettings(start, path).paused);
  const byTray = paused.filter((path) => {
    const id = sourceIdOf(start, path);
    return id !== undefined && start.globallyPausedSourceIds.includes(id);
  });
  for (const path of byTray.length > 0 ? byTray : paused) await toggleOne(store, p, path, false);
}

async function toggleOne(store: AppStore, ports: ToggleWatchingPorts, path: string, pausing: boolean): Promise<void> {
  const before = store.getState();
  const prev = effectiveSourceSettings(before, path);
  const id: string | undefined = sourceIdOf(before, path);
  const wasPaused = id !== undefined && before.globallyPausedSourceIds.includes(id);
  const next: SourceSettings = { ...prev, paused: pausing };
  const send = (settings: SourceSettings, globallyPaused: boolean) => {
    const { projectId, ...rest } = settings;
    return ports.invoke("update_source_settings", { path, projectId, settings: rest, globallyPaused, transitionEpoch: ports.transitionEpoch() });
  };
  const lease = () => ({ path, ownerEpoch: ports.transitionEpoch() });
  let settingsSent = false;
  try {
    store.getState().updateSourceSettings(path, { paused: pausing });
    const answered = await send(next, pausing);
    settingsSent = true;
    await ports.invoke(pausing ? "stop_watching" : "start_watching", lease());
    const known = id ?? (typeof answered === "string" && answered !== "" ? answered : undefined);
    if (known !== undefined) {
      const s = store.getState();
      if (sourceIdOf(s, path) === undefined) s.setSourceIdsByPath({ ...sourceIdsOf(s), [path]: known });
      const paused = store.getState().globallyPausedSourceIds;
      store.getState().setGloballyPausedSourceIds(pausing ? (paused.includes(known) ? paused : [...paused, known]) : paused.filter((x) => x !== known));
    }
  } catch {
    store.getState().updateSourceSettings(path, prev);
    if (settingsSent) {
      // Each undo step is tried on its own; their failures are ignored.
      await quietly(() => send(prev, wasPaused));
      await quietly(() => ports.invoke(pausing ? "start_watching" : "stop_watching", lease()));
    }
  }
}

async function quietly(step: () => Promise<unknown>): Promise<void> {
  try {
    await step();
  } catch {
    // ignored by design
  }
}
