// The request core of the service client: the URL and headers of every request, the reading of
// answers and failures, the retry of server errors, and the session token's refresh after a 401.
import {
  abortError,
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
  RateLimitError,
  retryWithBackoff,
  sanitizeErrorBody,
  SdkError,
  ServerError,
  SessionError,
  throwIfAborted,
  ValidationError,
  type AuthFailureInfo,
} from "./errors";
import { EventEmitter } from "./events";
import { LRUCache } from "./lru";
import { OfflineQueue, RateLimiter } from "./offlineQueue";
import { PollingTransport } from "./pollingTransport";
import { stripBase, type FetchLike, type TokenRefresher, type Transport, type TransportName } from "./transport";
import type { AnswerTime, CheckResult, ClientConfig, RequestInit2, RequestSwitches, SessionAnswer } from "./requests";







export const SESSIONS = "/api/v1/integrations/sessions";
const EXPIRY_RENEW_MS = 60000;
// How far the local clock may lie from the service's before the lifetime is counted locally: the
// answer's time has whole seconds, and the answer takes a while to arrive.
const CLOCK_AGREEMENT_MS = 2000;
const REQUEST_TIME_LIMIT_MS = 30000;
// The longest wait between two attempts, whatever a Retry-After asks: a service that asks for an
// hour would otherwise hold an upload or a check that long.
export const RETRY_WAIT_CAP_MS = 60000;

const positiveOr = (value: number | null | undefined, fallback: number): number | undefined =>
  value === undefined ? fallback : typeof value === "number" && Number.isFinite(value) && value > 0 ? value : undefined;

export abstract class RequestCore {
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
  readonly cache: LRUCache<CheckResult>;
  readonly offlineQueue: OfflineQueue;
  wasOffline = false;
  isDraining = false;
  entityMemo = new Map<string, unknown>();
  lastCanonVersion: string | null = null;
  // Whether the service failed the last request that reached an end (no answer, a time limit, or
  // a server error): the live connection alone cannot tell, since polling never reopens and a
  // stream may stay open while requests fail.
  requestsFailing = false;
  protected accessToken: string;
  protected fetcher: FetchLike;
  #refreshErrors = new WeakSet<object>();


  constructor(config: ClientConfig) {
    this.config = config;
    this.accessToken = config.token;
    this.refreshHandle = config.refreshHandle ?? null;
    this.fetcher = config.fetch ?? ((input, init) => fetch(input, init));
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
    return this.accessToken;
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

  protected sessionPath(suffix: string): string {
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
        this.clearHeartbeatTimer();
        throw new SessionError("Session has expired. Create a new session to continue.", "SESSION_EXPIRED");
      }
      if (remaining <= EXPIRY_RENEW_MS && this.session) {
        this.events.emit("session:expiring", { sessionId: this.session.session_id, expiresAt: new Date(this.expiresAtMs).toISOString(), remainingMs: remaining });
        try {
          await this.heartbeat();
        } catch {
          this.clearHeartbeatTimer();
        }
      }
    }
    const send = () => this.#send<T>(path, method, request, switches, closeGen);
    return retryWithBackoff(send, {
      maxAttempts: switches.retryServerErrors === false ? 1 : 3,
      initialDelayMs: 500,
      maxDelayMs: RETRY_WAIT_CAP_MS,
      shouldRetry: (e) => e instanceof ServerError && !this.#refreshErrors.has(e),
      events: this.events,
      operationName: `${method} ${path}`,
    });
  }

  #headers(request: RequestInit2): Record<string, string> {
    const headers: Record<string, string> = {
      ...request.headers,
      "Content-Type": "application/json",
      Authorization: `Bearer ${this.accessToken}`,
    };
    if (this.session) {
      headers["X-Session-ID"] = this.session.session_id;
      headers["X-Integration-Platform"] = this.config.platform;
    }
    return headers;
  }

  async #send<T>(path: string, method: string, request: RequestInit2, switches: RequestSwitches, closeGen: number): Promise<T> {
    const limit = switches.timeLimitMs === undefined ? this.config.requestTimeoutMs ?? REQUEST_TIME_LIMIT_MS : switches.timeLimitMs;
    let exchanged: { response: Response; text: string };
    try {
      exchanged = await this.#exchange(path, method, request, limit);
    } catch (error) {
      if (error instanceof NetworkError && !switches.teardown) this.#serviceFailed();
      throw error;
    }
    const { response, text } = exchanged;
    if (!response.ok) {
      if (response.status === 401) {
        this.#serviceAnswered();
        return this.#unauthorized<T>(path, method, request, switches, closeGen, text, response);
      }
      const error = this.#statusError(path, method, response, text);
      // A server error is the service failing; any other refusal is an answer: the service is there.
      if (!(error instanceof ServerError)) this.#serviceAnswered();
      else if (!switches.teardown) this.#serviceFailed();
      throw error;
    }
    switches.onAnswer?.(response, Date.now());
    if (this.transport instanceof PollingTransport) this.transport.markSuccess();
    this.#serviceAnswered();
    // A success without a body (204, or an empty 200) is an answer of null, not a parse failure.
    if (text.trim() === "") return null as T;
    return JSON.parse(text) as T;
  }

  // The request and the reading of its whole answer, under one time limit. A service that stops
  // answering, a refused connection and a body cut off while it is read are the same network
  // failure to every caller: the work is queued and the transport falls back. Only a failure
  // answer's unreadable body is taken as empty.
  async #exchange(path: string, method: string, request: RequestInit2, limitMs: number | null): Promise<{ response: Response; text: string }> {
    const own = new AbortController();
    let timedOut = false;
    const timer = limitMs === null ? undefined : setTimeout(() => {
      timedOut = true;
      own.abort();
    }, limitMs);
    const onAbort = () => own.abort(request.signal?.reason);
    request.signal?.addEventListener("abort", onAbort, { once: true });
    const failure = (error: unknown): unknown => {
      if (timedOut) return new NetworkError(`Request timed out after ${limitMs} ms`, { cause: error });
      if (request.signal?.aborted || isAbortError(error)) return request.signal ? abortError(request.signal) : error;
      if (error instanceof SdkError) return error;
      const message = error instanceof Error && error.message ? error.message : "Network request failed";
      return new NetworkError(message, { cause: error });
    };
    try {
      let response: Response;
      try {
        response = await this.fetcher(this.buildUrl(path), {
          method,
          headers: this.#headers(request),
          body: request.body === undefined ? undefined : JSON.stringify(request.body),
          signal: own.signal,
        });
      } catch (error) {
        throw failure(error);
      }
      try {
        return { response, text: await response.text() };
      } catch (error) {
        if (response.ok) throw failure(error);
        return { response, text: "" };
      }
    } finally {
      if (timer !== undefined) clearTimeout(timer);
      request.signal?.removeEventListener("abort", onAbort);
    }
  }

  #serviceFailed(): void {
    if (this.requestsFailing) return;
    this.requestsFailing = true;
    this.events.emit("connection:lost", {});
    this.config.onConnectionChange?.(false);
    this.onServiceLost();
  }

  // The first answer after failures is the service back, whatever the live connection says: what
  // waited in the offline queue goes up now, and the owner syncs what failed meanwhile.
  #serviceAnswered(): void {
    if (this.requestsFailing) {
      this.requestsFailing = false;
      this.config.onConnectionChange?.(true);
      this.events.emit("connection:restored", {});
    }
    if (this.wasOffline && !this.isDraining) queueMicrotask(() => void this.drainOfflineQueueIfNeeded());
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

  protected superseded(): SessionError {
    return new SessionError("Session creation superseded by a newer createSession call", "SESSION_SUPERSEDED");
  }

  async #unauthorized<T>(path: string, method: string, request: RequestInit2, switches: RequestSwitches, closeGen: number, text: string, response: Response): Promise<T> {
    if (switches.teardown || this.closeGeneration !== closeGen) {
      throw new SessionError("Client closed before the request completed", "CLIENT_CLOSED");
    }
    const overtaken = () => switches.creationGeneration !== undefined && switches.creationGeneration !== this.sessionCreateGeneration;
    if (overtaken()) throw this.superseded();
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
        if (overtaken()) throw this.superseded();
        return this.#send<T>(path, method, request, { ...switches, alreadyRefreshed: true }, closeGen);
      }
      if (this.closeGeneration !== closeGen) throw this.#closedDuringRefresh();
      if (overtaken()) throw this.superseded();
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
      const answered = this.noteAnswerTime();
      try {
        const answer = await this.httpRequest<{ refresh_handle: string; access_token: string; expires_at?: string; access_token_expires_at?: string }>(
          `${SESSIONS}:refresh`,
          { method: "POST", body: { refresh_handle: this.refreshHandle } },
          { alreadyRefreshed: true, refreshRequest: true, retryServerErrors: false, onAnswer: answered.switch },
        );
        if (this.closeGeneration !== closeGen) throw this.#closedDuringRefresh();
        this.refreshHandle = answer.refresh_handle;
        this.accessToken = answer.access_token;
        if (this.session && answer.expires_at) {
          this.session.expires_at = answer.expires_at;
          this.setExpiry(answer.expires_at, answered.time());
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
        this.accessToken = token;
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
      this.accessToken = token;
      return token;
    };
  }

  // The service grants a lifetime: its expiry less its own time when it answered, counted on the
  // local clock from when the answer arrived, so a local clock set wrong neither ends the session
  // early nor keeps it past its end. The answer's time counts whole seconds, so a clock that agrees
  // with it to within that takes the expiry as it is; so does an answer without a readable time.
  protected setExpiry(expiresAt: string | undefined, answered?: AnswerTime): void {
    const at = expiresAt ? Date.parse(expiresAt) : NaN;
    // An expiry that cannot be read disables the check rather than failing every request.
    if (Number.isNaN(at)) {
      this.expiresAtMs = null;
      return;
    }
    const serviceNow = answered?.serviceDate ? Date.parse(answered.serviceDate) : NaN;
    if (!answered || Number.isNaN(serviceNow) || Math.abs(answered.receivedAtMs - serviceNow) <= CLOCK_AGREEMENT_MS) {
      this.expiresAtMs = at;
      return;
    }
    // The service's time lay within the second after the header's; its end gives the shorter
    // lifetime, so the session is renewed early, never late.
    this.expiresAtMs = answered.receivedAtMs + (at - (serviceNow + 1000));
  }

  // A switch that notes when an answer arrived and the service's own time of it.
  protected noteAnswerTime(): { switch: (response: Response, receivedAtMs: number) => void; time: () => AnswerTime | undefined } {
    let noted: AnswerTime | undefined;
    return {
      switch: (response, receivedAtMs) => {
        noted = { serviceDate: response.headers.get("Date"), receivedAtMs };
      },
      time: () => noted,
    };
  }

  protected emitCanonVersion(version: unknown, source: "validate" | "sync" | "heartbeat"): void {
    if (version === null || version === undefined) return;
    const changed = this.lastCanonVersion !== String(version);
    this.lastCanonVersion = String(version);
    if (changed) this.forgetCheckedTexts();
    this.events.emit("canon:version", { canonVersion: this.lastCanonVersion, source });
  }

  abstract heartbeat(): Promise<unknown>;
  // Asks the service now and then whether it is back, once requests have failed.
  protected abstract onServiceLost(): void;
  abstract drainOfflineQueueIfNeeded(): Promise<void>;
  // Results checked under another canon, or before an upload or deletion, answer nothing more.
  protected abstract forgetCheckedTexts(): void;
  protected abstract clearHeartbeatTimer(): void;
}

// A queued request outlives its caller, so the caller's cancellation stays behind.
export function withoutSignal<T extends { signal?: AbortSignal }>(request: T): Omit<T, "signal"> {
  const { signal: _signal, ...rest } = request;
  void _signal;
  return rest;
}
