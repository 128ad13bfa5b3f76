// The live connection of a session: the transport tried first, its fallbacks down to polling, and
// what its opening, closing and failures tell the client.
import type { ClientState } from "./clientState";
import type { SdkError } from "./errors";
import { PollingTransport } from "./pollingTransport";
import type { RequestCore } from "./requestCore";
import type { SessionAnswer } from "./requests";
import { SSETransport } from "./sseTransport";
import { closeCodeReason, resolveTransportUrl, selectFallbackTransport, selectTransport, type TokenRefresher, type Transport, type TransportName } from "./transport";
import { WebSocketTransport } from "./webSocketTransport";

export class LiveConnection {
  readonly #state: ClientState;
  readonly #core: RequestCore;
  // What waited in the offline queue goes up whenever a connection opens or opens again.
  readonly #drain: () => Promise<void>;
  #transportConnected = new WeakSet<Transport>();
  #detach?: () => void;

  constructor(state: ClientState, core: RequestCore, drain: () => Promise<void>) {
    this.#state = state;
    this.#core = core;
    this.#drain = drain;
  }

  drop(): void {
    this.#detach?.();
    this.#detach = undefined;
    const t = this.#state.transport;
    this.#state.transport = null;
    try {
      t?.disconnect();
    } catch {
      // a failing disconnect changes nothing here
    }
  }

  #createTransport(name: TransportName): Transport {
    if (name === "sse")
      return new SSETransport({
        heartbeatTimeoutMs: this.#state.config.sseHeartbeatTimeoutMs,
        handshakeTimeoutMs: this.#state.config.streamHandshakeTimeoutMs,
        fetch: this.#state.fetcher,
      });
    if (name === "websocket") return new WebSocketTransport({ socket: this.#state.config.socket });
    return new PollingTransport();
  }

  async #connectOne(t: Transport, session: SessionAnswer, refresher: TokenRefresher | undefined): Promise<string> {
    if (t.name === "websocket") {
      const url = resolveTransportUrl(session.websocket_url ?? "", this.#state.config.baseUrl);
      await t.connect(url, this.#state.accessToken, refresher);
      return url;
    }
    if (t.name === "sse") {
      const url = resolveTransportUrl(session.sse_url ?? "", this.#state.config.baseUrl);
      await t.connect(url, this.#state.accessToken, refresher, session.session_id);
      return url;
    }
    await t.connect("", this.#state.accessToken);
    return "";
  }

  async connect(session: SessionAnswer, creationGeneration: number, closeGeneration: number): Promise<void> {
    this.drop();
    const isStale = () => this.#state.sessionCreateGeneration !== creationGeneration || this.#state.closeGeneration !== closeGeneration;
    const abandon = (t: Transport) => {
      if (this.#state.transport === t) this.drop();
    };
    const refresher = this.#core.tokens.refresher();
    let current = this.#createTransport(selectTransport(this.#state.config.disableWebSocket === true, this.#state.config.platform));
    this.#state.transport = current;
    let url: string;
    try {
      url = await this.#connectOne(current, session, refresher);
    } catch (error) {
      if (isStale()) return abandon(current);
      const fallback = selectFallbackTransport(current.name, this.#state.config.platform);
      if (!fallback) throw error;
      const reason = (error as Error)?.message || "Connection failed";
      this.#state.events.emit("transport:fallback", { from: current.name, to: fallback, reason });
      current.disconnect();
      current = this.#createTransport(fallback);
      this.#state.transport = current;
      try {
        url = await this.#connectOne(current, session, refresher);
      } catch (second) {
        if (isStale()) return abandon(current);
        this.#state.events.emit("transport:fallback", { from: current.name, to: "polling", reason: (second as Error)?.message || "Connection failed" });
        current.disconnect();
        current = this.#createTransport("polling");
        this.#state.transport = current;
        url = await this.#connectOne(current, session, refresher);
      }
    }
    if (isStale()) return abandon(current);
    this.#transportConnected.add(current);
    this.#attachListeners(current);
    this.#state.events.emit("transport:connect", { transport: current.name, url });
    void this.#drain();
  }

  #attachListeners(t: Transport): void {
    const onClose = (ev: { code?: number } = {}) => {
      this.#state.config.onConnectionChange?.(false);
      if (this.#state.transport) {
        const payload: Record<string, unknown> = { transport: t.name, reason: closeCodeReason(ev?.code) };
        if (typeof ev?.code === "number") payload.code = ev.code;
        this.#state.events.emit("transport:disconnect", payload);
      }
      if (ev?.code === 4000) this.#state.config.onAuthExpired?.();
    };
    const onOpen = () => {
      if (!this.#state.requestsFailing) this.#state.config.onConnectionChange?.(true);
      if (this.#transportConnected.has(t)) {
        this.#state.events.emit("transport:reconnect", { transport: t.name, attempt: t.lastReconnectAttempts, delayMs: 0 });
        void this.#drain();
      }
    };
    const onError = (error: SdkError) => {
      if (error?.code === "TRANSPORT_DEAD" && this.#state.transport) {
        this.#state.events.emit("transport:dead", { lastTransport: t.name, lastState: t.connectionState(), reason: error.message });
        this.#state.config.onError?.(error);
        if (t.name === "sse") queueMicrotask(() => void this.#switchToPolling(t, error.message));
      } else if (error?.code === "AUTH_REJECTED") {
        this.#state.config.onAuthExpired?.();
      }
    };
    t.on("close", onClose);
    t.on("open", onOpen);
    t.on("error", onError);
    this.#detach = () => {
      t.off("close", onClose);
      t.off("open", onOpen);
      t.off("error", onError);
    };
  }

  async #switchToPolling(dead: Transport, reason: string): Promise<void> {
    if (this.#state.transport !== dead) return;
    this.#state.events.emit("transport:fallback", { from: "sse", to: "polling", reason });
    this.#detach?.();
    this.#detach = undefined;
    dead.disconnect();
    const polling = new PollingTransport();
    this.#state.transport = polling;
    await polling.connect();
    this.#transportConnected.add(polling);
    this.#attachListeners(polling);
    // Polling opens without asking the service: it is connected only while requests succeed.
    if (!this.#state.requestsFailing) this.#state.config.onConnectionChange?.(true);
    this.#state.events.emit("transport:connect", { transport: "polling", url: "" });
    void this.#drain();
  }
}
