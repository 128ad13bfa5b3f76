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
import type { ClientState } from "./clientState";
import { PollingTransport } from "./pollingTransport";
import { SESSIONS, type RequestInit2, type RequestSwitches, type SessionAnswer } from "./requests";
import { closedDuringRefresh, TokenRefresh } from "./tokenRefresh";
import { stripBase } from "./transport";

// What the core asks of the client's other parts.
export interface CoreHooks {
  heartbeat(): Promise<unknown>;
  // Asks the service now and then whether it is back, once requests have failed.
  serviceLost(): void;
  drainOfflineQueue(): Promise<void>;
  // Results checked under another canon, or before an upload or deletion, answer nothing more.
  forgetCheckedTexts(): void;
  stopHeartbeat(): void;
}

const EXPIRY_RENEW_MS = 60000;
const REQUEST_TIME_LIMIT_MS = 30000;
// The longest wait between two attempts, whatever a Retry-After asks: a service that asks for an
// hour would otherwise hold an upload or a check that long.
export const RETRY_WAIT_CAP_MS = 60000;

export class RequestCore {
  readonly #state: ClientState;
  readonly #hooks: CoreHooks;
  // The failures of a token refresh, which are never retried as the refused request's own.
  #refreshErrors = new WeakSet<object>();
  readonly tokens: TokenRefresh;

  constructor(state: ClientState, hooks: CoreHooks) {
    this.#state = state;
    this.#hooks = hooks;
    this.tokens = new TokenRefresh(state, (path, request, switches) => this.httpRequest(path, request, switches));
  }

  // ---- request core ----------------------------------------------------------------------------

  buildUrl(path: string): string {
    return `${stripBase(this.#state.config.baseUrl)}${path}`;
  }

  requireSession(): SessionAnswer {
    if (!this.#state.session) throw new SessionError("No active session. Call createSession() first.", "NO_SESSION");
    return this.#state.session;
  }

  sessionPath(suffix: string): string {
    return `${SESSIONS}/${this.requireSession().session_id}${suffix}`;
  }

  async httpRequest<T = unknown>(path: string, request: RequestInit2 = {}, switches: RequestSwitches = {}): Promise<T> {
    throwIfAborted(request.signal);
    const closeGen = this.#state.closeGeneration;
    const method = (request.method ?? "GET").toUpperCase();
    const isHeartbeat = path.endsWith("/heartbeat");
    if (!isHeartbeat && this.#state.config.onBeforeRequest) {
      try {
        this.#state.config.onBeforeRequest({ path, method });
      } catch {
        // told, never awaited, never failing the request
      }
    }
    if (this.#state.expiresAtMs !== null && !isHeartbeat && !path.endsWith("/sessions") && !path.endsWith(":refresh") && method !== "DELETE") {
      const remaining = this.#state.expiresAtMs - Date.now();
      if (remaining <= 0) {
        this.#hooks.stopHeartbeat();
        throw new SessionError("Session has expired. Create a new session to continue.", "SESSION_EXPIRED");
      }
      if (remaining <= EXPIRY_RENEW_MS && this.#state.session) {
        this.#state.events.emit("session:expiring", { sessionId: this.#state.session.session_id, expiresAt: new Date(this.#state.expiresAtMs).toISOString(), remainingMs: remaining });
        try {
          await this.#hooks.heartbeat();
        } catch {
          this.#hooks.stopHeartbeat();
        }
      }
    }
    const send = () => this.#send<T>(path, method, request, switches, closeGen);
    return retryWithBackoff(send, {
      maxAttempts: switches.retryServerErrors === false ? 1 : 3,
      initialDelayMs: 500,
      maxDelayMs: RETRY_WAIT_CAP_MS,
      shouldRetry: (e) => e instanceof ServerError && !this.#refreshErrors.has(e),
      events: this.#state.events,
      operationName: `${method} ${path}`,
    });
  }

  #headers(request: RequestInit2): Record<string, string> {
    const headers: Record<string, string> = {
      ...request.headers,
      "Content-Type": "application/json",
      Authorization: `Bearer ${this.#state.accessToken}`,
    };
    if (this.#state.session) {
      headers["X-Session-ID"] = this.#state.session.session_id;
      headers["X-Integration-Platform"] = this.#state.config.platform;
    }
    return headers;
  }

  async #send<T>(path: string, method: string, request: RequestInit2, switches: RequestSwitches, closeGen: number): Promise<T> {
    const limit = switches.timeLimitMs === undefined ? (this.#state.config.requestTimeoutMs ?? REQUEST_TIME_LIMIT_MS) : switches.timeLimitMs;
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
    if (this.#state.transport instanceof PollingTransport) this.#state.transport.markSuccess();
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
    const timer =
      limitMs === null
        ? undefined
        : setTimeout(() => {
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
        response = await this.#state.fetcher(this.buildUrl(path), {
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
    if (this.#state.requestsFailing) return;
    this.#state.requestsFailing = true;
    this.#state.events.emit("connection:lost", {});
    this.#state.config.onConnectionChange?.(false);
    this.#hooks.serviceLost();
  }

  // The first answer after failures is the service back, whatever the live connection says: what
  // waited in the offline queue goes up now, and the owner syncs what failed meanwhile.
  #serviceAnswered(): void {
    if (this.#state.requestsFailing) {
      this.#state.requestsFailing = false;
      this.#state.config.onConnectionChange?.(true);
      this.#state.events.emit("connection:restored", {});
    }
    if (this.#state.wasOffline && !this.#state.isDraining) queueMicrotask(() => void this.#hooks.drainOfflineQueue());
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
    if (status === 404 && method === "POST" && path.endsWith("/integrations/sessions")) return new PlatformUnavailableError(this.#state.config.platform);
    if (status === 404 && detail?.error === "cross_project_document") {
      return new CrossProjectError(typeof detail.message === "string" ? detail.message : undefined);
    }
    return new ValidationError(`HTTP ${status}: ${body || "Request failed"}`);
  }

  superseded(): SessionError {
    return new SessionError("Session creation superseded by a newer createSession call", "SESSION_SUPERSEDED");
  }

  async #unauthorized<T>(path: string, method: string, request: RequestInit2, switches: RequestSwitches, closeGen: number, text: string, response: Response): Promise<T> {
    if (switches.teardown || this.#state.closeGeneration !== closeGen) {
      throw new SessionError("Client closed before the request completed", "CLIENT_CLOSED");
    }
    const overtaken = () => switches.creationGeneration !== undefined && switches.creationGeneration !== this.#state.sessionCreateGeneration;
    if (overtaken()) throw this.superseded();
    if (!switches.alreadyRefreshed && (this.#state.refreshHandle || this.#state.config.getRefreshedToken)) {
      let token: string | undefined;
      try {
        token = await this.tokens.shared();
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
      if (this.#state.closeGeneration !== closeGen) throw closedDuringRefresh();
      if (overtaken()) throw this.superseded();
    }
    const requestId = response.headers.get("X-Request-ID");
    const info: AuthFailureInfo = { reason: authFailureReason(text) };
    if (requestId !== null) info.requestId = requestId;
    if (switches.refreshRequest) throw new AuthError("HTTP 401: Authentication expired or revoked", info);
    try {
      this.#state.config.onAuthExpired?.(info);
    } catch {
      // the program's answer to an expiry never changes this failure
    }
    throw new AuthError("HTTP 401: Authentication expired or revoked", info);
  }

  emitCanonVersion(version: unknown, source: "validate" | "sync" | "heartbeat"): void {
    if (version === null || version === undefined) return;
    const changed = this.#state.lastCanonVersion !== String(version);
    this.#state.lastCanonVersion = String(version);
    if (changed) this.#hooks.forgetCheckedTexts();
    this.#state.events.emit("canon:version", { canonVersion: this.#state.lastCanonVersion, source });
  }
}
