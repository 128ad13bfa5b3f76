// The failure vocabulary shared by the service client and its callers: one error family with codes,
// the reading of the service's error bodies and usage limits, and the one-line log form.

export interface FairUseQuota {
  kind: "daily_cap" | "suspended" | "cogs";
  dailyCap: number | null;
  currentUsage: number | null;
  resetsAt: string | null;
}

export interface AuthFailureInfo {
  reason: "expired" | "invalid_token";
  requestId?: string;
}

interface SdkErrorOptions {
  code?: string;
  retryable?: boolean;
  retryAfterMs?: number;
  cause?: unknown;
}

export class SdkError extends Error {
  code: string;
  retryable: boolean;
  retryAfterMs?: number;

  constructor(message: string, code: string, retryable: boolean, options: SdkErrorOptions = {}) {
    super(message);
    this.name = "SdkError";
    this.code = code;
    this.retryable = retryable;
    if (options.retryAfterMs !== undefined) this.retryAfterMs = options.retryAfterMs;
    // Only a given cause is carried, so log forms and tests never see an empty one.
    if (options.cause !== undefined) (this as { cause?: unknown }).cause = options.cause;
  }
}

export class NetworkError extends SdkError {
  constructor(message = "Network request failed", options: SdkErrorOptions = {}) {
    super(message, options.code ?? "NETWORK_ERROR", true, options);
    this.name = "NetworkError";
  }
}

export class AuthError extends SdkError {
  info?: AuthFailureInfo;
  constructor(message: string, info?: AuthFailureInfo, cause?: unknown) {
    super(message, "AUTH_ERROR", false, { cause });
    this.name = "AuthError";
    if (info) this.info = info;
  }
}

export class RateLimitError extends SdkError {
  quota?: FairUseQuota;
  constructor(message: string, options: { code?: string; retryAfterMs?: number; quota?: FairUseQuota } = {}) {
    // A usage limit cannot be lifted by retrying before its reset.
    super(message, options.code ?? "RATE_LIMIT_ERROR", !options.quota, { retryAfterMs: options.retryAfterMs });
    this.name = "RateLimitError";
    if (options.quota) this.quota = options.quota;
  }
}

export class ByokKeyRejectedError extends SdkError {
  manageUrl?: string;
  constructor(message = "Your own AI key was not accepted.", manageUrl?: string) {
    super(message, "BYOK_KEY_REJECTED", false);
    this.name = "ByokKeyRejectedError";
    if (manageUrl !== undefined) this.manageUrl = manageUrl;
  }
}

export class SessionError extends SdkError {
  constructor(message: string, code = "SESSION_ERROR", retryable = false) {
    super(message, code, retryable);
    this.name = "SessionError";
  }
}

export class ValidationError extends SdkError {
  constructor(message: string, code = "VALIDATION_ERROR") {
    super(message, code, false);
    this.name = "ValidationError";
  }
}

export class ValidationTimeoutError extends SdkError {
  constructor(message: string, retryable = true) {
    super(message, "VALIDATION_TIMEOUT_ERROR", retryable);
    this.name = "ValidationTimeoutError";
  }
}

export class CrossProjectError extends SdkError {
  constructor(message = "This document belongs to a different project.") {
    super(message, "CROSS_PROJECT_DOCUMENT", false);
    this.name = "CrossProjectError";
  }
}

export class PlatformUnavailableError extends SdkError {
  platform: string;
  constructor(platform: string) {
    super("This platform is not available for your account yet.", "PLATFORM_UNAVAILABLE", false);
    this.name = "PlatformUnavailableError";
    this.platform = platform;
  }
}

export class ServerError extends SdkError {
  constructor(message: string, retryAfterMs?: number) {
    super(message, "SERVER_ERROR", true, { retryAfterMs });
    this.name = "ServerError";
  }
}

export class ClientUpdateRequiredError extends SdkError {
  minimumVersion?: string;
  clientVersion?: string;
  constructor(message = "This version of Quenbrix Companion is out of date.", minimumVersion?: string, clientVersion?: string) {
    super(message, "CLIENT_UPDATE_REQUIRED", false);
    this.name = "ClientUpdateRequiredError";
    if (minimumVersion !== undefined) this.minimumVersion = minimumVersion;
    if (clientVersion !== undefined) this.clientVersion = clientVersion;
  }
}

export class PollTimeoutError extends Error {
  constructor(totalTimeoutMs: number) {
    super(`Polling timed out after ${totalTimeoutMs}ms`);
    this.name = "PollTimeoutError";
  }
}

export function isTransientError(error: unknown): boolean {
  return error instanceof NetworkError || error instanceof ServerError || error instanceof RateLimitError;
}

// ---- the service's error bodies -------------------------------------------------------------

function parseBody(body: unknown): unknown {
  if (typeof body !== "string") return body;
  try {
    return JSON.parse(body);
  } catch {
    return undefined;
  }
}

// The `detail` object of an error body, or nothing.
export function errorDetail(body: unknown): Record<string, unknown> | undefined {
  const value = parseBody(body);
  if (!value || typeof value !== "object") return undefined;
  const detail = (value as Record<string, unknown>).detail;
  return detail && typeof detail === "object" && !Array.isArray(detail) ? (detail as Record<string, unknown>) : undefined;
}

const finiteOrNull = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);

export function parseFairUseQuota(body: unknown): FairUseQuota | undefined {
  const detail = errorDetail(body);
  if (!detail) return undefined;
  switch (detail.error) {
    case "fair_use_daily_limit":
      return {
        kind: "daily_cap",
        dailyCap: finiteOrNull(detail.daily_cap),
        currentUsage: finiteOrNull(detail.current_usage),
        resetsAt: typeof detail.resets_at === "string" && detail.resets_at !== "" ? detail.resets_at : null,
      };
    case "fair_use_suspended":
      return { kind: "suspended", dailyCap: null, currentUsage: null, resetsAt: null };
    case "cogs_budget_exceeded":
      return { kind: "cogs", dailyCap: null, currentUsage: null, resetsAt: null };
    default:
      return undefined;
  }
}

export const SUSPENDED_TEXT = "Your account is temporarily restricted after some unusual usage. Retrying won't lift it — contact support and we'll take a look.";
export const COGS_TEXT = "You've used this month's checking allowance. Checks resume when it renews next month.";

export function limitResetText(resetsAt: string | null | undefined, now = Date.now()): string {
  const at = resetsAt ? Date.parse(resetsAt) : NaN;
  if (Number.isNaN(at)) return "Your limit resets at midnight UTC.";
  // Under an hour reads "within the hour" even where rounding would say "about an hour".
  const exact = (at - now) / 3600000;
  if (exact < 1) return "Your limit resets within the hour.";
  const hours = Math.round(exact);
  if (hours === 1) return "Your limit resets in about an hour.";
  return `Your limit resets in about ${hours} hours.`;
}

export function fairUseLimitMessage(quota: FairUseQuota, serviceMessage?: string, now = Date.now()): string {
  switch (quota.kind) {
    case "daily_cap": {
      const used = quota.dailyCap !== null ? `You've used all ${quota.dailyCap} of today's checks.` : "You've used all of today's checks.";
      return `${used} ${limitResetText(quota.resetsAt, now)}`;
    }
    case "suspended":
      return serviceMessage || SUSPENDED_TEXT;
    case "cogs":
      return serviceMessage || COGS_TEXT;
  }
}

export function parseRetryAfter(value: string | null | undefined, now = Date.now()): number | undefined {
  if (value === null || value === undefined) return undefined;
  const v = value.trim();
  if (v === "") return undefined;
  if (/^\d+$/.test(v)) return Number(v) * 1000;
  const at = Date.parse(v);
  if (Number.isNaN(at)) return undefined;
  return Math.max(0, at - now);
}

const cut = (text: string) => (text.length > 200 ? `${text.slice(0, 197)}...` : text);
const collapse = (text: string) => text.replace(/\s+/g, " ").trim();

export function sanitizeErrorBody(text: string): string {
  return cut(collapse(text.replace(/<[^>]*>/g, "")));
}

export function authFailureReason(text: string): "expired" | "invalid_token" {
  const t = text.toLowerCase();
  if (t.includes("expired")) return "expired";
  if (t.includes("invalid") || t.includes("malformed") || t.includes("missing authorization")) return "invalid_token";
  return "expired";
}

export function formatErrorForLog(value?: unknown): string {
  if (value === undefined) return "undefined";
  if (value === null) return "null";
  if (value instanceof Error) {
    const name = value.name || "Error";
    const code = value instanceof SdkError && value.code ? ` (${value.code})` : "";
    return `${name}${code}: ${cut(collapse(value.message))}`;
  }
  if (typeof value === "string") return cut(collapse(value));
  const kind = typeof value === "object" ? (value.constructor?.name ?? "Object") : typeof value;
  return `<non-error: ${kind}>`;
}

// ---- content limit ----------------------------------------------------------------------------

// Code points: a surrogate pair counts once, and so does a lone surrogate.
export function countCodePoints(text: string): number {
  let n = 0;
  for (let i = 0; i < text.length; i += 1) {
    const c = text.charCodeAt(i);
    if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
      const d = text.charCodeAt(i + 1);
      if (d >= 0xdc00 && d <= 0xdfff) i += 1;
    }
    n += 1;
  }
  return n;
}

export function kindOf(value: unknown): string {
  if (value === null || value === undefined) return "null";
  if (Array.isArray(value)) return "array";
  return typeof value;
}

export function assertContentWithinLimit(content: unknown, limit: number | undefined): void {
  if (typeof content !== "string") throw new ValidationError(`Content must be a string, got ${kindOf(content)}`, "INVALID_CONTENT");
  if (limit === undefined || !Number.isFinite(limit)) return;
  const count = countCodePoints(content);
  if (count > limit) {
    throw new ValidationError(`Content length ${count} exceeds maximum allowed length ${limit}`, "CONTENT_TOO_LARGE");
  }
}

// ---- cancellation -----------------------------------------------------------------------------

export function abortError(signal?: AbortSignal): Error {
  if (signal?.reason instanceof Error) return signal.reason;
  const e = new Error("This operation was aborted");
  e.name = "AbortError";
  return e;
}

export function throwIfAborted(signal?: AbortSignal): void {
  if (signal?.aborted) throw abortError(signal);
}

export function isAbortError(error: unknown): boolean {
  return error instanceof Error && error.name === "AbortError";
}

export function abortableSleep(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) {
      reject(abortError(signal));
      return;
    }
    const onAbort = () => {
      clearTimeout(timer);
      reject(abortError(signal));
    };
    const timer = setTimeout(() => {
      signal?.removeEventListener("abort", onAbort);
      resolve();
    }, ms);
    signal?.addEventListener("abort", onAbort, { once: true });
  });
}

// ---- retry and polling ------------------------------------------------------------------------

export interface EventSink {
  emit(event: string, payload: unknown): void;
}

export interface RetryOptions {
  maxAttempts?: number;
  initialDelayMs?: number;
  backoffMultiplier?: number;
  maxDelayMs?: number;
  jitterFactor?: number;
  shouldRetry?: (error: unknown) => boolean;
  events?: EventSink;
  operationName?: string;
}

export function jitteredDelay(baseMs: number, factor: number, random: () => number = Math.random): number {
  const base = Math.max(0, baseMs);
  const f = Math.min(1, Math.max(0, factor));
  const low = base * (1 - f);
  const high = base * (1 + f);
  return low + (high - low) * random();
}

export async function retryWithBackoff<T>(operation: () => Promise<T>, options: RetryOptions = {}): Promise<T> {
  const maxAttempts = options.maxAttempts ?? 3;
  if (maxAttempts < 1) throw new RangeError(`maxAttempts must be >= 1, got ${maxAttempts}`);
  const maxDelayMs = options.maxDelayMs ?? Infinity;
  const multiplier = options.backoffMultiplier ?? 2;
  const jitter = options.jitterFactor ?? 0.25;
  const shouldRetry = options.shouldRetry ?? (() => true);
  const name = options.operationName ?? "unknown";
  let current = options.initialDelayMs ?? 500;
  for (let attempt = 1; ; attempt += 1) {
    try {
      return await operation();
    } catch (error) {
      if (attempt >= maxAttempts) {
        options.events?.emit("retry:exhausted", { operation: name, attempts: maxAttempts, lastError: error });
        throw error;
      }
      if (!shouldRetry(error)) throw error;
      let delayMs = jitteredDelay(Math.min(current, maxDelayMs), jitter);
      const asked = (error as { retryAfterMs?: unknown })?.retryAfterMs;
      if (typeof asked === "number" && Number.isFinite(asked) && asked > 0) {
        delayMs = Math.max(delayMs, Math.min(asked, maxDelayMs));
      }
      options.events?.emit("retry:attempt", { operation: name, attempt, maxAttempts, delayMs, error });
      await new Promise((resolve) => setTimeout(resolve, delayMs));
      current *= multiplier;
    }
  }
}

export interface PollOptions {
  initialIntervalMs?: number;
  backoffMultiplier?: number;
  maxIntervalMs?: number;
  totalTimeoutMs?: number;
  estimatedMs?: number;
  signal?: AbortSignal;
}

export async function pollUntil<T>(probe: () => Promise<T | null | undefined | false>, options: PollOptions = {}): Promise<T> {
  const { signal } = options;
  throwIfAborted(signal);
  const total = options.totalTimeoutMs ?? 60000;
  const maxInterval = options.maxIntervalMs ?? 5000;
  const multiplier = options.backoffMultiplier ?? 2;
  let interval = options.estimatedMs && options.estimatedMs > 0 ? options.estimatedMs : (options.initialIntervalMs ?? 200);
  const deadline = Date.now() + total;
  for (;;) {
    throwIfAborted(signal);
    const answer = await probe();
    if (answer !== null && answer !== undefined && answer !== false) return answer as T;
    const left = deadline - Date.now();
    if (left <= 0) throw new PollTimeoutError(total);
    await abortableSleep(Math.min(interval, maxInterval, left), signal);
    interval *= multiplier;
  }
}
