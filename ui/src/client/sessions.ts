// Integration sessions of the service client: creation, heartbeat, the probe that asks whether the
// service is back, and close.
import type { ClientState } from "./clientState";
import type { LiveConnection } from "./connection";
import { DebounceEngine } from "./debounce";
import { AuthError, SessionError, ValidationError } from "./errors";
import { RateLimiter } from "./offlineQueue";
import { expiryOf, noteAnswerTime } from "./lifetime";
import type { RequestCore } from "./requestCore";
import { SESSIONS, type SessionAnswer } from "./requests";

// The first probe after a failure, then doubling up to the longest wait between two.
const PROBE_FIRST_MS = 2000;
const PROBE_MAX_MS = 15000;

export class Sessions {
  readonly #state: ClientState;
  readonly #core: RequestCore;
  readonly #connection: LiveConnection;
  // A check waiting on the socket ends when the client closes.
  readonly #cancelSocketChecks: () => void;
  #heartbeatTimer?: ReturnType<typeof setTimeout>;
  #heartbeatGen = 0;
  #heartbeatFailures = 0;
  #probeTimer?: ReturnType<typeof setTimeout>;

  constructor(deps: { state: ClientState; core: RequestCore; connection: LiveConnection; cancelSocketChecks: () => void }) {
    this.#state = deps.state;
    this.#core = deps.core;
    this.#connection = deps.connection;
    this.#cancelSocketChecks = deps.cancelSocketChecks;
  }

  #rejectDebounced(message: string): void {
    const waiters = [...this.#state.debounceWaiters.values()].flat();
    this.#state.debounceWaiters.clear();
    for (const w of waiters) {
      if (w.onAbort) w.signal?.removeEventListener("abort", w.onAbort);
      w.reject(new SessionError(message));
    }
  }

  #abandonSession(): void {
    this.stopHeartbeat();
    this.#connection.drop();
    if (this.#state.session) {
      this.#state.session = null;
      this.#state.expiresAtMs = null;
      this.#state.refreshHandle = null;
      this.#state.rateLimiter = null;
      this.#state.entityMemo.clear();
      this.#state.debounceEngine?.cancel();
      this.#rejectDebounced("Session replaced while validation was debounced");
    }
  }

  #deleteSession(sessionId: string): void {
    void this.#core.httpRequest(`${SESSIONS}/${sessionId}`, { method: "DELETE" }, { teardown: true }).catch(() => {});
  }

  async createSession(options: { projectId: string; platform?: string; clientVersion?: string; capabilities?: string[]; deviceInfo?: Record<string, unknown> | null }): Promise<SessionAnswer> {
    const generation = ++this.#state.sessionCreateGeneration;
    const closeGen = this.#state.closeGeneration;
    this.#abandonSession();
    const stale = (): SessionError | null => {
      if (this.#state.closeGeneration !== closeGen) return new SessionError("Client closed during session creation", "CLIENT_CLOSED");
      if (this.#state.sessionCreateGeneration !== generation) return this.#core.superseded();
      return null;
    };
    let answer: SessionAnswer;
    const answered = noteAnswerTime();
    try {
      answer = await this.#core.httpRequest<SessionAnswer>(
        SESSIONS,
        {
          method: "POST",
          body: {
            project_id: options.projectId,
            platform: options.platform ?? this.#state.config.platform,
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
    this.#state.session = answer;
    this.#state.entityMemo.clear();
    this.#state.expiresAtMs = expiryOf(answer.expires_at, answered.time());
    this.#state.refreshHandle = answer.refresh_handle ?? null;
    if (answer.access_token) this.#state.accessToken = answer.access_token;
    const rpm = answer.config?.rate_limit_rpm ?? 0;
    this.#state.rateLimiter = rpm > 0 ? new RateLimiter(rpm, this.#state.events) : null;
    this.#rejectDebounced("Session replaced while validation was debounced");
    this.#state.debounceEngine?.cancel();
    this.#state.debounceEngine = null;
    const debounceMs = answer.config?.debounce_ms ?? 0;
    if (this.#state.config.enableDebounce !== false && debounceMs > 0) {
      const max = this.#state.config.debounceMaxPartitions;
      if (max !== undefined && !(Number.isInteger(max) && max >= 1)) {
        throw new ValidationError("debounceMaxPartitions must be a finite integer greater than or equal to 1", "INVALID_DEBOUNCE_MAX_PARTITIONS");
      }
      this.#state.debounceEngine = new DebounceEngine({ baseDebounceMs: debounceMs, criticalKeywords: this.#state.config.criticalKeywords }, max);
    }
    try {
      await this.#connection.connect(answer, generation, closeGen);
      const after = stale();
      if (after) throw after;
    } catch (error) {
      if (error instanceof SessionError && (error.code === "CLIENT_CLOSED" || error.code === "SESSION_SUPERSEDED")) {
        if (this.#state.session === answer) this.#abandonSession();
        this.#deleteSession(answer.session_id);
      }
      throw error;
    }
    this.#startAutoHeartbeat();
    return answer;
  }

  async heartbeat(): Promise<{ session_id: string; status: string; expires_at: string; canon_version?: string | null }> {
    const answered = noteAnswerTime();
    const answer = await this.#core.httpRequest<{ session_id: string; status: string; expires_at: string; canon_version?: string | null }>(
      this.#core.sessionPath("/heartbeat"),
      { method: "POST" },
      { onAnswer: answered.switch },
    );
    if (this.#state.session && answer?.expires_at) {
      this.#state.session.expires_at = answer.expires_at;
      this.#state.expiresAtMs = expiryOf(answer.expires_at, answered.time());
    }
    this.#state.events.emit("session:heartbeat", { sessionId: answer?.session_id, status: answer?.status, expiresAt: answer?.expires_at });
    this.#core.emitCanonVersion(answer?.canon_version, "heartbeat");
    return answer;
  }

  stopHeartbeat(): void {
    if (this.#heartbeatTimer !== undefined) clearTimeout(this.#heartbeatTimer);
    this.#heartbeatTimer = undefined;
    this.#heartbeatGen += 1;
  }

  #startAutoHeartbeat(): void {
    if (!this.#state.config.autoHeartbeat) return;
    const interval = this.#state.session?.config?.heartbeat_interval_ms ?? 0;
    this.stopHeartbeat();
    this.#heartbeatFailures = 0;
    if (!(interval > 0)) return;
    const gen = this.#heartbeatGen;
    const schedule = (delay: number) => {
      this.#heartbeatTimer = setTimeout(async () => {
        const sessionId = this.#state.session?.session_id;
        try {
          await this.heartbeat();
          if (gen !== this.#heartbeatGen) return;
          this.#heartbeatFailures = 0;
          schedule(interval);
        } catch (error) {
          if (gen !== this.#heartbeatGen) return;
          if (error instanceof AuthError) {
            this.stopHeartbeat();
            this.#state.events.emit("session:disconnected", { sessionId, consecutiveFailures: 0, reason: error });
            return;
          }
          this.#heartbeatFailures += 1;
          if (this.#heartbeatFailures >= 3) {
            this.stopHeartbeat();
            this.#state.events.emit("session:disconnected", { sessionId, consecutiveFailures: this.#heartbeatFailures });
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
  serviceLost(): void {
    if (this.#probeTimer !== undefined) return;
    const closeGen = this.#state.closeGeneration;
    const probe = (delay: number) => {
      this.#probeTimer = setTimeout(async () => {
        if (closeGen !== this.#state.closeGeneration || !this.#state.requestsFailing || !this.#state.session) {
          this.#probeTimer = undefined;
          return;
        }
        try {
          await this.heartbeat();
        } catch {
          // still away
        }
        if (closeGen === this.#state.closeGeneration && this.#state.requestsFailing && this.#state.session) probe(Math.min(delay * 2, PROBE_MAX_MS));
        else this.#probeTimer = undefined;
      }, delay);
    };
    probe(PROBE_FIRST_MS);
  }

  async close(): Promise<void> {
    this.#state.closeGeneration += 1;
    if (this.#probeTimer !== undefined) clearTimeout(this.#probeTimer);
    this.#probeTimer = undefined;
    this.stopHeartbeat();
    this.#cancelSocketChecks();
    this.#state.debounceEngine?.cancel();
    this.#rejectDebounced("Client closed while validation was debounced");
    this.#connection.drop();
    if (this.#state.session) {
      this.#deleteSession(this.#state.session.session_id);
      this.#state.session = null;
      this.#state.expiresAtMs = null;
    }
    this.#state.refreshHandle = null;
    this.#state.rateLimiter = null;
    this.#state.cache.clear();
    this.#state.entityMemo.clear();
    this.#state.events.removeAllListeners();
  }
}
