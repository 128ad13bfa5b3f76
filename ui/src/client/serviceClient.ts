// The interface's only road to the web service's integration interface: one client per linked
// manuscript, one integration session at a time, and every upload, check and lookup inside it.
import {
  abortError,
  assertContentWithinLimit,
  AuthError,
  authFailureReason,
  ByokKeyRejectedError,
  ClientUpdateRequiredError,
  CrossProjectError,
  errorDetail,
  isAbortError,
  NetworkError,
  parseFairUseQuota,
  parseRetryAfter,
  PlatformUnavailableError,
  pollUntil,
  PollTimeoutError,
  RateLimitError,
  retryWithBackoff,
  sanitizeErrorBody,
  SdkError,
  ServerError,
  SessionError,
  throwIfAborted,
  ValidationError,
  ValidationTimeoutError,
  type AuthFailureInfo,
} from "./errors";
import { EventEmitter } from "./events";
import { LRUCache } from "./lru";
import { DebounceEngine } from "./debounce";
import { OfflineQueue, RateLimiter, type OfflineQueueEntry, type OfflineStorage } from "./offlineQueue";
import {
  closeCodeReason,
  PollingTransport,
  resolveTransportUrl,
  selectFallbackTransport,
  selectTransport,
  SSETransport,
  stripBase,
  WebSocketTransport,
  type FetchLike,
  type ServiceMessage,
  type SocketFactory,
  type TokenRefresher,
  type Transport,
  type TransportName,
} from "./transports";
import {
  checkMode,
  computeCacheKey,
  cutParagraphMap,
  mergePartResults,
  splitUnitContent,
  validationIdempotencyKey,
  type CheckRequest,
  type CheckResult,
  type ParagraphMap,
} from "./checks";

export interface ClientConfig {
  baseUrl: string;
  token: string;
  platform: string;
  refreshHandle?: string;
  onConnectionChange?: (connected: boolean) => void;
  onAuthExpired?: (info?: AuthFailureInfo) => void;
  onError?: (error: unknown) => void;
  onBeforeRequest?: (info: { path: string; method: string }) => void;
  getRefreshedToken?: () => Promise<string | null | undefined>;
  onRefreshHandleRotated?: (info: { refreshHandle: string; sessionId?: string; accessToken: string; accessTokenExpiresAt?: string }) => void;
  autoHeartbeat?: boolean;
  disableWebSocket?: boolean;
  sseHeartbeatTimeoutMs?: number;
  validationTimeoutMs?: number;
  cacheCapacity?: number;
  cacheTtlMs?: number | null;
  maxCacheValueSize?: number | null;
  enableDebounce?: boolean;
  debounceMaxPartitions?: number;
  criticalKeywords?: string[];
  offlineQueueMaxSize?: number;
  offlineQueueTtlMs?: number;
  offlineStorage?: OfflineStorage;
  // Seams: the HTTP stack and the socket; the web view's own by default.
  fetch?: FetchLike;
  socket?: SocketFactory;
}

export interface SessionAnswer {
  session_id: string;
  expires_at?: string;
  refresh_handle?: string;
  access_token?: string;
  config?: {
    rate_limit_rpm?: number;
    debounce_ms?: number;
    max_content_length?: number;
    heartbeat_interval_ms?: number;
    features?: string[];
  };
  sse_url?: string;
  websocket_url?: string;
  [key: string]: unknown;
}

export interface SyncRequest {
  documentId?: string | null;
  documentName: string;
  content: string;
  baseVersion?: number | null;
  syncType?: string;
  platformMetadata?: Record<string, unknown>;
  idempotencyKey?: string | null;
  lineage?: boolean;
  baseEtag?: string | null;
  force?: boolean;
  forceEtag?: string | null;
  signal?: AbortSignal;
}

export interface SourceUnitReport {
  unit_key: string;
  unit_label: string | null;
  state: "skipped" | "unreadable";
  reason: null;
  source_signal: string;
}

interface RequestInit2 {
  method?: string;
  body?: unknown;
  signal?: AbortSignal;
  headers?: Record<string, string>;
}

interface RequestSwitches {
  alreadyRefreshed?: boolean;
  // The session token refresh itself: its refusal is the refresh's failure, not an expiry to report.
  refreshRequest?: boolean;
  teardown?: boolean;
  creationGeneration?: number;
  retryServerErrors?: boolean;
}

const SESSIONS = "/api/v1/integrations/sessions";
const EXPIRY_RENEW_MS = 60000;
const WS_CHECK_WAIT_MS = 30000;

const positiveOr = (value: number | null | undefined, fallback: number): number | undefined =>
  value === undefined ? fallback : typeof value === "number" && Number.isFinite(value) && value > 0 ? value : undefined;

type Waiter = { resolve: (r: CheckResult) => void; reject: (e: unknown) => void; signal?: AbortSignal; onAbort?: () => void };

export class ServiceClient {
  readonly config: ClientConfig;
  readonly events = new EventEmitter();
  session: SessionAnswer | null = null;
  expiresAtMs: number | null = null;
  refreshHandle: string | null;
  refreshInFlight: Promise<string | undefined> | null = null;
  inHostRefresh = false;
  closeGeneration = 0;
  sessionCreateGeneration = 0;
  transport: Transport | null = null;
  rateLimiter: RateLimiter | null = null;
  debounceEngine: DebounceEngine | null = null;
  pendingDebounceResolvers = new Map<string, Waiter[]>();
  readonly cache: LRUCache<CheckResult>;
  readonly offlineQueue: OfflineQueue;
  wasOffline = false;
  isDraining = false;
  entityMemo = new Map<string, unknown>();
  lastCanonVersion: string | null = null;
  lastValidateResult: CheckResult | null = null;
  #token: string;
  #fetch: FetchLike;
  #heartbeatTimer?: ReturnType<typeof setTimeout>;
  #heartbeatGen = 0;
  #heartbeatFailures = 0;
  #wsCancellers = new Set<() => void>();
  #transportConnected = new WeakSet<Transport>();
  #refreshErrors = new WeakSet<object>();
  #detach?: () => void;

  constructor(config: ClientConfig) {
    this.config = config;
    this.#token = config.token;
    this.refreshHandle = config.refreshHandle ?? null;
    this.#fetch = config.fetch ?? ((input, init) => fetch(input, init));
    this.cache = new LRUCache<CheckResult>({
      capacity: config.cacheCapacity ?? 128,
      ttlMs: positiveOr(config.cacheTtlMs, 300000),
      maxValueSize: positiveOr(config.maxCacheValueSize, 524288),
    });
    this.offlineQueue = new OfflineQueue({
      maxSize: config.offlineQueueMaxSize,
      ttlMs: config.offlineQueueTtlMs,
      storage: config.offlineStorage,
      events: this.events,
    });
  }

  get token(): string {
    return this.#token;
  }

  getCanonVersion(): string | null {
    return this.lastCanonVersion;
  }

  hasFeature(feature: string): boolean {
    return this.session?.config?.features?.includes(feature) ?? false;
  }

  getTransportName(): TransportName | null {
    return this.transport?.name ?? null;
  }

  // ---- request core ----------------------------------------------------------------------------

  buildUrl(path: string): string {
    return `${stripBase(this.config.baseUrl)}${path}`;
  }

  requireSession(): SessionAnswer {
    if (!this.session) throw new SessionError("No active session. Call createSession() first.", "NO_SESSION");
    return this.session;
  }

  #sessionPath(suffix: string): string {
    return `${SESSIONS}/${this.requireSession().session_id}${suffix}`;
  }

  async httpRequest<T = unknown>(path: string, request: RequestInit2 = {}, switches: RequestSwitches = {}): Promise<T> {
    throwIfAborted(request.signal);
    const closeGen = this.closeGeneration;
    const method = (request.method ?? "GET").toUpperCase();
    const isHeartbeat = path.endsWith("/heartbeat");
    if (!isHeartbeat && this.config.onBeforeRequest) {
      try {
        this.config.onBeforeRequest({ path, method });
      } catch {
        // told, never awaited, never failing the request
      }
    }
    if (this.expiresAtMs !== null && !isHeartbeat && !path.endsWith("/sessions") && !path.endsWith(":refresh") && method !== "DELETE") {
      const remaining = this.expiresAtMs - Date.now();
      if (remaining <= 0) {
        this.#clearHeartbeatTimer();
        throw new SessionError("Session has expired. Create a new session to continue.", "SESSION_EXPIRED");
      }
      if (remaining <= EXPIRY_RENEW_MS && this.session) {
        this.events.emit("session:expiring", { sessionId: this.session.session_id, expiresAt: new Date(this.expiresAtMs).toISOString(), remainingMs: remaining });
        try {
          await this.heartbeat();
        } catch {
          this.#clearHeartbeatTimer();
        }
      }
    }
    const send = () => this.#send<T>(path, method, request, switches, closeGen);
    return retryWithBackoff(send, {
      maxAttempts: switches.retryServerErrors === false ? 1 : 3,
      initialDelayMs: 500,
      shouldRetry: (e) => e instanceof ServerError && !this.#refreshErrors.has(e),
      events: this.events,
      operationName: `${method} ${path}`,
    });
  }

  #headers(request: RequestInit2): Record<string, string> {
    const headers: Record<string, string> = {
      ...request.headers,
      "Content-Type": "application/json",
      Authorization: `Bearer ${this.#token}`,
    };
    if (this.session) {
      headers["X-Session-ID"] = this.session.session_id;
      headers["X-Integration-Platform"] = this.config.platform;
    }
    return headers;
  }

  async #send<T>(path: string, method: string, request: RequestInit2, switches: RequestSwitches, closeGen: number): Promise<T> {
    let response: Response;
    try {
      response = await this.#fetch(this.buildUrl(path), {
        method,
        headers: this.#headers(request),
        body: request.body === undefined ? undefined : JSON.stringify(request.body),
        signal: request.signal,
      });
    } catch (error) {
      if (request.signal?.aborted || isAbortError(error)) throw request.signal ? abortError(request.signal) : error;
      if (error instanceof SdkError) throw error;
      const message = error instanceof Error && error.message ? error.message : "Network request failed";
      throw new NetworkError(message, { cause: error });
    }
    if (!response.ok) {
      const text = await response.text().catch(() => "");
      if (response.status === 401) return this.#unauthorized<T>(path, method, request, switches, closeGen, text, response);
      throw this.#statusError(path, method, response, text);
    }
    if (this.transport instanceof PollingTransport) this.transport.markSuccess();
    const text = await response.text();
    // A success without a body (204, or an empty 200) is an answer of null, not a parse failure.
    if (text.trim() === "") return null as T;
    return JSON.parse(text) as T;
  }

  #statusError(path: string, method: string, response: Response, text: string): SdkError {
    const status = response.status;
    const body = sanitizeErrorBody(text);
    const detail = errorDetail(text);
    if (status === 429) {
      return new RateLimitError(`HTTP 429: ${body || "Rate limit exceeded"}`, {
        retryAfterMs: parseRetryAfter(response.headers.get("Retry-After")),
        quota: parseFairUseQuota(text),
      });
    }
    if (status === 426) {
      if (detail?.error === "update_required") {
        const str = (v: unknown) => (typeof v === "string" ? v : undefined);
        return new ClientUpdateRequiredError(str(detail.message) ?? undefined, str(detail.minimum_version), str(detail.client_version));
      }
      return new ClientUpdateRequiredError();
    }
    if (status === 502 && detail?.error_code === "byok_key_rejected") {
      return new ByokKeyRejectedError(typeof detail.message === "string" ? detail.message : undefined, typeof detail.manage_url === "string" ? detail.manage_url : undefined);
    }
    if (status >= 500) return new ServerError(`HTTP ${status}: ${body || "Server error"}`, parseRetryAfter(response.headers.get("Retry-After")));
    if (status === 404 && method === "POST" && path.endsWith("/integrations/sessions")) return new PlatformUnavailableError(this.config.platform);
    if (status === 404 && detail?.error === "cross_project_document") {
      return new CrossProjectError(typeof detail.message === "string" ? detail.message : undefined);
    }
    return new ValidationError(`HTTP ${status}: ${body || "Request failed"}`);
  }

  #closedDuringRefresh(): SessionError {
    return new SessionError("Client closed during token refresh", "CLIENT_CLOSED");
  }

  #superseded(): SessionError {
    return new SessionError("Session creation superseded by a newer createSession call", "SESSION_SUPERSEDED");
  }

  async #unauthorized<T>(path: string, method: string, request: RequestInit2, switches: RequestSwitches, closeGen: number, text: string, response: Response): Promise<T> {
    if (switches.teardown || this.closeGeneration !== closeGen) {
      throw new SessionError("Client closed before the request completed", "CLIENT_CLOSED");
    }
    const overtaken = () => switches.creationGeneration !== undefined && switches.creationGeneration !== this.sessionCreateGeneration;
    if (overtaken()) throw this.#superseded();
    if (!switches.alreadyRefreshed && (this.refreshHandle || this.config.getRefreshedToken)) {
      let token: string | undefined;
      try {
        token = await this.sharedRefresh();
      } catch (error) {
        if (error instanceof NetworkError || error instanceof ServerError || error instanceof RateLimitError) {
          this.#refreshErrors.add(error);
          throw error;
        }
        if (error instanceof SessionError && (error.code === "CLIENT_CLOSED" || error.code === "SESSION_SUPERSEDED")) throw error;
        token = undefined; // the refresh was refused: fall through to the expiry
      }
      if (token) {
        if (overtaken()) throw this.#superseded();
        return this.#send<T>(path, method, request, { ...switches, alreadyRefreshed: true }, closeGen);
      }
      if (this.closeGeneration !== closeGen) throw this.#closedDuringRefresh();
      if (overtaken()) throw this.#superseded();
    }
    const requestId = response.headers.get("X-Request-ID");
    const info: AuthFailureInfo = { reason: authFailureReason(text) };
    if (requestId !== null) info.requestId = requestId;
    if (switches.refreshRequest) throw new AuthError("HTTP 401: Authentication expired or revoked", info);
    try {
      this.config.onAuthExpired?.(info);
    } catch {
      // the program's answer to an expiry never changes this failure
    }
    throw new AuthError("HTTP 401: Authentication expired or revoked", info);
  }

  // ---- token refresh ---------------------------------------------------------------------------

  sharedRefresh(): Promise<string | undefined> {
    if (!this.refreshInFlight) {
      this.refreshInFlight = this.#refreshOnce().finally(() => {
        this.refreshInFlight = null;
      });
    }
    return this.refreshInFlight;
  }

  async #refreshOnce(): Promise<string | undefined> {
    const closeGen = this.closeGeneration;
    if (this.refreshHandle) {
      try {
        const answer = await this.httpRequest<{ refresh_handle: string; access_token: string; expires_at?: string; access_token_expires_at?: string }>(
          `${SESSIONS}:refresh`,
          { method: "POST", body: { refresh_handle: this.refreshHandle } },
          { alreadyRefreshed: true, refreshRequest: true, retryServerErrors: false },
        );
        if (this.closeGeneration !== closeGen) throw this.#closedDuringRefresh();
        this.refreshHandle = answer.refresh_handle;
        this.#token = answer.access_token;
        if (this.session && answer.expires_at) {
          this.session.expires_at = answer.expires_at;
          this.#setExpiry(answer.expires_at);
        }
        try {
          this.config.onRefreshHandleRotated?.({
            refreshHandle: answer.refresh_handle,
            sessionId: this.session?.session_id,
            accessToken: answer.access_token,
            accessTokenExpiresAt: answer.access_token_expires_at,
          });
        } catch {
          // told only
        }
        return answer.access_token;
      } catch (error) {
        if (error instanceof NetworkError || error instanceof ServerError || error instanceof RateLimitError) throw error;
        if (error instanceof SessionError && error.code === "CLIENT_CLOSED") throw error;
        // the handle was refused: the host may still have a token
      }
    }
    if (this.config.getRefreshedToken) {
      this.inHostRefresh = true;
      let token: string | null | undefined;
      try {
        token = await this.config.getRefreshedToken();
      } finally {
        this.inHostRefresh = false;
      }
      if (this.closeGeneration !== closeGen) throw this.#closedDuringRefresh();
      if (token) {
        this.#token = token;
        return token;
      }
    }
    return undefined;
  }

  async refreshAccessToken(): Promise<string | undefined> {
    // A host refresh that calls back into the client must not wait on itself.
    if (this.inHostRefresh) return undefined;
    try {
      return await this.sharedRefresh();
    } catch (error) {
      if (error instanceof SessionError && error.code === "CLIENT_CLOSED") return undefined;
      throw error;
    }
  }

  makeTokenRefresher(): TokenRefresher | undefined {
    if (!this.refreshHandle && !this.config.getRefreshedToken) return undefined;
    return async () => {
      let token: string | undefined;
      try {
        token = await this.sharedRefresh();
      } catch (error) {
        if (error instanceof SessionError && error.code === "CLIENT_CLOSED") throw error;
        const failure = new AuthError(`Token refresh failed: ${error instanceof Error ? error.message : String(error)}`, undefined, error);
        this.config.onError?.(failure);
        throw failure;
      }
      if (!token) {
        const failure = new AuthError("Token refresh failed: no token was returned");
        this.config.onError?.(failure);
        throw failure;
      }
      this.#token = token;
      return token;
    };
  }

  // ---- sessions --------------------------------------------------------------------------------

  #setExpiry(expiresAt: string | undefined): void {
    const at = expiresAt ? Date.parse(expiresAt) : NaN;
    // An expiry that cannot be read disables the check rather than failing every request.
    this.expiresAtMs = Number.isNaN(at) ? null : at;
  }

  #rejectDebounced(message: string): void {
    const waiters = [...this.pendingDebounceResolvers.values()].flat();
    this.pendingDebounceResolvers.clear();
    for (const w of waiters) {
      if (w.onAbort) w.signal?.removeEventListener("abort", w.onAbort);
      w.reject(new SessionError(message));
    }
  }

  #abandonSession(): void {
    this.#clearHeartbeatTimer();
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
      if (this.sessionCreateGeneration !== generation) return this.#superseded();
      return null;
    };
    let answer: SessionAnswer;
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
        { creationGeneration: generation },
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
    this.#setExpiry(answer.expires_at);
    this.refreshHandle = answer.refresh_handle ?? null;
    if (answer.access_token) this.#token = answer.access_token;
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
    const answer = await this.httpRequest<{ session_id: string; status: string; expires_at: string; canon_version?: string | null }>(
      this.#sessionPath("/heartbeat"),
      { method: "POST" },
    );
    if (this.session && answer?.expires_at) {
      this.session.expires_at = answer.expires_at;
      this.#setExpiry(answer.expires_at);
    }
    this.events.emit("session:heartbeat", { sessionId: answer?.session_id, status: answer?.status, expiresAt: answer?.expires_at });
    this.#emitCanonVersion(answer?.canon_version, "heartbeat");
    return answer;
  }

  #clearHeartbeatTimer(): void {
    if (this.#heartbeatTimer !== undefined) clearTimeout(this.#heartbeatTimer);
    this.#heartbeatTimer = undefined;
    this.#heartbeatGen += 1;
  }

  #startAutoHeartbeat(): void {
    if (!this.config.autoHeartbeat) return;
    const interval = this.session?.config?.heartbeat_interval_ms ?? 0;
    this.#clearHeartbeatTimer();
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
            this.#clearHeartbeatTimer();
            this.events.emit("session:disconnected", { sessionId, consecutiveFailures: 0, reason: error });
            return;
          }
          this.#heartbeatFailures += 1;
          if (this.#heartbeatFailures >= 3) {
            this.#clearHeartbeatTimer();
            this.events.emit("session:disconnected", { sessionId, consecutiveFailures: this.#heartbeatFailures });
            return;
          }
          schedule(Math.min(interval * 2 ** this.#heartbeatFailures, interval * 8));
        }
      }, delay);
    };
    schedule(interval);
  }

  #emitCanonVersion(version: unknown, source: "validate" | "sync" | "heartbeat"): void {
    if (version === null || version === undefined) return;
    this.lastCanonVersion = String(version);
    this.events.emit("canon:version", { canonVersion: this.lastCanonVersion, source });
  }

  async close(): Promise<void> {
    this.closeGeneration += 1;
    this.#clearHeartbeatTimer();
    for (const cancel of [...this.#wsCancellers]) cancel();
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
    if (name === "sse") return new SSETransport({ heartbeatTimeoutMs: this.config.sseHeartbeatTimeoutMs, fetch: this.#fetch });
    if (name === "websocket") return new WebSocketTransport({ socket: this.config.socket });
    return new PollingTransport();
  }

  async #connectOne(t: Transport, session: SessionAnswer, refresher: TokenRefresher | undefined): Promise<string> {
    if (t.name === "websocket") {
      const url = resolveTransportUrl(session.websocket_url ?? "", this.config.baseUrl);
      await t.connect(url, this.#token, refresher);
      return url;
    }
    if (t.name === "sse") {
      const url = resolveTransportUrl(session.sse_url ?? "", this.config.baseUrl);
      await t.connect(url, this.#token, refresher, session.session_id);
      return url;
    }
    await t.connect("", this.#token);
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
      this.config.onConnectionChange?.(true);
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
    this.config.onConnectionChange?.(true);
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
        if (entry.type === "sync") await this.#executeSync(entry.params as SyncRequest, true);
        else await this.#executeValidate(entry.params as CheckRequest, { bypassLimiter: true });
      });
      this.events.emit("queue:drain:complete", { ...counts, durationMs: Date.now() - started });
    } finally {
      this.isDraining = false;
    }
  }

  // ---- whole-text checks -----------------------------------------------------------------------

  async validate(request: CheckRequest): Promise<CheckResult> {
    const session = this.requireSession();
    throwIfAborted(request.signal);
    assertContentWithinLimit(request.content, session.config?.max_content_length);
    if (!request.viaSyncHttp) {
      const cached = this.cache.get(computeCacheKey(request, this.lastCanonVersion));
      if (cached) {
        const requestId = request.requestId ?? null;
        this.events.emit("validation:start", { requestId, contentLength: request.content.length, incremental: request.incremental ?? false });
        this.events.emit("validation:complete", { requestId, durationMs: 0, result: cached, cached: true });
        return cached;
      }
      if (this.debounceEngine) return this.debouncedValidate(request);
    }
    return this.#executeValidate(request);
  }

  debouncedValidate(request: CheckRequest): Promise<CheckResult> {
    const engine = this.debounceEngine;
    if (!engine) return this.#executeValidate(request);
    if (request.signal?.aborted) return Promise.reject(abortError(request.signal));
    const key = `:${request.incremental ? "true" : "false"}`;
    return new Promise<CheckResult>((resolve, reject) => {
      const waiter: Waiter = { resolve, reject, signal: request.signal };
      if (request.signal) {
        waiter.onAbort = () => {
          const list = this.pendingDebounceResolvers.get(key) ?? [];
          const rest = list.filter((w) => w !== waiter);
          if (rest.length > 0) this.pendingDebounceResolvers.set(key, rest);
          else this.pendingDebounceResolvers.delete(key);
          reject(abortError(request.signal));
        };
        request.signal.addEventListener("abort", waiter.onAbort, { once: true });
      }
      this.pendingDebounceResolvers.set(key, [...(this.pendingDebounceResolvers.get(key) ?? []), waiter]);
      const outcome = engine.schedule(request.content, () => void this.#fireDebounced(key, request), key);
      if (outcome === "skipped") {
        const list = this.#takeWaiters(key);
        for (const w of list) {
          if (w.signal?.aborted) w.reject(abortError(w.signal));
          else if (this.lastValidateResult) w.resolve(this.lastValidateResult);
          else w.reject(new ValidationError("Validation skipped — no previous result available"));
        }
      }
    });
  }

  #takeWaiters(key: string): Waiter[] {
    const list = this.pendingDebounceResolvers.get(key) ?? [];
    this.pendingDebounceResolvers.delete(key);
    for (const w of list) if (w.onAbort) w.signal?.removeEventListener("abort", w.onAbort);
    return list;
  }

  async #fireDebounced(key: string, request: CheckRequest): Promise<void> {
    const all = this.#takeWaiters(key);
    const live = all.filter((w) => {
      if (w.signal?.aborted) {
        w.reject(abortError(w.signal));
        return false;
      }
      return true;
    });
    if (live.length === 0) return;
    // One shared cancellation: the request ends when the last waiter has gone.
    const shared = new AbortController();
    let remaining = new Set(live);
    const detach: (() => void)[] = [];
    for (const w of live) {
      if (!w.signal) continue;
      const onAbort = () => {
        remaining.delete(w);
        w.reject(abortError(w.signal));
        if (remaining.size === 0) shared.abort();
      };
      w.signal.addEventListener("abort", onAbort, { once: true });
      detach.push(() => w.signal?.removeEventListener("abort", onAbort));
    }
    try {
      const result = await this.#executeValidate({ ...request, signal: shared.signal });
      this.lastValidateResult = result;
      for (const w of remaining) w.resolve(result);
    } catch (error) {
      for (const w of remaining) w.reject(error);
    } finally {
      detach.forEach((d) => d());
      remaining = new Set();
    }
  }

  async #executeValidate(request: CheckRequest, options: { bypassLimiter?: boolean } = {}): Promise<CheckResult> {
    throwIfAborted(request.signal);
    if (!options.bypassLimiter) this.rateLimiter?.acquire();
    const idempotencyKey = await validationIdempotencyKey({ content: request.content, canonVersion: this.lastCanonVersion, mode: checkMode(request) });
    const body: Record<string, unknown> = {
      content: request.content,
      paragraph_map: request.paragraphMap ?? null,
      request_id: request.requestId ?? null,
      incremental: request.incremental ?? false,
    };
    if (request.povCharacterId) body.pov_character_id = request.povCharacterId;
    if (idempotencyKey) body.idempotency_key = idempotencyKey;
    if (request.initiatedBy) body.initiated_by = request.initiatedBy;
    const requestId = request.requestId ?? null;
    this.events.emit("validation:start", { requestId, contentLength: request.content.length, incremental: request.incremental ?? false });
    const started = Date.now();
    let result: CheckResult | undefined;
    if (!request.viaSyncHttp && this.transport instanceof WebSocketTransport && this.transport.isConnected()) {
      try {
        result = await this.#validateOverSocket(this.transport, body, request.signal);
      } catch (error) {
        if (isAbortError(error)) throw error;
        // A lost or silent socket falls back to HTTP; any other failure is the check's.
        if (!(error instanceof NetworkError || error instanceof ValidationTimeoutError)) {
          this.events.emit("validation:error", { requestId, error });
          throw error;
        }
      }
    }
    if (!result) {
      try {
        result = request.viaSyncHttp ? await this.#validateSync(body, request.signal) : await this.#validateQueued(body, request.signal);
      } catch (error) {
        if (isAbortError(error)) throw error;
        this.events.emit("validation:error", { requestId, error });
        if (error instanceof NetworkError) {
          this.wasOffline = true;
          if (!this.isDraining && !request.viaSyncHttp) this.offlineQueue.enqueue("validate", withoutSignal(request));
          this.config.onError?.(error);
        }
        throw error;
      }
    }
    // Stored under the canon version the result was checked against; looked up under the newest
    // one the service reported, so a changed Loremark never answers with the old findings.
    this.cache.set(computeCacheKey(request, result.canon_version ?? this.lastCanonVersion), result);
    this.events.emit("validation:complete", { requestId, durationMs: Date.now() - started, result, cached: false });
    this.#emitCanonVersion(result.canon_version, "validate");
    return result;
  }

  #validateOverSocket(t: WebSocketTransport, body: Record<string, unknown>, signal?: AbortSignal): Promise<CheckResult> {
    return new Promise<CheckResult>((resolve, reject) => {
      const bodyId = typeof body.request_id === "string" ? body.request_id : undefined;
      let timer: ReturnType<typeof setTimeout> | undefined;
      const cleanup = () => {
        t.off("message", onMessage);
        if (timer !== undefined) clearTimeout(timer);
        this.#wsCancellers.delete(cancel);
        signal?.removeEventListener("abort", onAbort);
      };
      const settle = (fn: () => void) => {
        cleanup();
        fn();
      };
      const onMessage = (m: ServiceMessage) => {
        const id = typeof m.request_id === "string" ? m.request_id : undefined;
        if (m.type === "validation_result") {
          if (bodyId && id && bodyId !== id) return;
          settle(() => resolve(((m.payload as CheckResult | undefined) ?? (m as unknown as CheckResult))));
        } else if (m.type === "validation_error" || m.type === "error") {
          if (bodyId && id !== bodyId) return;
          const payload = (m.payload as { message?: unknown } | undefined) ?? m;
          const message = typeof payload.message === "string" ? payload.message : "Validation failed";
          settle(() => reject(new ValidationError(message)));
        }
      };
      const onAbort = () => settle(() => reject(abortError(signal)));
      const cancel = () => settle(() => reject(new SessionError("Client closed during WebSocket validation", "CLIENT_CLOSED")));
      this.#wsCancellers.add(cancel);
      t.on("message", onMessage);
      signal?.addEventListener("abort", onAbort, { once: true });
      timer = setTimeout(() => settle(() => reject(new ValidationTimeoutError("WebSocket validation timed out"))), WS_CHECK_WAIT_MS);
      try {
        t.send({ type: "validate", payload: body });
      } catch {
        settle(() => reject(new NetworkError("Failed to send validation via WebSocket")));
      }
    });
  }

  async #validateQueued(body: Record<string, unknown>, signal?: AbortSignal): Promise<CheckResult> {
    const answer = await this.httpRequest<Record<string, unknown>>(this.#sessionPath("/validate:enqueue"), { method: "POST", body, signal });
    if (answer && typeof answer === "object" && "is_valid" in answer) return answer as unknown as CheckResult;
    if (!answer || typeof answer !== "object" || !("job_id" in answer)) throw malformedAnswer(answer);
    const jobPath = this.#sessionPath(`/validate/jobs/${answer.job_id as string}`);
    try {
      return await pollUntil<CheckResult>(
        async () => {
          const job = await this.httpRequest<{ status?: string; result?: CheckResult; error?: string }>(jobPath, { signal });
          if (job?.status === "completed" && job.result) return job.result;
          if (job?.status === "failed") throw new ValidationError(typeof job.error === "string" && job.error ? job.error : "Validation job failed");
          return undefined;
        },
        { initialIntervalMs: 200, backoffMultiplier: 2, maxIntervalMs: 5000, totalTimeoutMs: this.config.validationTimeoutMs ?? 60000, signal },
      );
    } catch (error) {
      if (error instanceof PollTimeoutError) throw new ValidationTimeoutError("Validation job timed out", true);
      throw error;
    }
  }

  async #validateSync(body: Record<string, unknown>, signal?: AbortSignal): Promise<CheckResult> {
    const own = new AbortController();
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      own.abort();
    }, this.config.validationTimeoutMs ?? 60000);
    const onAbort = () => own.abort(signal?.reason);
    signal?.addEventListener("abort", onAbort, { once: true });
    try {
      return await this.httpRequest<CheckResult>(this.#sessionPath("/validate"), { method: "POST", body, signal: own.signal }, { retryServerErrors: false });
    } catch (error) {
      if (timedOut && !signal?.aborted) throw new ValidationTimeoutError("Validation timed out", false);
      if (signal?.aborted) throw abortError(signal);
      throw error;
    } finally {
      clearTimeout(timer);
      signal?.removeEventListener("abort", onAbort);
    }
  }

  // ---- unit checks -----------------------------------------------------------------------------

  async validateUnit(request: { content: string; sourceUnit: string; paragraphMap?: ParagraphMap; requestId?: string; signal?: AbortSignal }): Promise<{ source_unit: string; result: CheckResult }> {
    const session = this.requireSession();
    throwIfAborted(request.signal);
    const parts = splitUnitContent(request.sourceUnit, request.content, session.config?.max_content_length ?? Number.MAX_SAFE_INTEGER);
    if (parts.length === 1) {
      const answer = await this.#sendUnit(request.content, request.sourceUnit, request.paragraphMap, request.requestId, request.signal);
      this.#emitCanonVersion(answer?.result?.canon_version, "validate");
      return answer;
    }
    const results: CheckResult[] = [];
    for (let i = 0; i < parts.length; i += 1) {
      throwIfAborted(request.signal);
      const part = parts[i];
      const label = `${request.sourceUnit} (part ${i + 1}/${parts.length})`;
      const map = cutParagraphMap(request.paragraphMap, part.startOffset, part.length);
      const requestId = request.requestId ? `${request.requestId}:part-${i + 1}` : undefined;
      results.push((await this.#sendUnit(part.content, label, map, requestId, request.signal)).result);
    }
    const merged = mergePartResults(parts, results);
    this.#emitCanonVersion(merged.canon_version, "validate");
    return { source_unit: request.sourceUnit, result: merged };
  }

  async #sendUnit(content: string, sourceUnit: string, paragraphMap: ParagraphMap | undefined, requestId: string | undefined, signal?: AbortSignal) {
    const body: Record<string, unknown> = { content, source_unit: sourceUnit };
    if (paragraphMap) body.paragraph_map = paragraphMap;
    if (requestId) body.request_id = requestId;
    const key = await validationIdempotencyKey({ unitId: sourceUnit, content, canonVersion: this.lastCanonVersion, mode: "unit" });
    if (key) body.idempotency_key = key;
    return this.httpRequest<{ source_unit: string; result: CheckResult }>(this.#sessionPath("/validate:unit"), { method: "POST", body, signal });
  }

  // ---- document sync ---------------------------------------------------------------------------

  async syncDocument(request: SyncRequest): Promise<Record<string, unknown>> {
    const session = this.requireSession();
    assertContentWithinLimit(request.content, session.config?.max_content_length);
    return this.#executeSync(request, false);
  }

  async #executeSync(request: SyncRequest, bypassLimiter: boolean): Promise<Record<string, unknown>> {
    const body = {
      document_id: request.documentId ?? null,
      document_name: request.documentName,
      content: request.content,
      base_version: request.baseVersion ?? null,
      sync_type: request.syncType ?? "full",
      platform_metadata: request.platformMetadata ?? {},
      idempotency_key: request.idempotencyKey ?? null,
      lineage: request.lineage ?? false,
      base_etag: request.baseEtag ?? null,
      force: request.force ?? false,
      force_etag: request.forceEtag ?? null,
    };
    let answer: Record<string, unknown>;
    try {
      answer = await retryWithBackoff(
        async () => {
          if (!bypassLimiter) this.rateLimiter?.acquire();
          return this.httpRequest<Record<string, unknown>>(this.#sessionPath("/sync"), { method: "PUT", body, signal: request.signal });
        },
        {
          maxAttempts: 5,
          initialDelayMs: 500,
          backoffMultiplier: 2,
          maxDelayMs: 60000,
          jitterFactor: 0.25,
          operationName: "PUT sync",
          events: this.events,
          shouldRetry: (e) => e instanceof RateLimitError && !e.quota,
        },
      );
    } catch (error) {
      if (error instanceof NetworkError) {
        this.wasOffline = true;
        if (!this.isDraining && request.idempotencyKey) this.offlineQueue.enqueue("sync", withoutSignal(request));
        this.config.onError?.(error);
      }
      throw error;
    }
    this.cache.clear();
    this.#emitCanonVersion(answer?.canon_version, "sync");
    return answer;
  }

  async deleteDocument(documentId: string): Promise<unknown> {
    const answer = await this.httpRequest(this.#sessionPath(`/documents/${documentId}`), { method: "DELETE" });
    this.cache.clear();
    return answer;
  }

  async reportSourceUnits(units: SourceUnitReport[]): Promise<unknown> {
    return this.httpRequest(this.#sessionPath("/source-units"), { method: "PUT", body: { units } });
  }

  // ---- lookups ---------------------------------------------------------------------------------

  #get<T>(path: string, query: [string, string | number | boolean | undefined | null][] = []): Promise<T> {
    const params = new URLSearchParams();
    for (const [k, v] of query) if (v !== undefined && v !== null) params.append(k, String(v));
    const q = params.toString();
    return this.httpRequest<T>(q ? `${path}?${q}` : path);
  }

  listValidations() {
    return this.#get<{ validations: unknown[] }>(this.#sessionPath("/validations"));
  }
  getValidation(id: string) {
    return this.#get(this.#sessionPath(`/validations/${id}`));
  }
  getRun(runId: string) {
    return this.#get(this.#sessionPath(`/runs/${encodeURIComponent(runId)}`));
  }
  getEntities(options: { contextText?: string; entityTypes?: string[]; limit?: number; offset?: number } = {}) {
    const q: [string, string | number | undefined][] = [];
    if (options.contextText) q.push(["context_text", options.contextText]);
    for (const t of options.entityTypes ?? []) q.push(["entity_types", t]);
    q.push(["limit", options.limit], ["offset", options.offset]);
    return this.#get(this.#sessionPath("/entities"), q);
  }
  async getEntity(entityId: string) {
    const path = this.#sessionPath(`/entities/${entityId}`);
    if (this.entityMemo.has(entityId)) return this.entityMemo.get(entityId);
    const entity = await this.#get(path);
    this.entityMemo.set(entityId, entity);
    return entity;
  }
  async updateEntity(entityId: string, changes: Record<string, unknown>) {
    await this.httpRequest(this.#sessionPath(`/entities/${entityId}`), { method: "PATCH", body: changes });
    this.entityMemo.delete(entityId);
    return this.getEntity(entityId);
  }
  search(options: { query: string; types?: string[]; limit?: number; offset?: number; crossProject?: boolean }) {
    const q: [string, string | number | undefined][] = [["q", options.query]];
    for (const t of options.types ?? []) q.push(["types", t]);
    q.push(["limit", options.limit], ["offset", options.offset]);
    if (options.crossProject) q.push(["cross_project", "true"]);
    return this.#get(this.#sessionPath("/search"), q);
  }
  getTimeline(options: { orderBy?: string; documentId?: string; limit?: number; offset?: number } = {}) {
    return this.#get(this.#sessionPath("/timeline"), [
      ["order_by", options.orderBy],
      ["document_id", options.documentId || undefined],
      ["limit", options.limit],
      ["offset", options.offset],
    ]);
  }
  classifyFinding(options: {
    ruleId: string;
    classification: string;
    conflictingText?: string | null;
    povCharacterId?: string;
    factEntityId?: string;
    conflictType?: string;
    storyPositionOrdinal?: number;
    beliefStatus?: string;
  }) {
    const body: Record<string, unknown> = { rule_id: options.ruleId, classification: options.classification, conflicting_text: options.conflictingText ?? null };
    if (options.povCharacterId !== undefined) body.pov_character_id = options.povCharacterId;
    if (options.factEntityId !== undefined) body.fact_entity_id = options.factEntityId;
    if (options.conflictType !== undefined) body.conflict_type = options.conflictType;
    if (options.storyPositionOrdinal !== undefined) body.story_position_ordinal = options.storyPositionOrdinal;
    if (options.beliefStatus !== undefined) body.belief_status = options.beliefStatus;
    return this.httpRequest(this.#sessionPath("/findings/classify"), { method: "POST", body });
  }
  async listProjectDocumentReadiness(projectId: string): Promise<{ id: string; canon_pending: boolean | null }[]> {
    this.requireSession();
    const answer = await this.httpRequest<{ documents?: { id: string; canon_pending?: boolean | null }[] }>(
      `/api/v1/documents/projects/${projectId}/documents?limit=200`,
    );
    return (answer?.documents ?? []).map((d) => ({ id: d.id, canon_pending: d.canon_pending ?? null }));
  }
  getProjectSourceCoverage(projectId: string) {
    this.requireSession();
    return this.httpRequest(`/api/v1/documents/projects/${projectId}/source-coverage`);
  }
  getDocument(documentId: string) {
    return this.#get(this.#sessionPath(`/documents/${documentId}`));
  }
  getDocumentUpdates(documentId: string, sinceVersion?: number | string) {
    return this.#get(this.#sessionPath(`/documents/${documentId}/updates`), [["since_version", sinceVersion]]);
  }
  uploadDiagnostics(bundle: unknown, consent: boolean) {
    return this.httpRequest(this.#sessionPath("/diagnostics"), { method: "POST", body: { bundle, consent } });
  }
  listProjects() {
    return this.httpRequest("/api/v1/projects");
  }
  createProject(name: string) {
    return this.httpRequest<{ id: string; name: string }>("/api/v1/projects", { method: "POST", body: { name } });
  }
}

// A queued request outlives its caller, so the caller's cancellation stays behind.
function withoutSignal<T extends { signal?: AbortSignal }>(request: T): Omit<T, "signal"> {
  const { signal: _signal, ...rest } = request;
  void _signal;
  return rest;
}

// The names of the answer's first ten members, so an unexpected answer can be diagnosed.
function malformedAnswer(answer: unknown): ValidationError {
  const keys: string[] = [];
  let count = 0;
  if (answer && typeof answer === "object") {
    for (const k in answer as Record<string, unknown>) {
      if (count < 10) keys.push(k);
      count += 1;
      if (count > 1001) break;
    }
  }
  const list = keys.length === 0 ? "(none)" : `${keys.join(", ")}${count > 10 ? ` (+${count - 10} more)` : ""}`;
  return new ValidationError(sanitizeErrorBody(`Server returned a response without job_id or is_valid (top-level keys: ${list})`), "MALFORMED_RESPONSE");
}
