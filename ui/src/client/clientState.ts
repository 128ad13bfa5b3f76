// What one service client holds, shared by its parts (the request core, the session with its live
// connection, the uploads, the checks and the offline drain). The client builds it once and hands
// it to each part, so no part reaches another's fields through a base class.
import type { DebounceEngine } from "./debounce";
import { EventEmitter } from "./events";
import { LRUCache } from "./lru";
import { OfflineQueue, type RateLimiter } from "./offlineQueue";
import type { CheckResult, ClientConfig, SessionAnswer, Waiter } from "./requests";
import type { FetchLike, Transport } from "./transport";

export interface ClientState {
  readonly config: ClientConfig;
  readonly events: EventEmitter;
  readonly fetcher: FetchLike;
  session: SessionAnswer | null;
  expiresAtMs: number | null;
  accessToken: string;
  refreshHandle: string | null;
  // Raised by every close and every session creation: work begun under an older one is stale.
  closeGeneration: number;
  sessionCreateGeneration: number;
  transport: Transport | null;
  rateLimiter: RateLimiter | null;
  readonly cache: LRUCache<CheckResult>;
  readonly offlineQueue: OfflineQueue;
  wasOffline: boolean;
  isDraining: boolean;
  readonly entityMemo: Map<string, unknown>;
  lastCanonVersion: string | null;
  // Whether the service failed the last request that reached an end (no answer, a time limit, or
  // a server error): the live connection alone cannot tell, since polling never reopens and a
  // stream may stay open while requests fail.
  requestsFailing: boolean;
  debounceEngine: DebounceEngine | null;
  // Per debounce partition: the callers waiting for the check the engine will fire.
  readonly debounceWaiters: Map<string, Waiter[]>;
}

const positiveOr = (value: number | null | undefined, fallback: number): number | undefined =>
  value === undefined ? fallback : typeof value === "number" && Number.isFinite(value) && value > 0 ? value : undefined;

export function createClientState(config: ClientConfig): ClientState {
  const events = new EventEmitter();
  return {
    config,
    events,
    fetcher: config.fetch ?? ((input, init) => fetch(input, init)),
    session: null,
    expiresAtMs: null,
    accessToken: config.token,
    refreshHandle: config.refreshHandle ?? null,
    closeGeneration: 0,
    sessionCreateGeneration: 0,
    transport: null,
    rateLimiter: null,
    cache: new LRUCache<CheckResult>({
      capacity: config.cacheCapacity ?? 128,
      ttlMs: positiveOr(config.cacheTtlMs, 300000),
      maxValueSize: positiveOr(config.maxCacheValueSize, 524288),
    }),
    offlineQueue: new OfflineQueue({
      maxSize: config.offlineQueueMaxSize,
      ttlMs: config.offlineQueueTtlMs,
      storage: config.offlineStorage,
      events,
    }),
    wasOffline: false,
    isDraining: false,
    entityMemo: new Map(),
    lastCanonVersion: null,
    requestsFailing: false,
    debounceEngine: null,
    debounceWaiters: new Map(),
  };
}

// A queued request outlives its caller, so the caller's cancellation stays behind.
export function withoutSignal<T extends { signal?: AbortSignal }>(request: T): Omit<T, "signal"> {
  const { signal: _signal, ...rest } = request;
  void _signal;
  return rest;
}
