// Polling: nothing is pushed; the connection counts as up while requests keep succeeding.
import { EventEmitter } from "./events";
import type { ConnectionState, Transport } from "./transport";

export class PollingTransport implements Transport {
  readonly #events = new EventEmitter("PollingTransport listener");
  readonly on: Transport["on"] = (event, listener) => this.#events.on(event, listener);
  readonly off: Transport["off"] = (event, listener) => this.#events.off(event, listener);
  lastReconnectAttempts = 0;
  readonly name = "polling" as const;
  readonly heartbeatTimeoutMs: number;
  #lastSuccess: number | null = null;

  constructor(heartbeatTimeoutMs = 45000) {
    this.heartbeatTimeoutMs = heartbeatTimeoutMs;
  }

  async connect(): Promise<void> {
    this.#events.emit("open");
  }
  markSuccess(): void {
    this.#lastSuccess = Date.now();
  }
  isConnected(): boolean {
    return this.#lastSuccess !== null && Date.now() - this.#lastSuccess < this.heartbeatTimeoutMs;
  }
  connectionState(): ConnectionState {
    return this.isConnected() ? "connected" : "disconnected";
  }
  send(): void {}
  disconnect(): void {
    this.#lastSuccess = null;
    this.#events.emit("close", {});
    this.#events.removeAllListeners();
  }
}
