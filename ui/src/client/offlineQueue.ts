// Checks and uploads that failed because the service could not be reached, kept for the next
// reopen of the live connection; and the per-session limiter of requests per minute.
import { RateLimitError, ValidationError, type EventSink } from "./errors";
import { newUuid } from "../model/ids";

export type OfflineOperationType = "validate" | "sync";

export interface OfflineQueueEntry {
  id: string;
  timestamp: number;
  type: OfflineOperationType;
  params: unknown;
  retries: number;
}

export interface OfflineStorage {
  load(): Promise<OfflineQueueEntry[]> | OfflineQueueEntry[];
  save(entries: OfflineQueueEntry[]): Promise<void> | void;
  clear(): Promise<void> | void;
}

export interface DrainCounts {
  processed: number;
  failed: number;
  expired: number;
}

export class OfflineQueue {
  queue: OfflineQueueEntry[] = [];
  readonly maxSize: number;
  readonly maxRetries = 3;
  readonly ttlMs: number;
  #storage?: OfflineStorage;
  #events?: EventSink;
  #initialized = false;
  #persistChain: Promise<void> = Promise.resolve();

  constructor(options: { maxSize?: number; ttlMs?: number; storage?: OfflineStorage; events?: EventSink } = {}) {
    this.maxSize = options.maxSize ?? 100;
    this.ttlMs = options.ttlMs ?? 300000;
    this.#storage = options.storage;
    this.#events = options.events;
  }

  async init(): Promise<void> {
    if (!this.#storage || this.#initialized) return;
    this.#initialized = true;
    try {
      const stored = await this.#storage.load();
      if (Array.isArray(stored)) this.queue.push(...stored.slice(-this.maxSize));
    } catch {
      // a failed load starts with what is in memory
    }
  }

  // Writes are chained so they never overlap and land in order; failures are dropped.
  #persist(): void {
    const storage = this.#storage;
    if (!storage) return;
    const copy = this.queue.map((e) => ({ ...e }));
    this.#persistChain = this.#persistChain.then(async () => {
      try {
        await storage.save(copy);
      } catch {
        // storage failures never reach callers
      }
    });
  }

  flushed(): Promise<void> {
    return this.#persistChain;
  }

  enqueue(type: OfflineOperationType, params: unknown): OfflineQueueEntry {
    if (this.queue.length >= this.maxSize) this.queue.shift();
    const entry: OfflineQueueEntry = { id: newUuid(), timestamp: Date.now(), type, params, retries: 0 };
    this.queue.push(entry);
    this.#events?.emit("queue:enqueue", { operationId: entry.id, operationType: type, queueSize: this.queue.length });
    this.#persist();
    return entry;
  }

  dequeue(): OfflineQueueEntry | undefined {
    const entry = this.queue.shift();
    if (entry) this.#persist();
    return entry;
  }

  peek(): OfflineQueueEntry | undefined {
    return this.queue[0];
  }

  async drain(run: (entry: OfflineQueueEntry) => Promise<unknown>): Promise<DrainCounts> {
    const counts = { processed: 0, failed: 0, expired: 0 };
    const now = Date.now();
    const done = new Set<OfflineQueueEntry>();
    for (const entry of [...this.queue]) {
      // An entry dropped while the drain ran (overtaken by a newer upload) is not sent.
      if (!this.queue.includes(entry)) continue;
      if (now - entry.timestamp > this.ttlMs) {
        counts.expired += 1;
        done.add(entry);
        continue;
      }
      try {
        await run(entry);
        counts.processed += 1;
        done.add(entry);
      } catch {
        entry.retries += 1;
        if (entry.retries >= this.maxRetries) done.add(entry);
        counts.failed += 1;
      }
    }
    this.queue = this.queue.filter((e) => !done.has(e));
    this.#persist();
    return counts;
  }

  // Removes the entries that match, without running them.
  drop(match: (entry: OfflineQueueEntry) => boolean): void {
    const before = this.queue.length;
    this.queue = this.queue.filter((e) => !match(e));
    if (this.queue.length !== before) this.#persist();
  }

  async clear(): Promise<void> {
    this.queue = [];
    const storage = this.#storage;
    if (!storage) return;
    this.#persistChain = this.#persistChain.then(async () => {
      try {
        await storage.clear();
      } catch {
        // dropped like any storage failure
      }
    });
    await this.#persistChain;
  }

  size(): number {
    return this.queue.length;
  }

  isEmpty(): boolean {
    return this.queue.length === 0;
  }
}

export class RateLimiter {
  readonly limitRpm: number;
  readonly windowMs = 60000;
  readonly warningThreshold = 0.8;
  timestamps: number[] = [];
  #events?: EventSink;

  constructor(limitRpm: number, events?: EventSink) {
    if (!(typeof limitRpm === "number" && Number.isFinite(limitRpm) && limitRpm > 0)) {
      throw new ValidationError(`Rate limit must be a positive number, got ${limitRpm}`, "INVALID_RATE_LIMIT");
    }
    this.limitRpm = limitRpm;
    this.#events = events;
  }

  #dropOld(now: number): void {
    while (this.timestamps.length > 0 && this.timestamps[0] <= now - this.windowMs) this.timestamps.shift();
  }

  check(): void {
    const now = Date.now();
    this.#dropOld(now);
    const count = this.timestamps.length;
    if (count >= this.limitRpm) {
      throw new RateLimitError(`Client rate limit exceeded: ${count}/${this.limitRpm} requests in the last 60 s`, {
        code: "CLIENT_RATE_LIMITED",
        retryAfterMs: Math.max(0, this.timestamps[0] + this.windowMs - now),
      });
    }
  }

  record(): void {
    const now = Date.now();
    this.#dropOld(now);
    this.timestamps.push(now);
    const count = this.timestamps.length;
    if (count / this.limitRpm >= this.warningThreshold) {
      this.#events?.emit("rate:warning", { currentRpm: count, limitRpm: this.limitRpm, utilizationPct: Math.round((count / this.limitRpm) * 100) });
    }
  }

  acquire(): void {
    this.check();
    this.record();
  }
}
