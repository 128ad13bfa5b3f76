// The client's event emitter: listeners per event name in insertion order, without duplicates.
import { formatErrorForLog } from "./errors";

export type Listener = (payload: any) => void; // eslint-disable-line @typescript-eslint/no-explicit-any

export class EventEmitter {
  #listeners = new Map<string, Set<Listener>>();
  #label: string;

  constructor(label = "SDK event listener") {
    this.#label = label;
  }

  on(event: string, listener: Listener): void {
    let set = this.#listeners.get(event);
    if (!set) {
      set = new Set();
      this.#listeners.set(event, set);
    }
    set.add(listener);
  }

  off(event: string, listener: Listener): void {
    const set = this.#listeners.get(event);
    if (!set) return;
    set.delete(listener);
    if (set.size === 0) this.#listeners.delete(event);
  }

  // Listeners added or removed while emitting take effect from the next emit; a failing listener
  // is logged and the others still run.
  emit(event: string, payload?: unknown): void {
    const set = this.#listeners.get(event);
    if (!set) return;
    for (const listener of [...set]) {
      try {
        listener(payload);
      } catch (error) {
        console.error(`Error in ${this.#label} for event: ${event}: ${formatErrorForLog(error)}`);
      }
    }
  }

  removeAllListeners(event?: string): void {
    if (event === undefined) this.#listeners.clear();
    else this.#listeners.delete(event);
  }

  listenerCount(event: string): number {
    return this.#listeners.get(event)?.size ?? 0;
  }
}
