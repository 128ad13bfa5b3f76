// Desktop notices about new findings. The native side decides whether a notice may be shown now
// and remembers, per account, which findings were announced; this side decides which findings are
// new, takes a manuscript's first confirmed findings as its starting point without a notice, and
// marks what was announced.
import { classifiedKey, findingsOfResult } from "../client/finding";
import { confirmedResults } from "../store/summary";
import { invoke as nativeInvoke, subscribeEvent } from "../native/bridge";
import type { AppStore } from "../store/appStore";
import type { StoreFields } from "../store/fields";

export type Invoke = (command: string, args?: Record<string, unknown>) => Promise<unknown>;

// A NUL cannot occur in a path, so neither key can be mistaken for the other.
export function sourceNoticeKey(path: string): string {
  return `\u0000source:${path}`;
}

export function findingNoticeKey(path: string, findingId: string): string {
  return `${path}\u0000${findingId}`;
}

export function findingNoticeKeys(state: StoreFields): Map<string, string[]> | null {
  const confirmed = confirmedResults(state);
  if (confirmed === null) return null;
  const classified = new Set(state.classifiedKeys);
  const out = new Map<string, string[]>();
  for (const { path, results } of confirmed) {
    const keys: string[] = [];
    for (const f of findingsOfResult(results)) {
      if (f.severity === "info" || classified.has(classifiedKey(f))) continue;
      const key = findingNoticeKey(path, f.id);
      if (!keys.includes(key)) keys.push(key);
    }
    out.set(path, keys);
  }
  return out;
}

export interface SplitKeys {
  baseline: string[];
  fresh: string[];
  count: number;
}

export function splitNoticeKeys(keysByPath: Map<string, string[]>, unseen: Iterable<string>): SplitKeys {
  const open = new Set(unseen);
  const baseline: string[] = [];
  const fresh: string[] = [];
  const taken = new Set<string>();
  for (const [path, keys] of keysByPath) {
    const source = sourceNoticeKey(path);
    if (open.has(source)) {
      baseline.push(source, ...keys);
      continue;
    }
    for (const key of keys) {
      if (!open.has(key) || taken.has(key)) continue;
      taken.add(key);
      fresh.push(key);
    }
  }
  return { baseline, fresh, count: fresh.length };
}

export type PassOutcome = "no_token" | "unconfirmed" | "nothing_new" | string;

// One pass over the current state; any failed native call ends it with that failure.
export async function runFindingsNoticePass(state: StoreFields, invoke: Invoke = nativeInvoke): Promise<PassOutcome> {
  if (!state.token) return "no_token";
  const keysByPath = findingNoticeKeys(state);
  if (keysByPath === null) return "unconfirmed";
  const all: string[] = [];
  for (const [path, keys] of keysByPath) all.push(sourceNoticeKey(path), ...keys);
  const answer = await invoke("notice_unseen", { keys: all });
  const unseen = Array.isArray(answer) ? answer.filter((k): k is string => typeof k === "string") : [];
  const { baseline, fresh, count } = splitNoticeKeys(keysByPath, unseen);
  if (baseline.length > 0) await invoke("notice_mark_seen", { keys: baseline });
  if (count === 0) return "nothing_new";
  const result = await invoke("notify_new_findings", { count });
  // A notice that was held, or that could not be shown, leaves the findings to a later pass.
  if (result === "sent" || result === "seen" || result === "dropped") await invoke("notice_mark_seen", { keys: fresh });
  return String(result);
}

export interface NoticeLoopPorts {
  invoke: Invoke;
  subscribe: (name: string, handler: (payload: unknown) => void) => () => void;
}

// Runs one pass after each store change while notifications are on, never two at once: triggers
// that arrive during a pass fold into one further pass after it.
export class FindingsNoticeLoop {
  readonly #store: AppStore;
  readonly #ports: NoticeLoopPorts;
  #enabled = false;
  #running = false;
  #again = false;
  #stopped = false;
  #passes = 0;

  constructor(store: AppStore, ports: Partial<NoticeLoopPorts> = {}) {
    this.#store = store;
    this.#ports = { invoke: ports.invoke ?? nativeInvoke, subscribe: ports.subscribe ?? subscribeEvent };
  }

  start(): () => void {
    const offs: (() => void)[] = [];
    this.#ports.invoke("get_notifications").then(
      (on) => {
        if (this.#stopped) return;
        this.#enabled = on === true;
        this.trigger();
      },
      () => {},
    );
    offs.push(
      this.#ports.subscribe("notice:setting-changed", (payload) => {
        this.#enabled = payload === "on";
        this.trigger();
      }),
    );
    offs.push(this.#store.subscribe(() => this.trigger()));
    return () => {
      this.#stopped = true;
      for (const off of offs) off();
    };
  }

  // How many passes ran: the work the loop does stays bounded by the passes, not the changes.
  get passes(): number {
    return this.#passes;
  }

  trigger(): void {
    if (!this.#enabled || this.#stopped) return;
    if (this.#running) {
      this.#again = true;
      return;
    }
    this.#running = true;
    void (async () => {
      try {
        do {
          this.#again = false;
          this.#passes += 1;
          await runFindingsNoticePass(this.#store.getState(), this.#ports.invoke);
        } while (this.#again && this.#enabled && !this.#stopped);
      } catch {
        // the next store change starts a new pass
      } finally {
        this.#running = false;
      }
    })();
  }
}
