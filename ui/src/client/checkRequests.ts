// Checks of the service client: whole-text checks through the cache and the debounce, over the
// socket, as a job or in one request, and unit checks cut into parts.
import {
  abortError,
  assertContentWithinLimit,
  isAbortError,
  NetworkError,
  pollUntil,
  PollTimeoutError,
  sanitizeErrorBody,
  SessionError,
  throwIfAborted,
  ValidationError,
  ValidationTimeoutError,
} from "./errors";
import type { ServiceMessage } from "./transport";
import { WebSocketTransport } from "./webSocketTransport";
import { checkMode, computeCacheKey, cutParagraphMap, mergePartResults, splitUnitContent, validationIdempotencyKey } from "./checks";
import { withoutSignal, type ClientState } from "./clientState";
import type { RequestCore } from "./requestCore";
import type { CheckRequest, CheckResult, ParagraphMap, Waiter } from "./requests";

const WS_CHECK_WAIT_MS = 30000;

export class Checks {
  readonly #state: ClientState;
  readonly #core: RequestCore;
  // The checks waiting for an answer over the socket, each able to end its wait.
  readonly #socketCheckCancellers = new Set<() => void>();
  // Per debounce partition: the result of the text the engine remembers, and its canon version.
  #checkedTexts = new Map<string, { result: CheckResult; canonVersion: string | null }>();

  constructor(state: ClientState, core: RequestCore) {
    this.#state = state;
    this.#core = core;
  }

  cancelSocketChecks(): void {
    for (const cancel of [...this.#socketCheckCancellers]) cancel();
  }

  // ---- whole-text checks -----------------------------------------------------------------------

  async validate(request: CheckRequest): Promise<CheckResult> {
    const session = this.#core.requireSession();
    throwIfAborted(request.signal);
    assertContentWithinLimit(request.content, session.config?.max_content_length);
    if (!request.viaSyncHttp) {
      const cached = this.#state.cache.get(computeCacheKey(request, this.#state.lastCanonVersion));
      if (cached) {
        const requestId = request.requestId ?? null;
        this.#state.events.emit("validation:start", { requestId, contentLength: request.content.length, incremental: request.incremental ?? false });
        this.#state.events.emit("validation:complete", { requestId, durationMs: 0, result: cached, cached: true });
        return cached;
      }
      if (this.#state.debounceEngine) return this.debouncedValidate(request);
    }
    return this.execute(request);
  }

  debouncedValidate(request: CheckRequest): Promise<CheckResult> {
    const engine = this.#state.debounceEngine;
    if (!engine) return this.execute(request);
    if (request.signal?.aborted) return Promise.reject(abortError(request.signal));
    const key = `:${request.incremental ? "true" : "false"}`;
    return new Promise<CheckResult>((resolve, reject) => {
      const waiter: Waiter = { resolve, reject, signal: request.signal };
      if (request.signal) {
        waiter.onAbort = () => {
          const list = this.#state.debounceWaiters.get(key) ?? [];
          const rest = list.filter((w) => w !== waiter);
          if (rest.length > 0) this.#state.debounceWaiters.set(key, rest);
          else this.#state.debounceWaiters.delete(key);
          reject(abortError(request.signal));
        };
        request.signal.addEventListener("abort", waiter.onAbort, { once: true });
      }
      this.#state.debounceWaiters.set(key, [...(this.#state.debounceWaiters.get(key) ?? []), waiter]);
      // A text may be skipped only on the strength of a result of the checked text under the
      // canon version the service reports now; without one, the text goes to the service.
      const answer = this.#skipAnswer(key);
      if (!answer) engine.forgetTexts(key);
      const outcome = engine.schedule(request.content, () => void this.#fireDebounced(key, request), key);
      if (outcome === "skipped") {
        const list = this.#takeWaiters(key);
        for (const w of list) {
          if (w.signal?.aborted) w.reject(abortError(w.signal));
          else if (answer) w.resolve(answer);
          else w.reject(new ValidationError("Validation skipped — no previous result available"));
        }
      }
    });
  }

  #skipAnswer(key: string): CheckResult | null {
    const checked = this.#checkedTexts.get(key);
    return checked && checked.canonVersion === this.#state.lastCanonVersion ? checked.result : null;
  }

  forgetCheckedTexts(): void {
    this.#checkedTexts.clear();
    this.#state.debounceEngine?.forgetTexts();
  }

  #takeWaiters(key: string): Waiter[] {
    const list = this.#state.debounceWaiters.get(key) ?? [];
    this.#state.debounceWaiters.delete(key);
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
      const result = await this.execute({ ...request, signal: shared.signal });
      this.#state.debounceEngine?.remember(key, request.content);
      this.#checkedTexts.set(key, { result, canonVersion: this.#state.lastCanonVersion });
      for (const w of remaining) w.resolve(result);
    } catch (error) {
      for (const w of remaining) w.reject(error);
    } finally {
      detach.forEach((d) => d());
      remaining = new Set();
    }
  }

  async execute(request: CheckRequest, options: { bypassLimiter?: boolean } = {}): Promise<CheckResult> {
    throwIfAborted(request.signal);
    if (!options.bypassLimiter) this.#state.rateLimiter?.acquire();
    const idempotencyKey = await validationIdempotencyKey({ content: request.content, canonVersion: this.#state.lastCanonVersion, mode: checkMode(request) });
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
    this.#state.events.emit("validation:start", { requestId, contentLength: request.content.length, incremental: request.incremental ?? false });
    const started = Date.now();
    let result: CheckResult | undefined;
    if (!request.viaSyncHttp && this.#state.transport instanceof WebSocketTransport && this.#state.transport.isConnected()) {
      try {
        result = await this.#validateOverSocket(this.#state.transport, body, request.signal);
      } catch (error) {
        if (isAbortError(error)) throw error;
        // A lost or silent socket falls back to HTTP; any other failure is the check's.
        if (!(error instanceof NetworkError || error instanceof ValidationTimeoutError)) {
          this.#state.events.emit("validation:error", { requestId, error });
          throw error;
        }
      }
    }
    if (!result) {
      try {
        result = request.viaSyncHttp ? await this.#validateSync(body, request.signal) : await this.#validateQueued(body, request.signal);
      } catch (error) {
        if (isAbortError(error)) throw error;
        this.#state.events.emit("validation:error", { requestId, error });
        if (error instanceof NetworkError) {
          this.#state.wasOffline = true;
          if (!this.#state.isDraining && !request.viaSyncHttp) this.#state.offlineQueue.enqueue("validate", withoutSignal(request));
          this.#state.config.onError?.(error);
        }
        throw error;
      }
    }
    // Stored under the canon version the result was checked against; looked up under the newest
    // one the service reported, so a changed Loremark never answers with the old findings.
    this.#state.cache.set(computeCacheKey(request, result.canon_version ?? this.#state.lastCanonVersion), result);
    this.#state.events.emit("validation:complete", { requestId, durationMs: Date.now() - started, result, cached: false });
    this.#core.emitCanonVersion(result.canon_version, "validate");
    return result;
  }

  #validateOverSocket(t: WebSocketTransport, body: Record<string, unknown>, signal?: AbortSignal): Promise<CheckResult> {
    return new Promise<CheckResult>((resolve, reject) => {
      const bodyId = typeof body.request_id === "string" ? body.request_id : undefined;
      let timer: ReturnType<typeof setTimeout> | undefined;
      const cleanup = () => {
        t.off("message", onMessage);
        if (timer !== undefined) clearTimeout(timer);
        this.#socketCheckCancellers.delete(cancel);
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
          settle(() => resolve((m.payload as CheckResult | undefined) ?? (m as unknown as CheckResult)));
        } else if (m.type === "validation_error" || m.type === "error") {
          if (bodyId && id !== bodyId) return;
          const payload = (m.payload as { message?: unknown } | undefined) ?? m;
          const message = typeof payload.message === "string" ? payload.message : "Validation failed";
          settle(() => reject(new ValidationError(message)));
        }
      };
      const onAbort = () => settle(() => reject(abortError(signal)));
      const cancel = () => settle(() => reject(new SessionError("Client closed during WebSocket validation", "CLIENT_CLOSED")));
      this.#socketCheckCancellers.add(cancel);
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
    const answer = await this.#core.httpRequest<Record<string, unknown>>(this.#core.sessionPath("/validate:enqueue"), { method: "POST", body, signal });
    if (answer && typeof answer === "object" && "is_valid" in answer) return answer as unknown as CheckResult;
    if (!answer || typeof answer !== "object" || !("job_id" in answer)) throw malformedAnswer(answer);
    const jobPath = this.#core.sessionPath(`/validate/jobs/${answer.job_id as string}`);
    try {
      return await pollUntil<CheckResult>(
        async () => {
          const job = await this.#core.httpRequest<{ status?: string; result?: CheckResult; error?: string }>(jobPath, { signal });
          if (job?.status === "completed" && job.result) return job.result;
          if (job?.status === "failed") throw new ValidationError(typeof job.error === "string" && job.error ? job.error : "Validation job failed");
          return undefined;
        },
        { initialIntervalMs: 200, backoffMultiplier: 2, maxIntervalMs: 5000, totalTimeoutMs: this.#state.config.validationTimeoutMs ?? 60000, signal },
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
    }, this.#state.config.validationTimeoutMs ?? 60000);
    const onAbort = () => own.abort(signal?.reason);
    signal?.addEventListener("abort", onAbort, { once: true });
    try {
      return await this.#core.httpRequest<CheckResult>(this.#core.sessionPath("/validate"), { method: "POST", body, signal: own.signal }, { retryServerErrors: false, timeLimitMs: null });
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

  async validateUnit(request: {
    content: string;
    sourceUnit: string;
    paragraphMap?: ParagraphMap;
    requestId?: string;
    signal?: AbortSignal;
  }): Promise<{ source_unit: string; result: CheckResult }> {
    const session = this.#core.requireSession();
    throwIfAborted(request.signal);
    const parts = splitUnitContent(request.sourceUnit, request.content, session.config?.max_content_length ?? Number.MAX_SAFE_INTEGER);
    if (parts.length === 1) {
      const answer = await this.#sendUnit(request.content, request.sourceUnit, request.paragraphMap, request.requestId, request.signal);
      this.#core.emitCanonVersion(answer?.result?.canon_version, "validate");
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
    this.#core.emitCanonVersion(merged.canon_version, "validate");
    return { source_unit: request.sourceUnit, result: merged };
  }

  async #sendUnit(content: string, sourceUnit: string, paragraphMap: ParagraphMap | undefined, requestId: string | undefined, signal?: AbortSignal) {
    const body: Record<string, unknown> = { content, source_unit: sourceUnit };
    if (paragraphMap) body.paragraph_map = paragraphMap;
    if (requestId) body.request_id = requestId;
    const key = await validationIdempotencyKey({ unitId: sourceUnit, content, canonVersion: this.#state.lastCanonVersion, mode: "unit" });
    if (key) body.idempotency_key = key;
    return this.#core.httpRequest<{ source_unit: string; result: CheckResult }>(this.#core.sessionPath("/validate:unit"), { method: "POST", body, signal });
  }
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
