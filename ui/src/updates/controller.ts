// The update controller of the "Updates & startup" section: it checks the channel's manifest,
// offers what the policy approves, and installs only when the native check finds that very version.
// One token per operation keeps checks and downloads apart, and a channel generation drops results
// that were asked for under another channel.
import { captureEvent } from "../analytics/capture";
import { PUBLIC_SITE_DOMAIN } from "../config/services";
import { invoke, recordDiagnosticEvent } from "../native/bridge";
import type { DownloadEvent, UpdateMetadata } from "../native/updater";
import { TimeLimitError, withinTimeLimit } from "../model/timeLimit";
import type { AppStore } from "../store/appStore";
import { decideUpdateOffer, manifestUrl } from "./policy";

export type UpdateStatus = "idle" | "checking" | "available" | "up-to-date" | "failed" | "downloading" | "restart-required";
export type UpdateErrorKind = "check_failed" | "check_unavailable" | "no_update" | "unapproved_version" | "install_failed" | "restart_required";

export interface OfferedUpdate {
  version: string;
  date: string;
  body: string;
  forced: boolean;
}

export interface UpdateSnapshot {
  status: UpdateStatus;
  updateAvailable: OfferedUpdate | null;
  downloadProgress: number;
  errorKind: UpdateErrorKind | null;
}

export class UpdateFlowError extends Error {
  readonly kind: UpdateErrorKind;
  readonly stage: string;
  constructor(kind: UpdateErrorKind, stage: string, message: string = `${kind} at ${stage}`) {
    super(message);
    this.name = "UpdateFlowError";
    this.kind = kind;
    this.stage = stage;
  }
}

export function updateErrorText(kind: UpdateErrorKind, online: boolean = typeof navigator === "undefined" || navigator.onLine): string {
  switch (kind) {
    case "check_failed":
      return online ? "Quenbrix couldn't reach the update server. Try again." : "Quenbrix couldn't check for updates. Check your connection and try again.";
    case "check_unavailable":
      return "Quenbrix couldn't check for updates right now. Try again.";
    case "no_update":
      return "There's no update to install right now.";
    case "unapproved_version":
      return "Quenbrix found a different update than the one it approved, so it stopped. Try again in a few minutes.";
    case "install_failed":
      return `Quenbrix couldn't install the update. Try again, or download the latest version from ${PUBLIC_SITE_DOMAIN}.`;
    case "restart_required":
      return "The update installed. Restart Quenbrix to finish switching to the new version.";
  }
}

interface UpdateObject {
  downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void>;
}

// What the controller reaches outside itself; tests replace the parts they drive.
export interface UpdatePorts {
  fetch(url: string, init: RequestInit): Promise<Pick<Response, "ok" | "status" | "json">>;
  loadUpdate(metadata: UpdateMetadata): Promise<UpdateObject>;
  restart(): Promise<unknown>;
  capture(event: string, properties: Record<string, unknown>): void;
  online(): boolean;
  onOnline(listener: () => void): () => void;
  setTimer(run: () => void, ms: number): unknown;
  clearTimer(timer: unknown): void;
}

function pagePorts(): UpdatePorts {
  return {
    fetch: (url, init) => globalThis.fetch(url, init),
    // The binding is loaded on the first install, not with the settings page.
    loadUpdate: async (metadata) => new (await import("../native/updater")).Update(metadata),
    restart: async () => (await import("../native/process")).relaunch(),
    capture: captureEvent,
    online: () => typeof navigator === "undefined" || navigator.onLine,
    onOnline: (listener) => {
      if (typeof window === "undefined") return () => {};
      window.addEventListener("online", listener);
      return () => window.removeEventListener("online", listener);
    },
    setTimer: (run, ms) => setTimeout(run, ms),
    clearTimer: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
  };
}

export const RETRY_DELAY_MS = 5000;
// How long the manifest's request may take, its answer read whole.
export const MANIFEST_LIMIT_MS = 30_000;
export const MAX_RETRIES = 3;

const INITIAL: UpdateSnapshot = { status: "idle", updateAvailable: null, downloadProgress: 0, errorKind: null };

function asVersionText(value: unknown): string {
  if (typeof value !== "string") throw new Error("no application version");
  return value;
}

export class UpdateController {
  readonly #store: AppStore;
  readonly #ports: UpdatePorts;
  #state: UpdateSnapshot = INITIAL;
  #listeners = new Set<() => void>();
  #approved: string | null = null;
  #running: { token: number; kind: "check" | "download" } | null = null;
  #nextToken = 1;
  #generation = 0;
  #lastCheckSucceeded: boolean | null = null;
  #channel: string;
  #auto: { retryTimer: unknown; stopOnline: () => void; cancelled: boolean } | null = null;
  #stopStore: (() => void) | null = null;

  constructor(store: AppStore, ports: Partial<UpdatePorts> = {}) {
    this.#store = store;
    this.#ports = { ...pagePorts(), ...ports };
    this.#channel = store.getState().releaseChannel;
  }

  // ---- what the section reads ---------------------------------------------------------------

  readonly subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  readonly getSnapshot = (): UpdateSnapshot => this.#state;

  get lastCheckSucceeded(): boolean | null {
    return this.#lastCheckSucceeded;
  }

  #set(patch: Partial<UpdateSnapshot>): void {
    this.#state = { ...this.#state, ...patch };
    for (const listener of this.#listeners) listener();
  }

  // ---- life with the section ----------------------------------------------------------------

  // Follows the store's channel and automatic-update setting until `stop`.
  start(): void {
    if (this.#stopStore) return;
    let auto = this.#store.getState().autoUpdateEnabled;
    this.#stopStore = this.#store.subscribe((s) => {
      const channelMoved = s.releaseChannel !== this.#channel;
      if (channelMoved) this.#channelChanged(s.releaseChannel);
      if (channelMoved || s.autoUpdateEnabled !== auto) {
        auto = s.autoUpdateEnabled;
        this.#restartAutomatic();
      }
    });
    this.#restartAutomatic();
  }

  stop(): void {
    this.#stopStore?.();
    this.#stopStore = null;
    this.#cancelAutomatic();
    // A result that arrives after the section closed changes nothing.
    this.#running = null;
    this.#approved = null;
  }

  #channelChanged(channel: string): void {
    this.#channel = channel;
    this.#generation += 1;
    this.#approved = null;
    if (this.#running?.kind === "download") return;
    this.#running = null;
    this.#set({ updateAvailable: null, errorKind: null, downloadProgress: 0, status: "idle" });
  }

  #cancelAutomatic(): void {
    if (!this.#auto) return;
    this.#auto.cancelled = true;
    if (this.#auto.retryTimer !== null) this.#ports.clearTimer(this.#auto.retryTimer);
    this.#auto.stopOnline();
    this.#auto = null;
  }

  #restartAutomatic(): void {
    this.#cancelAutomatic();
    if (!this.#store.getState().autoUpdateEnabled) return;
    const run = {
      retryTimer: null as unknown,
      cancelled: false,
      stopOnline: this.#ports.onOnline(() => {
        if (!run.cancelled && this.#lastCheckSucceeded === false) void this.checkForUpdate();
      }),
    };
    this.#auto = run;
    let retries = 0;
    const attempt = async () => {
      run.retryTimer = null;
      await this.checkForUpdate();
      if (run.cancelled || this.#lastCheckSucceeded !== false || retries >= MAX_RETRIES) return;
      retries += 1;
      run.retryTimer = this.#ports.setTimer(() => void attempt(), RETRY_DELAY_MS);
    };
    void attempt();
  }

  // ---- checking -----------------------------------------------------------------------------

  #current(token: number): boolean {
    return this.#running?.token === token;
  }

  async checkForUpdate(): Promise<void> {
    if (this.#running) return;
    const token = this.#nextToken++;
    const generation = this.#generation;
    this.#running = { token, kind: "check" };
    this.#set({ status: "checking", errorKind: null });
    const channel = this.#store.getState().releaseChannel;
    const abandoned = () => !this.#current(token) || this.#generation !== generation;
    try {
      const identity = await invoke<Record<string, unknown> | null>("updater_identity").catch(() => {
        throw new UpdateFlowError("check_unavailable", "identity");
      });
      const version = await invoke("plugin:app|version")
        .then(asVersionText)
        .catch(() => {
          throw new UpdateFlowError("check_unavailable", "version");
        });
      // An update server that stops answering, before its answer or in the middle of it, is one
      // that cannot be reached; its request is aborted so its connection is given back.
      const manifest: unknown = await withinTimeLimit(MANIFEST_LIMIT_MS, async (signal) => {
        const response = await this.#ports.fetch(manifestUrl(channel), { cache: "no-store", signal }).catch(() => {
          throw new UpdateFlowError("check_failed", "fetch");
        });
        if (!response.ok) throw new UpdateFlowError("check_unavailable", `status_${response.status}`, `Update manifest unavailable (${response.status})`);
        return response.json().catch(() => {
          throw new UpdateFlowError("check_unavailable", "parse");
        });
      }).catch((error: unknown) => {
        throw error instanceof TimeLimitError ? new UpdateFlowError("check_failed", "fetch", error.message) : error;
      });
      const decision = await decideUpdateOffer(manifest, {
        clientVersion: version,
        clientChannel: channel,
        clientTarget: String(identity?.target ?? ""),
        installId: String(identity?.install_id ?? ""),
      }).catch(() => {
        throw new UpdateFlowError("check_unavailable", "policy");
      });
      if (abandoned()) return;
      if (decision.offer) {
        const m = manifest as Record<string, unknown>;
        this.#approved = String(m.version);
        this.#set({
          status: "available",
          updateAvailable: {
            version: this.#approved,
            date: typeof m.pub_date === "string" ? m.pub_date : "",
            body: typeof m.notes === "string" ? m.notes : "",
            forced: decision.forced,
          },
        });
      } else {
        this.#approved = null;
        this.#set({ status: "up-to-date", updateAvailable: null });
      }
      this.#lastCheckSucceeded = true;
      this.#ports.capture("companion.update_check_completed", { update_available: decision.offer, decision_reason: decision.reason, channel });
    } catch (error) {
      if (abandoned()) return;
      const flow = error instanceof UpdateFlowError ? error : null;
      this.#lastCheckSucceeded = false;
      this.#set({ status: "failed", errorKind: flow?.kind ?? "check_unavailable" });
      this.#ports.capture("companion.update_failed", { error_code: flow?.kind ?? "check_unavailable", stage: flow?.stage ?? "unknown" });
      recordDiagnosticEvent("update", "update_check_failed");
    } finally {
      if (this.#current(token)) this.#running = null;
    }
  }

  // ---- installing ---------------------------------------------------------------------------

  async downloadAndInstall(): Promise<void> {
    if (this.#running) return;
    const approved = this.#approved;
    if (approved === null) {
      this.#set({ status: "failed", errorKind: "no_update" });
      return;
    }
    const token = this.#nextToken++;
    const generation = this.#generation;
    this.#running = { token, kind: "download" };
    this.#set({ status: "downloading", downloadProgress: 0, errorKind: null });
    const current = () => this.#current(token);
    // A channel changed under a running download leaves the old offer up until the download ends.
    const fail = (kind: UpdateErrorKind) => {
      if (!current()) return;
      const patch: Partial<UpdateSnapshot> = { status: "failed", errorKind: kind };
      if (this.#generation !== generation) Object.assign(patch, { updateAvailable: null, downloadProgress: 0 });
      this.#set(patch);
    };
    const channel = this.#store.getState().releaseChannel;
    try {
      let update: UpdateObject;
      let fromVersion: string;
      try {
        fromVersion = asVersionText(await invoke("plugin:app|version"));
        const metadata = await invoke<UpdateMetadata | null>("check_update_for_channel", { channel });
        if (metadata === null) {
          fail("no_update");
          return;
        }
        if (metadata.version !== approved) {
          fail("unapproved_version");
          if (current()) this.#ports.capture("companion.update_failed", { error_code: "unapproved_version" });
          return;
        }
        update = await this.#ports.loadUpdate(metadata);
        // Installing ends or restarts the program: that end is not an abnormal exit.
        await invoke("mark_session_clean").catch(() => {});
        let total: number | null = null;
        let received = 0;
        await update.downloadAndInstall((event) => {
          if (!current()) return;
          if (event.event === "Started") {
            total = typeof event.data?.contentLength === "number" && event.data.contentLength > 0 ? event.data.contentLength : null;
          } else if (event.event === "Progress") {
            received += event.data.chunkLength;
            if (total !== null) this.#set({ downloadProgress: Math.min(100, Math.round((received / total) * 100)) });
          } else if (event.event === "Finished") {
            this.#set({ downloadProgress: 100 });
          }
        });
      } catch {
        // The session marker goes back: an abnormal end from here on is still seen at the next start.
        await invoke("reopen_session_marker").catch(() => {});
        fail("install_failed");
        if (current()) {
          this.#ports.capture("companion.update_failed", { error_code: "install_failed" });
          recordDiagnosticEvent("update", "update_install_failed");
        }
        return;
      }
      if (!current()) return;
      this.#ports.capture("companion.update_installed", { from_version: fromVersion, to_version: approved });
      try {
        await this.#ports.restart();
        if (current()) this.#set({ status: "restart-required" });
      } catch {
        if (current()) this.#set({ status: "restart-required", errorKind: "restart_required" });
      }
    } finally {
      if (current()) this.#running = null;
    }
  }
}
