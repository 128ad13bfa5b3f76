// Integration sessions of the service client: creation, heartbeat, close, the push transport with
// its fallbacks, and the offline queue that drains when the connection is back.
import { assertContentWithinLimit, AuthError, SdkError, SessionError, ValidationError } from "./errors";
import { DebounceEngine } from "./debounce";
import { RateLimiter, type OfflineQueueEntry } from "./offlineQueue";
import { PollingTransport } from "./pollingTransport";
import { SSETransport } from "./sseTransport";
import {
  closeCodeReason,
  resolveTransportUrl,
  selectFallbackTransport,
  selectTransport,
  type TokenRefresher,
  type Transport,
  type TransportName,
} from "./transport";
import { WebSocketTransport } from "./webSocketTransport";
import { RequestCore, SESSIONS } from "./requestCore";
import type { CheckRequest, CheckResult, SessionAnswer, SyncRequest, Waiter } from "./requests";

// The first probe after a failure, then doubling up to the longest wait between two.
const PROBE_FIRST_MS = 2000;
const PROBE_MAX_MS = 15000;


export abstract class SessionClient extends RequestCore {
  debounceEngine: DebounceEngine | null = null;
  pendingDebounceResolvers = new Map<string, Waiter[]>();
  #heartbeatTimer?: ReturnType<typeof setTimeout>;
  #heartbeatGen = 0;
  #heartbeatFailures = 0;
  protected wsCancellers = new Set<() => void>();
  #transportConnected = new WeakSet<Transport>();
  #probeTimer?: ReturnType<typeof setTimeout>;
  #detach?: () => void;

  // ---- sessions --------------------------------------------------------------------------------

  #rejectDebounced(message: string): void {
    const waiters = [...this.pendingDebounceResolvers.values()].flat();
    this.pendingDebounceResolvers.clear();
    for (const w of waiters) {
      if (w.onAbort) w.signal?.removeEventListener("abort", w.onAbort);
      w.reject(new SessionError(message));
    }
  }

  #abandonSession(): void {
    this.clearHeartbeatTimer();
    this.#dropTransport();
    if (this.session) {
      this.session = null;
      this.expiresAtMs = null;
      this.refreshHandle = null;
      this.rateLimiter = null;
      this.entityMemo.clear();
      this.debounceEngine?.cancel();
      this.#rejectDebounced("Session replaced while validation was debounced");
    }
  }

  #dropTransport(): void {
    this.#detach?.();
    this.#detach = undefined;
    const t = this.transport;
    this.transport = null;
    try {
      t?.disconnect();
    } catch {
      // a failing disconnect changes nothing here
    }
  }

  #deleteSession(sessionId: string): void {
    void this.httpRequest(`${SESSIONS}/${sessionId}`, { method: "DELETE" }, { teardown: true }).catch(() => {});
  }

  async initOfflineQueue(): Promise<void> {
    await this.offlineQueue.init();
  }

  async createSession(options: { projectId: string; platform?: string; clientVersion?: string; capabilities?: string[]; deviceInfo?: Record<string, unknown> | null }): Promise<SessionAnswer> {
    const generation = ++this.sessionCreateGeneration;
    const closeGen = this.closeGeneration;
    this.#abandonSession();
    const stale = (): SessionError | null => {
      if (this.closeGeneration !== closeGen) return new SessionError("Client closed during session creation", "CLIENT_CLOSED");
      if (this.sessionCreateGeneration !== generation) return this.superseded();
      return null;
    };
    let answer: SessionAnswer;
    const answered = this.noteAnswerTime();
    try {
      answer = await this.httpRequest<SessionAnswer>(
        SESSIONS,
        {
          method: "POST",
          body: {
            project_id: options.projectId,
            platform: options.platform ?? this.config.platform,
            client_version: options.clientVersion ?? "unknown",
            capabilities: options.capabilities ?? [],
            device_info: options.deviceInfo ?? null,
          },
        },
        { creationGeneration: generation, onAnswer: answered.switch },
      );
    } catch (error) {
      if (error instanceof SessionError && (error.code === "CLIENT_CLOSED" || error.code === "SESSION_SUPERSEDED")) throw error;
      throw stale() ?? error;
    }
    const late = stale();
    if (late) {
      this.#deleteSession(answer.session_id);
      throw late;
    }
    this.session = answer;
    this.entityMemo.clear();
    this.setExpiry(answer.expires_at, answered.time());
    this.refreshHandle = answer.refresh_handle ?? null;
    if (answer.access_token) this.accessToken = answer.access_token;
    const rpm = answer.config?.rate_limit_rpm ?? 0;
    this.rateLimiter = rpm > 0 ? new RateLimiter(rpm, this.events) : null;
    this.#rejectDebounced("Session replaced while validation was debounced");
    this.debounceEngine?.cancel();
    this.debounceEngine = null;
    const debounceMs = answer.config?.debounce_ms ?? 0;
    if (this.config.enableDebounce !== false && debounceMs > 0) {
      const max = this.config.debounceMaxPartitions;
      if (max !== undefined && !(Number.isInteger(max) && max >= 1)) {
        throw new ValidationError("debounceMaxPartitions must be a finite integer greater than or equal to 1", "INVALID_DEBOUNCE_MAX_PARTITIONS");
      }
      this.debounceEngine = new DebounceEngine({ baseDebounceMs: debounceMs, criticalKeywords: this.config.criticalKeywords }, max);
    }
    try {
      await this.connectTransport(answer, generation, closeGen);
      const after = stale();
      if (after) throw after;
    } catch (error) {
      if (error instanceof SessionError && (error.code === "CLIENT_CLOSED" || error.code === "SESSION_SUPERSEDED")) {
        if (this.session === answer) this.#abandonSession();
        this.#deleteSession(answer.session_id);
      }
      throw error;
    }
    this.#startAutoHeartbeat();
    return answer;
  }

  async heartbeat(): Promise<{ session_id: string; status: string; expires_at: string; canon_version?: string | null }> {
    const answered = this.noteAnswerTime();
    const answer = await this.httpRequest<{ session_id: string; status: string; expires_at: string; canon_version?: string | null }>(
      this.sessionPath("/heartbeat"),
      { method: "POST" },
      { onAnswer: answered.switch },
    );
    if (this.session && answer?.expires_at) {
      this.session.expires_at = answer.expires_at;
      this.setExpiry(answer.expires_at, answered.time());
    }
    this.events.emit("session:heartbeat", { sessionId: answer?.session_id, status: answer?.status, expiresAt: answer?.expires_at });
    this.emitCanonVersion(answer?.canon_version, "heartbeat");
    return answer;
  }

  protected clearHeartbeatTimer(): void {
    if (this.#heartbeatTimer !== undefined) clearTimeout(this.#heartbeatTimer);
    this.#heartbeatTimer = undefined;
    this.#heartbeatGen += 1;
  }

  #startAutoHeartbeat(): void {
    if (!this.config.autoHeartbeat) return;
    const interval = this.session?.config?.heartbeat_interval_ms ?? 0;
    this.clearHeartbeatTimer();
    this.#heartbeatFailures = 0;
    if (!(interval > 0)) return;
    const gen = this.#heartbeatGen;
    const schedule = (delay: number) => {
      this.#heartbeatTimer = setTimeout(async () => {
        const sessionId = this.session?.session_id;
        try {
          await this.heartbeat();
          if (gen !== this.#heartbeatGen) return;
          this.#heartbeatFailures = 0;
          schedule(interval);
        } catch (error) {
          if (gen !== this.#heartbeatGen) return;
          if (error instanceof AuthError) {
            this.clearHeartbeatTimer();
            this.events.emit("session:disconnected", { sessionId, consecutiveFailures: 0, reason: error });
            return;
          }
          this.#heartbeatFailures += 1;
          if (this.#heartbeatFailures >= 3) {
            this.clearHeartbeatTimer();
            this.events.emit("session:disconnected", { sessionId, consecutiveFailures: this.#heartbeatFailures });
            return;
          }
          schedule(Math.min(interval * 2 ** this.#heartbeatFailures, interval * 8));
        }
      }, delay);
    };
    schedule(interval);
  }

  // Nothing else would ask: polling sends nothing of its own and a dead stream stays dead, so
  // without a probe the queue would wait for the writer's next save.
  protected onServiceLost(): void {
    if (this.#probeTimer !== undefined) return;
    const closeGen = this.closeGeneration;
    const probe = (delay: number) => {
      this.#probeTimer = setTimeout(async () => {
        if (closeGen !== this.closeGeneration || !this.requestsFailing || !this.session) {
          this.#probeTimer = undefined;
          return;
        }
        try {
          await this.heartbeat();
        } catch {
          // still away
        }
        if (closeGen === this.closeGeneration && this.requestsFailing && this.session) probe(Math.min(delay * 2, PROBE_MAX_MS));
        else this.#probeTimer = undefined;
      }, delay);
    };
    probe(PROBE_FIRST_MS);
  }

  async close(): Promise<void> {
    this.closeGeneration += 1;
    if (this.#probeTimer !== undefined) clearTimeout(this.#probeTimer);
    this.#probeTimer = undefined;
    this.clearHeartbeatTimer();
    for (const cancel of [...this.wsCancellers]) cancel();
    this.debounceEngine?.cancel();
    this.#rejectDebounced("Client closed while validation was debounced");
    this.#dropTransport();
    if (this.session) {
      this.#deleteSession(this.session.session_id);
      this.session = null;
      this.expiresAtMs = null;
    }
    this.refreshHandle = null;
    this.rateLimiter = null;
    this.cache.clear();
    this.entityMemo.clear();
    this.events.removeAllListeners();
  }

  // ---- transports ------------------------------------------------------------------------------

  #createTransport(name: TransportName): Transport {
    if (name === "sse") return new SSETransport({
        heartbeatTimeoutMs: this.config.sseHeartbeatTimeoutMs,
        handshakeTimeoutMs: this.config.streamHandshakeTimeoutMs,
        fetch: this.fetcher,
      });
    if (name === "websocket") return new WebSocketTransport({ socket: this.config.socket });
    return new PollingTransport();
  }

  async #connectOne(t: Transport, session: SessionAnswer, refresher: TokenRefresher | undefined): Promise<string> {
    if (t.name === "websocket") {
      const url = resolveTransportUrl(session.websocket_url ?? "", this.config.baseUrl);
      await t.connect(url, this.accessToken, refresher);
      return url;
    }
    if (t.name === "sse") {
      const url = resolveTransportUrl(session.sse_url ?? "", this.config.baseUrl);
      await t.connect(url, this.accessToken, refresher, session.session_id);
      return url;
    }
    await t.connect("", this.accessToken);
    return "";
  }

  async connectTransport(session: SessionAnswer, creationGeneration: number, closeGeneration: number): Promise<void> {
    this.#dropTransport();
    const isStale = () => this.sessionCreateGeneration !== creationGeneration || this.closeGeneration !== closeGeneration;
    const abandon = (t: Transport) => {
      if (this.transport === t) this.#dropTransport();
    };
    const refresher = this.makeTokenRefresher();
    let current = this.#createTransport(selectTransport(this.config.disableWebSocket === true, this.config.platform));
    this.transport = current;
    let url: string;
    try {
      url = await this.#connectOne(current, session, refresher);
    } catch (error) {
      if (isStale()) return abandon(current);
      const fallback = selectFallbackTransport(current.name, this.config.platform);
      if (!fallback) throw error;
      const reason = (error as Error)?.message || "Connection failed";
      this.events.emit("transport:fallback", { from: current.name, to: fallback, reason });
      current.disconnect();
      current = this.#createTransport(fallback);
      this.transport = current;
      try {
        url = await this.#connectOne(current, session, refresher);
      } catch (second) {
        if (isStale()) return abandon(current);
        this.events.emit("transport:fallback", { from: current.name, to: "polling", reason: (second as Error)?.message || "Connection failed" });
        current.disconnect();
        current = this.#createTransport("polling");
        this.transport = current;
        url = await this.#connectOne(current, session, refresher);
      }
    }
    if (isStale()) return abandon(current);
    this.#transportConnected.add(current);
    this.#attachListeners(current);
    this.events.emit("transport:connect", { transport: current.name, url });
    void this.drainOfflineQueueIfNeeded();
  }

  #attachListeners(t: Transport): void {
    const onClose = (ev: { code?: number } = {}) => {
      this.config.onConnectionChange?.(false);
      if (this.transport) {
        const payload: Record<string, unknown> = { transport: t.name, reason: closeCodeReason(ev?.code) };
        if (typeof ev?.code === "number") payload.code = ev.code;
        this.events.emit("transport:disconnect", payload);
      }
      if (ev?.code === 4000) this.config.onAuthExpired?.();
    };
    const onOpen = () => {
      if (!this.requestsFailing) this.config.onConnectionChange?.(true);
      if (this.#transportConnected.has(t)) {
        this.events.emit("transport:reconnect", { transport: t.name, attempt: t.lastReconnectAttempts, delayMs: 0 });
        void this.drainOfflineQueueIfNeeded();
      }
    };
    const onError = (error: SdkError) => {
      if (error?.code === "TRANSPORT_DEAD" && this.transport) {
        this.events.emit("transport:dead", { lastTransport: t.name, lastState: t.connectionState(), reason: error.message });
        this.config.onError?.(error);
        if (t.name === "sse") queueMicrotask(() => void this.#switchToPolling(t, error.message));
      } else if (error?.code === "AUTH_REJECTED") {
        this.config.onAuthExpired?.();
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
    if (this.transport !== dead) return;
    this.events.emit("transport:fallback", { from: "sse", to: "polling", reason });
    this.#detach?.();
    this.#detach = undefined;
    dead.disconnect();
    const polling = new PollingTransport();
    this.transport = polling;
    await polling.connect();
    this.#transportConnected.add(polling);
    this.#attachListeners(polling);
    // Polling opens without asking the service: it is connected only while requests succeed.
    if (!this.requestsFailing) this.config.onConnectionChange?.(true);
    this.events.emit("transport:connect", { transport: "polling", url: "" });
    void this.drainOfflineQueueIfNeeded();
  }

  // ---- offline queue ---------------------------------------------------------------------------

  async clearQueue(): Promise<void> {
    await this.offlineQueue.clear();
  }

  async drainOfflineQueueIfNeeded(): Promise<void> {
    if (this.isDraining || !this.wasOffline || this.offlineQueue.isEmpty()) return;
    this.events.emit("queue:drain:start", { queueSize: this.offlineQueue.size() });
    const started = Date.now();
    this.isDraining = true;
    this.wasOffline = false;
    const noted = this.session;
    try {
      const counts = await this.offlineQueue.drain(async (entry: OfflineQueueEntry) => {
        if (!noted || !this.session) throw new SessionError("Client closed during offline-queue drain", "CLIENT_CLOSED");
        if (this.session !== noted) throw new SessionError("Session replaced during offline-queue drain", "CLIENT_CLOSED");
        const params = entry.params as { content: string };
        assertContentWithinLimit(params.content, noted.config?.max_content_length);
        // An entry queued before uploads carried their send time counts from its queueing.
        if (entry.type === "sync") await this.executeSync({ issuedAt: entry.timestamp, ...(entry.params as SyncRequest) }, true);
        else await this.executeValidate(entry.params as CheckRequest, { bypassLimiter: true });
      });
      this.events.emit("queue:drain:complete", { ...counts, durationMs: Date.now() - started });
    } finally {
      this.isDraining = false;
    }
  }

  protected abstract executeSync(request: SyncRequest, bypassLimiter: boolean): Promise<Record<string, unknown>>;
  protected abstract executeValidate(request: CheckRequest, options?: { bypassLimiter?: boolean }): Promise<CheckResult>;
}
