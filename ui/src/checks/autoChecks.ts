// Automatic checks: the focused source's scheduler, which marks the source queued while its timer
// runs, and the background scheduler, which works through the other watched sources one after
// another with its own failure counts and a pause after a quota refusal.
import { RateLimitError } from "../client/errors";
import { isIdentityChoiceRequired, SyncInFlightError, syncsInFlight } from "../model/syncGuard";
import { connectionOf, effectiveSourceSettings, focusedSourcePath, lastChangeOf, validationStateOf, type AppStore } from "../store/appStore";
import type { StoreFields } from "../store/fields";
import type { ValidationFrequency } from "../store/records";
import type { IntegrationContext } from "./ports";
import { requestCheck as runCheck, type CheckRequestArgs } from "./runner";

export const VALIDATION_DELAYS: Record<ValidationFrequency, number | null> = { manual: null, on_save: 2000, idle: 30000 };
export const QUOTA_PAUSE_MS = 600_000;
export const MAX_BACKGROUND_FAILURES = 3;

// The delay before an automatic check of this source, or null when it is never checked by itself.
export function validationDelayOf(state: StoreFields, path: string): number | null {
  const s = effectiveSourceSettings(state, path);
  return s.paused ? null : VALIDATION_DELAYS[s.frequency];
}

export interface FocusedInputs {
  path: string | null;
  delay: number | null;
  lastChange: string | null;
  isValidating: boolean;
  isConnected: boolean;
}

export function focusedArmed(i: FocusedInputs): boolean {
  return i.path !== null && i.delay !== null && i.lastChange !== null && !i.isValidating && i.isConnected;
}

// The focused source's scheduler as a plain object: the hook feeds it on every re-evaluation.
export class FocusedScheduler {
  readonly #store: AppStore;
  readonly #run: () => void;
  #timer: ReturnType<typeof setTimeout> | null = null;
  #queuedPath: string | null = null;

  constructor(store: AppStore, run: () => void) {
    this.#store = store;
    this.#run = run;
  }

  evaluate(i: FocusedInputs): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
    const armed = focusedArmed(i);
    if (this.#queuedPath !== null && (!armed || this.#queuedPath !== i.path)) {
      this.#store.getState().setValidationStateFor(this.#queuedPath, { queued: false });
      this.#queuedPath = null;
    }
    if (!armed || i.path === null || i.delay === null) return;
    const path = i.path;
    if (!validationStateOf(this.#store.getState(), path).queued) this.#store.getState().setValidationStateFor(path, { queued: true });
    this.#queuedPath = path;
    this.#timer = setTimeout(() => {
      this.#timer = null;
      this.#queuedPath = null;
      // The flag means a timer is held; a check that joins one already running never clears it.
      this.#store.getState().setValidationStateFor(path, { queued: false });
      this.#store.getState().setLastChangeDetectedAtFor(path, null);
      this.#run();
    }, i.delay);
  }

  stop(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
    if (this.#queuedPath !== null) this.#store.getState().setValidationStateFor(this.#queuedPath, { queued: false });
    this.#queuedPath = null;
  }
}

export interface BackgroundDeps {
  store: AppStore;
  // The focused source's integration context, or null; other sources are reached through it.
  integrationContext: () => IntegrationContext | null;
  subscribeContext: (onChange: () => void) => () => void;
  requestCheck?: (args: CheckRequestArgs) => Promise<unknown>;
}

interface Candidate {
  path: string;
  due: number;
  lastChange: string;
}

function quotaRefusal(error: unknown): boolean {
  return error instanceof RateLimitError && error.quota !== undefined;
}

export class BackgroundScheduler {
  readonly #deps: BackgroundDeps;
  readonly #failures = new Map<string, number>();
  readonly #ownRequeue = new Map<string, string>();
  #notBefore = 0;
  #running = false;
  #mounted = false;
  #timer: ReturnType<typeof setTimeout> | null = null;
  // What the timer was set from: it is set again only when one of these changed.
  #signature = "";
  #lastContext: IntegrationContext | null = null;
  #stops: (() => void)[] = [];

  constructor(deps: BackgroundDeps) {
    this.#deps = deps;
  }

  start(): () => void {
    this.#mounted = true;
    this.#stops.push(this.#deps.store.subscribe(() => this.#maybeReschedule()));
    this.#stops.push(this.#deps.subscribeContext(() => this.#maybeReschedule()));
    this.#maybeReschedule(true);
    return () => this.stop();
  }

  stop(): void {
    this.#mounted = false;
    for (const off of this.#stops.splice(0)) off();
    this.#clearTimer();
  }

  // The failure count of a path, for the dashboard and tests.
  failuresOf(path: string): number {
    return this.#failures.get(path) ?? 0;
  }

  candidates(): Candidate[] {
    const context = this.#deps.integrationContext();
    if (!context) return [];
    const state = this.#deps.store.getState();
    const focused = focusedSourcePath(state);
    const out: Candidate[] = [];
    for (const path of state.watchedPaths) {
      if (path === focused || syncsInFlight.has(path)) continue;
      const lastChange = lastChangeOf(state, path);
      const delay = validationDelayOf(state, path);
      if (lastChange === null || delay === null) continue;
      if (connectionOf(state, path) !== "connected") continue;
      const status = validationStateOf(state, path).status;
      if (status === "validating" || status === "pending_ingestion") continue;
      if (!context.contextFor(path)) continue;
      const at = Date.parse(lastChange);
      out.push({ path, lastChange, due: (Number.isFinite(at) ? at : 0) + delay });
    }
    return out.sort((a, b) => a.due - b.due);
  }

  #inputsSignature(): string {
    const state = this.#deps.store.getState();
    const context = this.#deps.integrationContext();
    const rows = state.watchedPaths.map((p) => {
      const s = effectiveSourceSettings(state, p);
      return [p, lastChangeOf(state, p), s.frequency, s.paused, connectionOf(state, p), validationStateOf(state, p).status];
    });
    return JSON.stringify([focusedSourcePath(state), context !== null, rows]);
  }

  #maybeReschedule(force = false): void {
    // The context object itself counts too: a new one may reach other sources.
    const signature = this.#inputsSignature();
    if (!force && signature === this.#signature && this.#deps.integrationContext() === this.#lastContext) return;
    this.#signature = signature;
    this.#lastContext = this.#deps.integrationContext();
    this.#reschedule();
  }

  #clearTimer(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
  }

  #reschedule(): void {
    this.#clearTimer();
    if (!this.#mounted || this.#running) return;
    const next = this.candidates()[0];
    if (!next) return;
    const now = Date.now();
    const wait = Math.max(0, next.due - now, this.#notBefore - now);
    this.#timer = setTimeout(() => {
      this.#timer = null;
      void this.#loop();
    }, wait);
  }

  async #loop(): Promise<void> {
    this.#running = true;
    const generation = this.#deps.store.getState().authGeneration;
    const sameGeneration = () => this.#deps.store.getState().authGeneration === generation;
    try {
      for (;;) {
        if (!this.#mounted || !sameGeneration() || Date.now() < this.#notBefore) return;
        const now = Date.now();
        const candidate = this.candidates().find((c) => c.due <= now);
        const context = candidate ? this.#deps.integrationContext()?.contextFor(candidate.path) : null;
        if (!candidate || !context) return;
        const { path } = candidate;
        // The writer saved again since this scheduler's own requeue: a new change, a new count.
        if (candidate.lastChange !== this.#ownRequeue.get(path)) this.#failures.delete(path);
        this.#deps.store.getState().setLastChangeDetectedAtFor(path, null);
        try {
          await (this.#deps.requestCheck ?? runCheck)({ path, context: context as IntegrationContext, authGeneration: generation, auto: true });
          this.#failures.delete(path);
        } catch (error) {
          if (!sameGeneration()) return;
          if (!this.#mounted) {
            this.#requeue(path, false);
            return;
          }
          if (isIdentityChoiceRequired(error)) return;
          if (error instanceof SyncInFlightError) {
            this.#requeue(path, false);
            continue;
          }
          if (quotaRefusal(error)) {
            this.#requeue(path, false);
            this.#notBefore = Date.now() + QUOTA_PAUSE_MS;
            return;
          }
          this.#requeue(path, true);
          return;
        }
      }
    } finally {
      this.#running = false;
      if (this.#mounted) {
        this.#signature = this.#inputsSignature();
        this.#reschedule();
      }
    }
  }

  #requeue(path: string, counted: boolean): void {
    const count = (this.#failures.get(path) ?? 0) + (counted ? 1 : 0);
    this.#failures.set(path, count);
    if (count >= MAX_BACKGROUND_FAILURES) return;
    const at = new Date().toISOString();
    this.#ownRequeue.set(path, at);
    this.#deps.store.getState().requeueValidationFor(path, at);
  }
}
