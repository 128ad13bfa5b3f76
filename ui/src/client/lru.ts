// A bounded map from text keys to values, least recently used first, with an optional lifetime
// and an optional largest value (measured as JSON text).
import { ValidationError } from "./errors";

export interface LRUOptions<V> {
  capacity: number;
  ttlMs?: number | null;
  maxValueSize?: number | null;
  onEvict?: (key: string, value: V) => void;
  now?: () => number;
}

const positive = (v: number | null | undefined): number | undefined => (typeof v === "number" && Number.isFinite(v) && v > 0 ? v : undefined);

export class LRUCache<V = unknown> {
  readonly capacity: number;
  readonly ttlMs?: number;
  readonly maxValueSize?: number;
  #onEvict?: (key: string, value: V) => void;
  #now: () => number;
  #entries = new Map<string, { value: V; createdAt: number }>();

  constructor(options: LRUOptions<V>) {
    if (!(options.capacity >= 1)) throw new ValidationError("LRUCache capacity must be at least 1", "INVALID_CAPACITY");
    this.capacity = Math.floor(options.capacity);
    this.ttlMs = positive(options.ttlMs);
    this.maxValueSize = positive(options.maxValueSize);
    this.#onEvict = options.onEvict;
    this.#now = options.now ?? Date.now;
  }

  #expired(createdAt: number): boolean {
    return this.ttlMs !== undefined && this.#now() - createdAt > this.ttlMs;
  }

  get(key: string): V | undefined {
    const e = this.#entries.get(key);
    if (!e) return undefined;
    this.#entries.delete(key);
    if (this.#expired(e.createdAt)) return undefined;
    this.#entries.set(key, e);
    return e.value;
  }

  set(key: string, value: V): void {
    if (this.maxValueSize !== undefined) {
      let size: number;
      try {
        const text = JSON.stringify(value);
        size = text === undefined ? Infinity : text.length;
      } catch {
        return;
      }
      if (size > this.maxValueSize) return;
    }
    let evicted: [string, V] | undefined;
    if (this.#entries.has(key)) {
      this.#entries.delete(key);
    } else if (this.#entries.size >= this.capacity) {
      const [oldestKey, oldest] = this.#entries.entries().next().value as [string, { value: V }];
      this.#entries.delete(oldestKey);
      evicted = [oldestKey, oldest.value];
    }
    this.#entries.set(key, { value, createdAt: this.#now() });
    if (evicted && this.#onEvict) {
      try {
        this.#onEvict(evicted[0], evicted[1]);
      } catch {
        // an eviction listener never fails a write
      }
    }
  }

  has(key: string): boolean {
    const e = this.#entries.get(key);
    if (!e) return false;
    if (this.#expired(e.createdAt)) {
      this.#entries.delete(key);
      return false;
    }
    return true;
  }

  delete(key: string): boolean {
    return this.#entries.delete(key);
  }

  clear(): void {
    this.#entries.clear();
  }

  get size(): number {
    return this.#entries.size;
  }
}
