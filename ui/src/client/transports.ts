// The live connection of an integration session: a server-sent-events stream, a WebSocket, or a
// polling transport that only tracks whether requests succeed. The connection tells the interface
// whether the service is reachable, and its reopening drains the offline queue.
import { NetworkError, SessionError } from "./errors";
import { EventEmitter, type Listener } from "./events";

export type ConnectionState = "connecting" | "connected" | "reconnecting" | "disconnected";
export type TransportName = "websocket" | "sse" | "polling";
export type TokenRefresher = () => Promise<string>;

export interface ServiceMessage {
  type: string;
  [key: string]: unknown;
}

const ACCEPTED_TYPES = new Set([
  "connected", "auth_ok", "auth_error", "validation_result", "validation_error", "entity_update",
  "sync_ack", "error", "job_status", "pong", "listener_reconnected",
]);

// Anything but an accepted message object (text that is not JSON included) is dropped quietly.
export function parseMessage(text: string): ServiceMessage | null {
  try {
    const v = JSON.parse(text) as unknown;
    if (v && typeof v === "object" && !Array.isArray(v)) {
      const type = (v as { type?: unknown }).type;
      if (typeof type === "string" && ACCEPTED_TYPES.has(type)) return v as ServiceMessage;
    }
  } catch {
    // dropped
  }
  return null;
}

export interface Transport {
  readonly name: TransportName;
  connect(url: string, token: string, refresher?: TokenRefresher, sessionId?: string): Promise<void>;
  disconnect(): void;
  send(message: ServiceMessage): void;
  isConnected(): boolean;
  connectionState(): ConnectionState;
  lastReconnectAttempts: number;
  on(event: string, listener: Listener): void;
  off(event: string, listener: Listener): void;
}

abstract class BaseTransport {
  protected events: EventEmitter;
  lastReconnectAttempts = 0;

  constructor(label: string) {
    this.events = new EventEmitter(`${label} listener`);
  }
  on(event: string, listener: Listener): void {
    this.events.on(event, listener);
  }
  off(event: string, listener: Listener): void {
    this.events.off(event, listener);
  }
}

export class PollingTransport extends BaseTransport implements Transport {
  readonly name = "polling" as const;
  readonly heartbeatTimeoutMs: number;
  #lastSuccess: number | null = null;

  constructor(heartbeatTimeoutMs = 45000) {
    super("PollingTransport");
    this.heartbeatTimeoutMs = heartbeatTimeoutMs;
  }

  async connect(): Promise<void> {
    this.events.emit("open");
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
    this.events.emit("close", {});
    this.events.removeAllListeners();
  }
}

export type FetchLike = (input: string, init?: RequestInit) => Promise<Response>;

const SSE_RECONNECT_LIMIT = 5;

// As long as a WebSocket may take to open.
const SSE_HANDSHAKE_LIMIT_MS = 10000;
// Far above the largest event the service sends (a check result, whose cache bound is 512 K
// characters of JSON); the same bound holds for the data lines of one event together.
const SSE_MAX_LINE_LENGTH = 4 * 1024 * 1024;

export class SSETransport extends BaseTransport implements Transport {
  readonly name = "sse" as const;
  readonly heartbeatTimeoutMs: number;
  #fetch: FetchLike;
  #state: ConnectionState = "disconnected";
  #url = "";
  #token = "";
  #refresher?: TokenRefresher;
  #sessionId?: string;
  #attempts = 0;
  #connection = 0;
  #request?: AbortController;
  #quietTimer?: ReturnType<typeof setTimeout>;
  #retryTimer?: ReturnType<typeof setTimeout>;
  #pendingReject?: (error: unknown) => void;

  readonly handshakeTimeoutMs: number;

  constructor(options: { heartbeatTimeoutMs?: number; handshakeTimeoutMs?: number; fetch?: FetchLike } = {}) {
    super("SSETransport");
    this.heartbeatTimeoutMs = options.heartbeatTimeoutMs ?? 45000;
    this.handshakeTimeoutMs = options.handshakeTimeoutMs ?? SSE_HANDSHAKE_LIMIT_MS;
    this.#fetch = options.fetch ?? ((input, init) => fetch(input, init));
  }

  isConnected(): boolean {
    return this.#state === "connected";
  }
  connectionState(): ConnectionState {
    return this.#state;
  }
  send(): void {}

  connect(url: string, token: string, refresher?: TokenRefresher, sessionId?: string): Promise<void> {
    this.#url = url;
    this.#token = token;
    this.#refresher = refresher;
    this.#sessionId = sessionId;
    this.#attempts = 0;
    this.lastReconnectAttempts = 0;
    this.#state = "connecting";
    return new Promise<void>((resolve, reject) => {
      // Only the connect that started may finish it; disconnect fails it.
      const mine = (error: unknown) => reject(error);
      this.#pendingReject = mine;
      const stillPending = () => this.#pendingReject === mine;
      const fail = (cause: unknown) => {
        if (!stillPending()) return;
        this.#pendingReject = undefined;
        this.#state = "disconnected";
        const error = new NetworkError("SSE connection failed", { cause });
        this.events.emit("error", error);
        this.events.emit("close", {});
        reject(error);
      };
      const succeed = () => {
        if (!stillPending()) return;
        this.#pendingReject = undefined;
        resolve();
      };
      this.#open().then(succeed, async (error) => {
        if (!stillPending()) return;
        if ((error as NetworkError).code === "SSE_UNAUTHORIZED" && this.#refresher) {
          try {
            this.#token = await this.#refresher();
            if (!stillPending()) return;
            await this.#open();
            succeed();
          } catch (second) {
            fail(second);
          }
          return;
        }
        fail(error);
      });
    });
  }

  async #open(): Promise<void> {
    this.#request?.abort();
    const request = new AbortController();
    this.#request = request;
    const connection = ++this.#connection;
    const headers: Record<string, string> = { Accept: "text/event-stream", Authorization: `Bearer ${this.#token}` };
    if (this.#sessionId) headers["X-Session-ID"] = this.#sessionId;
    let response: Response;
    // A handshake that is never answered would hold the session's creation for ever; past the
    // limit it fails like a refused one, and the client falls back to polling.
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      request.abort();
    }, this.handshakeTimeoutMs);
    try {
      response = await this.#fetch(this.#url, { method: "GET", headers, signal: request.signal });
    } catch (error) {
      if (timedOut) throw new NetworkError(`SSE handshake timed out after ${this.handshakeTimeoutMs} ms`, { cause: error });
      throw new NetworkError(error instanceof Error && error.message ? error.message : "Network request failed", { cause: error });
    } finally {
      clearTimeout(timer);
    }
    const type = response.headers.get("content-type") ?? "";
    if (!response.ok || !response.body || !type.includes("text/event-stream")) {
      request.abort();
      throw new NetworkError(`SSE handshake failed (HTTP ${response.status})`, { code: response.status === 401 ? "SSE_UNAUTHORIZED" : "NETWORK_ERROR" });
    }
    if (request.signal.aborted || connection !== this.#connection) throw new NetworkError("SSE stream ended");
    this.#state = "connected";
    this.#restartQuietTimer();
    this.events.emit("open");
    void this.#read(response.body, connection, request);
  }

  #restartQuietTimer(): void {
    if (this.#quietTimer !== undefined) clearTimeout(this.#quietTimer);
    this.#quietTimer = setTimeout(() => void this.#reconnect(), this.heartbeatTimeoutMs);
  }

  #healthy(): void {
    if (this.#attempts > 0) {
      this.lastReconnectAttempts = this.#attempts;
      this.#attempts = 0;
    }
  }

  async #read(body: ReadableStream<Uint8Array>, connection: number, request: AbortController): Promise<void> {
    const reader = body.getReader();
    const decoder = new TextDecoder("utf-8");
    const parser = new StreamLines((line) => this.#line(line, connection), { onOverflow: () => this.#overflow(connection) });
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        if (connection !== this.#connection || request.signal.aborted) return;
        this.#restartQuietTimer();
        parser.push(decoder.decode(value, { stream: true }));
      }
    } catch {
      // a broken read ends the stream like its end does
    }
    if (connection !== this.#connection || request.signal.aborted) return;
    this.events.emit("error", new NetworkError("SSE stream ended"));
    void this.#reconnect();
  }

  #data: string[] = [];
  #dataLength = 0;

  // An event past the bound is dropped, and the stream opened again from a clean state.
  #overflow(connection: number): void {
    if (connection !== this.#connection) return;
    this.#data = [];
    this.#dataLength = 0;
    this.events.emit("error", new NetworkError("SSE event too large"));
    void this.#reconnect();
  }

  #line(line: string, connection: number): void {
    // Lines of a stream given up on (after an overflow, in the same chunk) are not read.
    if (connection !== this.#connection) return;
    if (line.startsWith("data:")) {
      const rest = line.slice(5);
      const data = rest.startsWith(" ") ? rest.slice(1) : rest;
      this.#dataLength += data.length + 1;
      if (this.#dataLength > SSE_MAX_LINE_LENGTH) {
        this.#overflow(connection);
        return;
      }
      this.#data.push(data);
    } else if (line === "") {
      if (this.#data.length === 0) return;
      const text = this.#data.join("\n");
      this.#data = [];
      this.#dataLength = 0;
      const message = parseMessage(text);
      if (message) this.events.emit("message", message);
      this.#healthy();
    } else if (line.startsWith(": heartbeat")) {
      this.#healthy();
    }
  }

  async #reconnect(): Promise<void> {
    if (this.#state === "disconnected") return;
    if (this.#quietTimer !== undefined) clearTimeout(this.#quietTimer);
    this.#request?.abort();
    this.#connection += 1;
    this.#data = [];
    this.#dataLength = 0;
    this.#attempts += 1;
    if (this.#attempts >= SSE_RECONNECT_LIMIT) {
      this.#state = "disconnected";
      this.events.emit("error", new NetworkError(`SSE reconnect failed after ${SSE_RECONNECT_LIMIT} attempts`, { code: "TRANSPORT_DEAD" }));
      this.events.emit("close", {});
      return;
    }
    this.#state = "reconnecting";
    if (this.#refresher) {
      try {
        this.#token = await this.#refresher();
      } catch {
        // the old token stays in use
      }
    }
    if (this.#state !== "reconnecting") return;
    try {
      await this.#open();
    } catch (error) {
      if (this.#state !== "reconnecting") return;
      this.events.emit("error", error);
      this.#retryTimer = setTimeout(() => void this.#reconnect(), 1000 * this.#attempts);
    }
  }

  disconnect(): void {
    if (this.#quietTimer !== undefined) clearTimeout(this.#quietTimer);
    if (this.#retryTimer !== undefined) clearTimeout(this.#retryTimer);
    this.#request?.abort();
    this.#connection += 1;
    this.#state = "disconnected";
    const reject = this.#pendingReject;
    this.#pendingReject = undefined;
    reject?.(new SessionError("SSE connection closed before it opened", "CLIENT_CLOSED"));
    this.events.emit("close", {});
    this.events.removeAllListeners();
    this.#refresher = undefined;
  }
}

// Splits decoded stream text into lines at CR LF, CR or LF. Each chunk is scanned once: the
// unfinished piece is kept as a list of pieces and joined only when its line ends, so a long line
// arriving in many chunks costs its length, not its length times the number of chunks. A CR at
// the end of a chunk ends its line at once, and an LF that opens the next chunk belongs to it.
// A line longer than the bound is dropped unread (the rest of it up to its end too) and told to
// `onOverflow`: the service never sends one, and holding it would let the network fill memory.
export class StreamLines {
  readonly maxLineLength: number;
  #pieces: string[] = [];
  #length = 0;
  #skipLineFeed = false;
  #discarding = false;
  #onLine: (line: string) => void;
  #onOverflow: () => void;

  constructor(onLine: (line: string) => void, options: { maxLineLength?: number; onOverflow?: () => void } = {}) {
    this.#onLine = onLine;
    this.maxLineLength = options.maxLineLength ?? SSE_MAX_LINE_LENGTH;
    this.#onOverflow = options.onOverflow ?? (() => {});
  }

  push(chunk: string): void {
    let start = 0;
    if (this.#skipLineFeed && chunk.length > 0) {
      this.#skipLineFeed = false;
      if (chunk.charCodeAt(0) === 10) start = 1;
    }
    for (let i = start; i < chunk.length; i += 1) {
      const c = chunk.charCodeAt(i);
      if (c !== 10 && c !== 13) continue;
      this.#end(chunk.slice(start, i));
      if (c === 13) {
        if (i + 1 >= chunk.length) this.#skipLineFeed = true;
        else if (chunk.charCodeAt(i + 1) === 10) i += 1;
      }
      start = i + 1;
    }
    if (start < chunk.length) this.#keep(chunk.slice(start));
  }

  #keep(piece: string): void {
    if (this.#discarding) return;
    this.#pieces.push(piece);
    this.#length += piece.length;
    if (this.#length > this.maxLineLength) {
      this.#pieces = [];
      this.#length = 0;
      this.#discarding = true;
      this.#onOverflow();
    }
  }

  #end(last: string): void {
    if (this.#discarding) {
      this.#discarding = false;
      return;
    }
    if (this.#length + last.length > this.maxLineLength) {
      this.#pieces = [];
      this.#length = 0;
      this.#onOverflow();
      return;
    }
    const line = this.#pieces.length === 0 ? last : this.#pieces.join("") + last;
    this.#pieces = [];
    this.#length = 0;
    this.#onLine(line);
  }
}

// ---- WebSocket ----------------------------------------------------------------------------------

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

export class WebSocketTransport extends BaseTransport implements Transport {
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
    super("WebSocketTransport");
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
        this.events.emit("error", new NetworkError("WebSocket connection failed", { cause: error }));
        if (this.#attempts === 0) this.#failPending(new NetworkError("WebSocket connection failed", { cause: error }));
        settled();
        return;
      }
      this.#socket = socket;
      const openLimit = setTimeout(() => {
        this.#detach(socket);
        socket.close();
        const error = new NetworkError("WebSocket connection timed out");
        this.events.emit("error", error);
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
        this.events.emit("open");
        const p = this.#pending;
        this.#pending = undefined;
        p?.resolve();
        settled();
      };
      socket.onerror = () => {
        const error = new NetworkError("WebSocket connection failed");
        this.events.emit("error", error);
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
        this.events.emit("close", { code: ev.code, reason: ev.reason ?? "" });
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
        if (this.#replayPending) this.events.emit("replay", message);
      }
    } else if (message.type !== "auth_ok") {
      this.#replayPending = false;
    }
    this.events.emit("message", message);
  }

  async #authRecovery(): Promise<void> {
    if (this.#refreshInFlight) return;
    const giveUp = () => {
      this.#intentionalClose = true;
      this.#stopPinging();
      if (this.#reconnectTimer !== undefined) clearTimeout(this.#reconnectTimer);
      this.#closeSocket(4000, "Authentication rejected");
      this.events.emit("error", new NetworkError("WebSocket authentication rejected by server", { code: "AUTH_REJECTED" }));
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
        this.events.emit("error", new NetworkError("WebSocket authentication rejected by server", { code: "AUTH_REJECTED" }));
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
      this.events.emit(
        "error",
        new NetworkError(`WebSocket reconnect failed: ${this.#attempts}/${WS_RECONNECT_LIMIT} attempts exhausted`, { code: "TRANSPORT_DEAD" }),
      );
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
    this.events.emit("close", { code: 1000, reason: "" });
    this.events.removeAllListeners();
    this.#refresher = undefined;
  }
}

// ---- addresses and choice ---------------------------------------------------------------------

function absolute(url: string): URL | null {
  try {
    return new URL(url);
  } catch {
    return null;
  }
}

export function stripBase(baseUrl: string): string {
  return baseUrl.trim().replace(/\/$/, "").replace(/\/api$/, "");
}

// A stream address on the service's own host is reached through the configured host. A relative
// address is resolved against the configured base too: fetched as it stands, it would resolve
// against the page's own origin, which is not the service.
export function resolveTransportUrl(serviceUrl: string, baseUrl: string): string {
  const baseText = stripBase(baseUrl);
  const base = absolute(baseText);
  if (!base) return serviceUrl;
  let service = absolute(serviceUrl);
  if (!service) {
    try {
      service = new URL(serviceUrl, `${baseText}/`);
    } catch {
      return serviceUrl;
    }
  }
  const isSocket = service.protocol === "ws:" || service.protocol === "wss:";
  const scheme = isSocket ? (base.protocol === "https:" ? "wss:" : "ws:") : base.protocol;
  return `${scheme}//${base.host}${service.pathname}${service.search}`;
}

export function closeCodeReason(code?: number): string {
  switch (code) {
    case 1008:
      return "policy_violation";
    case 4000:
      return "auth_failure";
    case 4001:
      return "concurrent_session";
    default:
      return "connection_closed";
  }
}

export function supportsSSE(): boolean {
  return typeof ReadableStream !== "undefined" && typeof fetch === "function" && typeof TextDecoder !== "undefined";
}

export function selectTransport(disableWebSocket: boolean, platform: string, streams: boolean = supportsSSE()): TransportName {
  if (disableWebSocket) return platform !== "word" && platform !== "google_docs" && streams ? "sse" : "polling";
  if (platform === "google_docs") return "polling";
  return "websocket";
}

export function selectFallbackTransport(from: TransportName, platform: string): TransportName | null {
  if (from === "websocket") return platform === "word" ? "polling" : "sse";
  if (from === "sse") return "polling";
  return null;
}
