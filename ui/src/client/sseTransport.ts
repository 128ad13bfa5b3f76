// The server-sent-events stream: one long GET read line by line, opened again when it ends or
// stays quiet past the heartbeat's limit, and given up after a few tries.
import { NetworkError, SessionError } from "./errors";
import { EventEmitter } from "./events";
import { parseMessage, type ConnectionState, type FetchLike, type TokenRefresher, type Transport } from "./transport";

const SSE_RECONNECT_LIMIT = 5;

// As long as a WebSocket may take to open.
const SSE_HANDSHAKE_LIMIT_MS = 10000;
// Far above the largest event the service sends (a check result, whose cache bound is 512 K
// characters of JSON); the same bound holds for the data lines of one event together.
const SSE_MAX_LINE_LENGTH = 4 * 1024 * 1024;

export class SSETransport implements Transport {
  readonly #events = new EventEmitter("SSETransport listener");
  readonly on: Transport["on"] = (event, listener) => this.#events.on(event, listener);
  readonly off: Transport["off"] = (event, listener) => this.#events.off(event, listener);
  lastReconnectAttempts = 0;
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
        this.#events.emit("error", error);
        this.#events.emit("close", {});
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
    this.#events.emit("open");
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
    this.#events.emit("error", new NetworkError("SSE stream ended"));
    void this.#reconnect();
  }

  #data: string[] = [];
  #dataLength = 0;

  // An event past the bound is dropped, and the stream opened again from a clean state.
  #overflow(connection: number): void {
    if (connection !== this.#connection) return;
    this.#data = [];
    this.#dataLength = 0;
    this.#events.emit("error", new NetworkError("SSE event too large"));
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
      if (message) this.#events.emit("message", message);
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
      this.#events.emit("error", new NetworkError(`SSE reconnect failed after ${SSE_RECONNECT_LIMIT} attempts`, { code: "TRANSPORT_DEAD" }));
      this.#events.emit("close", {});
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
      this.#events.emit("error", error);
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
    this.#events.emit("close", {});
    this.#events.removeAllListeners();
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
