// The interface's native bridge: commands, events, progress channels, and the wrappers that every
// caller puts around native calls (time limit, retry while an account transition is busy).
import { type NativeHooks, type NativeWire, webkitWire } from "./wire";

let wire: NativeWire = webkitWire();

// Tests put a fake wire in place of the web view's handler.
export function setNativeWire(next: NativeWire): void {
  wire = next;
}

// A progress channel: messages reach the handler strictly in sequence order; early arrivals wait
// for their turn; after the end marker the channel frees itself once everything before it came.
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void = () => {};
  #next = 0;
  #pending = new Map<number, T>();
  #endAt: number | null = null;

  constructor(onmessage?: (message: T) => void) {
    this.id = nextChannelId++;
    if (onmessage) this.onmessage = onmessage;
    channels.set(this.id, this as Channel<unknown>);
  }

  // Called by the native hook.
  receive(index: number, message: T, end: boolean): void {
    if (end) {
      this.#endAt = index;
    } else {
      this.#pending.set(index, message);
    }
    while (this.#pending.has(this.#next)) {
      const m = this.#pending.get(this.#next) as T;
      this.#pending.delete(this.#next);
      this.#next += 1;
      try {
        this.onmessage(m);
      } catch (error) {
        // Re-raised outside the delivery, so later messages still arrive.
        setTimeout(() => {
          throw error;
        }, 0);
      }
    }
    if (this.#endAt !== null && this.#next >= this.#endAt) channels.delete(this.id);
  }

  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}

// A handle on a native object (for example an update found by the update check).
export class Resource {
  readonly rid: number;
  constructor(rid: number) {
    this.rid = rid;
  }
  async close(): Promise<void> {
    await invoke("plugin:resources|close", { rid: this.rid });
  }
}

let nextChannelId = 1;
const channels = new Map<number, Channel<unknown>>();
const eventHandlers = new Map<number, (message: { payload: unknown }) => void>();

const hooks: NativeHooks = {
  onEvent(eventId, payload) {
    eventHandlers.get(eventId)?.({ payload });
  },
  onChannel(channelId, index, message, end) {
    channels.get(channelId)?.receive(index, message, end);
  },
};
if (typeof window !== "undefined") window.__QC__ = hooks;

export function nativeHooks(): NativeHooks {
  return hooks;
}

// A command without arguments is sent an empty object, never a missing one.
export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return wire.post(command, args) as Promise<T>;
}

export type Unlisten = () => void;

// Subscribes to a named event from every sender; the promise gives the unsubscribe function.
export async function listenEvent<T = unknown>(name: string, handler: (message: { payload: T }) => void): Promise<Unlisten> {
  const eventId = await invoke<number>("plugin:event|listen", {
    event: name,
    target: { kind: "Any" },
  });
  eventHandlers.set(eventId, handler as (message: { payload: unknown }) => void);
  return () => {
    // Local first: nothing reaches the handler once it asked to stop.
    eventHandlers.delete(eventId);
    void invoke("plugin:event|unlisten", { event: name, eventId }).catch(() => {});
  };
}

export const TIMEOUT_TEXT = "operation timed out";

// Rejects with "operation timed out" when the promise has not settled within limitMs. The native
// call itself runs on; its late answer is dropped unless the caller kept the promise.
export function withTimeout<T>(promise: Promise<T>, limitMs = 10000): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(TIMEOUT_TEXT)), limitMs);
    promise.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (reason) => {
        clearTimeout(timer);
        reject(reason);
      },
    );
  });
}

// The text of a failure: an error's message, otherwise the value as text.
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  try {
    return typeof error === "object" && error !== null ? JSON.stringify(error) : String(error);
  } catch {
    return String(error);
  }
}

export const IDENTITY_CHOICE_REQUIRED = "identity_choice_required";
export const NOT_WATCHED_PREFIX = "not_watched:";
export const TRANSITION_BUSY = "account transition busy";

export function isIdentityChoiceRequired(error: unknown): boolean {
  return errorText(error) === IDENTITY_CHOICE_REQUIRED;
}
export function isNotWatched(error: unknown): boolean {
  return errorText(error).startsWith(NOT_WATCHED_PREFIX);
}
export function isTransitionBusy(error: unknown): boolean {
  return errorText(error).includes(TRANSITION_BUSY);
}

const BUSY_RETRIES = 5;
const BUSY_WAIT_MS = 50;

// Runs the step at most 6 times: a failure whose text contains "account transition busy" waits
// 50 ms and tries again, up to 5 times; any other failure, or the sixth, reaches the caller.
export async function retryWhileTransitionBusy<T>(step: () => Promise<T>): Promise<T> {
  for (let attempt = 0; ; attempt += 1) {
    try {
      return await step();
    } catch (error) {
      if (!isTransitionBusy(error) || attempt >= BUSY_RETRIES) throw error;
      await new Promise((resolve) => setTimeout(resolve, BUSY_WAIT_MS));
    }
  }
}

export type DiagnosticSubsystem = "parser" | "watcher" | "sync" | "validation" | "auth" | "update" | "diagnostics";
export type DiagnosticCode =
  "update_check_failed" | "update_install_failed" | "session_restore_failed" | "source_parse_failed" | "source_link_failed" | "sync_failed" | "diagnostics_upload_failed";

// Fire and forget: neither a throw while sending nor a rejection reaches the caller.
export function recordDiagnosticEvent(subsystem: DiagnosticSubsystem, code: DiagnosticCode): void {
  try {
    void invoke("record_diagnostic_event", { subsystem, code }).catch(() => {});
  } catch {
    // ignored by design
  }
}

// The same subscription with a plain stop function: a stop before the subscription was confirmed
// removes it as soon as it is, and a failed subscription is silent.
export function subscribeEvent<T = unknown>(name: string, handler: (payload: T) => void, listen: typeof listenEvent = listenEvent): () => void {
  let stopped = false;
  let unlisten: Unlisten | null = null;
  listen<T>(name, ({ payload }) => {
    if (!stopped) handler(payload);
  }).then(
    (off) => {
      if (stopped) off();
      else unlisten = off;
    },
    () => {},
  );
  // A second stop releases nothing twice.
  return () => {
    stopped = true;
    const off = unlisten;
    unlisten = null;
    off?.();
  };
}
