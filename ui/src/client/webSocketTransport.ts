// The WebSocket: authenticated by its first message, kept alive by pings, opened again with a
// growing wait, and replaying what it missed after a reconnect.
import { NetworkError } from "./errors";
import { EventEmitter } from "./events";
import { parseMessage, type ConnectionState, type ServiceMessage, type TokenRefresher, type Transport } from "./transport";

export interface SocketLike {
  readyState: number;
  send(data: string): void;
  close(code?: number, reason?: string): void;
  onopen: ((ev: unknown) => void) | null;
  onclose: ((ev: { code: number; reason: string }) => void) | null;
  onerror: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
}
export type SocketFactory = (url: string) => SocketLike;

const WS_OPEN = 1;
const WS_OPEN_LIMIT_MS = 10000;
const WS_PING_MS = 25000;
const WS_PONG_WAIT_MS = 10000;
const WS_RECONNECT_LIMIT = 10;
const WS_STABLE_MS = 5000;
const WS_BUFFER = 100;
const NO_RECONNECT_CODES = new Set([1000, 1008, 4000, 4001]);

export class WebSocketTransport implements Transport {
  readonly #events = new EventEmitter("WebSocketTransport listener");
  readonly on: Transport["on"] = (event, listener) => this.#events.on(event, listener);
  readonly off: Transport["off"] = (event, listener) => this.#events.off(event, listener);
  lastReconnectAttempts = 0;
  readonly name = "websocket" as const;
  #factory: SocketFactory;
  #socket?: SocketLike;
  #state: ConnectionState = "disconnected";
  #url = "";
  #token = "";
  #refresher?: TokenRefresher;
  #intentionalClose = false;
  #attempts = 0;
  #generation = 0;
  #correlationId?: string;
  #lastMessageId = "";
  #replayPending = false;
  #refreshInFlight = false;
  #refreshAttempted = false;
  #openedAt = 0;
  #buffer: ServiceMessage[] = [];
  #pingTimer?: ReturnType<typeof setInterval>;
  #pongTimer?: ReturnType<typeof setTimeout>;
  #reconnectTimer?: ReturnType<typeof setTimeout>;
  #pending?: { resolve: () => void; reject: (e: unknown) => void };

  constructor(options: { socket?: SocketFactory } = {}) {
    this.#factory = options.socket ?? ((url) => new WebSocket(url) as unknown as SocketLike);
  }

  isConnected(): boolean {
    return this.#state === "connected";
  }
  connectionState(): ConnectionState {
    return this.#state;
  }

  connect(url: string, token: string, refresher?: TokenRefresher): Promise<void> {
    this.#url = url;
    this.#token = token;
    this.#refresher = refresher;
    this.#intentionalClose = false;
    this.#attempts = 0;
    this.lastReconnectAttempts = 0;
    this.#correlationId = undefined;
    this.#lastMessageId = "";
    this.#replayPending = false;
    this.#refreshInFlight = false;
    this.#refreshAttempted = false;
    this.#generation += 1;
    this.#state = "connecting";
    return new Promise<void>((resolve, reject) => {
      this.#pending = { resolve, reject };
      this.#openSocket();
    });
  }

  #failPending(error: unknown): void {
    const p = this.#pending;
    this.#pending = undefined;
    p?.reject(error);
  }

  #sendNow(message: ServiceMessage): void {
    this.#socket?.send(JSON.stringify(message));
  }

  #openSocket(): Promise<void> {
    return new Promise<void>((settled) => {
      let socket: SocketLike;
      try {
        socket = this.#factory(this.#url);
      } catch (error) {
        this.#events.emit("error", new NetworkError("WebSocket connection failed", { cause: error }));
        if (this.#attempts === 0) this.#failPending(new NetworkError("WebSocket connection failed", { cause: error }));
        settled();
        return;
      }
      this.#socket = socket;
      const openLimit = setTimeout(() => {
        this.#detach(socket);
        socket.close();
        const error = new NetworkError("WebSocket connection timed out");
        this.#events.emit("error", error);
        this.#failPending(error);
        if (this.#intentionalClose) this.#state = "disconnected";
        else {
          this.#state = "reconnecting";
          this.#scheduleReconnect();
        }
        settled();
      }, WS_OPEN_LIMIT_MS);
      socket.onopen = () => {
        clearTimeout(openLimit);
        this.#sendNow({ type: "auth", payload: { token: this.#token } });
        if (this.#attempts > 0) this.lastReconnectAttempts = this.#attempts;
        this.#openedAt = Date.now();
        this.#state = "connected";
        for (const m of this.#buffer.splice(0)) this.#sendNow(m);
        this.#startPinging();
        this.#events.emit("open");
        const p = this.#pending;
        this.#pending = undefined;
        p?.resolve();
        settled();
      };
      socket.onerror = () => {
        const error = new NetworkError("WebSocket connection failed");
        this.#events.emit("error", error);
        if (this.#attempts === 0) this.#failPending(error);
      };
      socket.onmessage = (ev) => this.#message(typeof ev.data === "string" ? ev.data : String(ev.data));
      socket.onclose = (ev) => {
        clearTimeout(openLimit);
        this.#stopPinging();
        if (this.#openedAt && Date.now() - this.#openedAt > WS_STABLE_MS) this.#attempts = 0;
        this.#openedAt = 0;
        const again = !this.#intentionalClose && !NO_RECONNECT_CODES.has(ev.code);
        this.#state = again ? "reconnecting" : "disconnected";
        this.#events.emit("close", { code: ev.code, reason: ev.reason ?? "" });
        this.#failPending(new NetworkError("WebSocket connection failed"));
        if (again) this.#scheduleReconnect();
        settled();
      };
    });
  }

  #detach(socket: SocketLike): void {
    socket.onopen = socket.onclose = socket.onerror = socket.onmessage = null;
  }

  #message(text: string): void {
    const message = parseMessage(text);
    if (!message) return;
    if (message.type === "auth_error") {
      void this.#authRecovery();
      return;
    }
    if (message.type === "pong") {
      if (this.#pongTimer !== undefined) clearTimeout(this.#pongTimer);
      this.#pongTimer = undefined;
    }
    if (message.type === "auth_ok") {
      this.#refreshAttempted = false;
      const earlier = this.#correlationId;
      if (typeof message.correlation_id === "string") this.#correlationId = message.correlation_id;
      if (earlier && this.#socket?.readyState === WS_OPEN) {
        this.#replayPending = true;
        this.#sendNow({ type: "replay", payload: { previous_correlation_id: earlier, last_message_id: this.#lastMessageId } });
      }
    }
    const resultLike = message.type === "validation_result" || message.type === "validation_error" || message.type === "error";
    if (resultLike) {
      const id = message.message_id;
      if (typeof id === "string" && id !== "") {
        this.#lastMessageId = id;
        if (this.#socket?.readyState === WS_OPEN) this.#sendNow({ type: "ack", payload: { message_id: id } });
        if (this.#replayPending) this.#events.emit("replay", message);
      }
    } else if (message.type !== "auth_ok") {
      this.#replayPending = false;
    }
    this.#events.emit("message", message);
  }

  async #authRecovery(): Promise<void> {
    if (this.#refreshInFlight) return;
    const giveUp = () => {
      this.#intentionalClose = true;
      this.#stopPinging();
      if (this.#reconnectTimer !== undefined) clearTimeout(this.#reconnectTimer);
      this.#closeSocket(4000, "Authentication rejected");
      this.#events.emit("error", new NetworkError("WebSocket authentication rejected by server", { code: "AUTH_REJECTED" }));
    };
    if (!this.#refresher || this.#refreshAttempted) {
      giveUp();
      return;
    }
    this.#refreshAttempted = true;
    this.#refreshInFlight = true;
    const generation = this.#generation;
    try {
      const token = await this.#refresher();
      if (this.#intentionalClose || generation !== this.#generation) return;
      this.#token = token;
      this.#state = "reconnecting";
      const old = this.#socket;
      if (old) {
        this.#detach(old);
        old.close();
      }
      this.#stopPinging();
      await this.#openSocket();
    } catch {
      if (!this.#intentionalClose && generation === this.#generation) {
        this.#events.emit("error", new NetworkError("WebSocket authentication rejected by server", { code: "AUTH_REJECTED" }));
      }
    } finally {
      this.#refreshInFlight = false;
    }
  }

  #closeSocket(code?: number, reason?: string): void {
    const s = this.#socket;
    if (!s) return;
    if (code === undefined) s.close();
    else s.close(code === 1000 || (code >= 3000 && code <= 4999) ? code : 4004, reason);
  }

  #startPinging(): void {
    this.#stopPinging();
    this.#pingTimer = setInterval(() => {
      this.#sendNow({ type: "ping" });
      if (this.#pongTimer !== undefined) clearTimeout(this.#pongTimer);
      this.#pongTimer = setTimeout(() => this.#closeSocket(4004, "Zombie connection detected"), WS_PONG_WAIT_MS);
    }, WS_PING_MS);
  }

  #stopPinging(): void {
    if (this.#pingTimer !== undefined) clearInterval(this.#pingTimer);
    if (this.#pongTimer !== undefined) clearTimeout(this.#pongTimer);
    this.#pingTimer = this.#pongTimer = undefined;
  }

  #scheduleReconnect(): void {
    if (this.#attempts >= WS_RECONNECT_LIMIT) {
      this.#state = "disconnected";
      this.#events.emit("error", new NetworkError(`WebSocket reconnect failed: ${this.#attempts}/${WS_RECONNECT_LIMIT} attempts exhausted`, { code: "TRANSPORT_DEAD" }));
      return;
    }
    const wait = Math.min(1000 * 2 ** this.#attempts, 30000) * (0.75 + Math.random() * 0.5);
    this.#attempts += 1;
    const generation = this.#generation;
    this.#reconnectTimer = setTimeout(async () => {
      if (this.#intentionalClose || generation !== this.#generation) return;
      if (this.#refresher) {
        try {
          this.#token = await this.#refresher();
        } catch {
          // the old token stays in use
        }
      }
      void this.#openSocket();
    }, wait);
  }

  send(message: ServiceMessage): void {
    if (this.#socket?.readyState === WS_OPEN && this.#state === "connected") {
      this.#sendNow(message);
      return;
    }
    if (this.#buffer.length >= WS_BUFFER) this.#buffer.shift();
    this.#buffer.push(message);
  }

  disconnect(): void {
    this.#intentionalClose = true;
    this.#generation += 1;
    this.#refreshInFlight = false;
    this.#stopPinging();
    if (this.#reconnectTimer !== undefined) clearTimeout(this.#reconnectTimer);
    const s = this.#socket;
    if (s) {
      this.#detach(s);
      s.close();
    }
    this.#socket = undefined;
    this.#buffer = [];
    this.#state = "disconnected";
    this.#failPending(new NetworkError("WebSocket connection failed"));
    this.#events.emit("close", { code: 1000, reason: "" });
    this.#events.removeAllListeners();
    this.#refresher = undefined;
  }
}
