// The records the client's callers and its parts hand each other: the client's configuration, the
// session the service granted, one request with its switches, and the uploads and checks asked for
// with their answers.
import type { AuthFailureInfo } from "./errors";
import type { OfflineStorage } from "./offlineQueue";
import type { FetchLike } from "./transport";
import type { SocketFactory } from "./webSocketTransport";

// Where integration sessions are made; each session's own requests go below it.
export const SESSIONS = "/api/v1/integrations/sessions";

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
  // Time limits of one request (with the reading of its answer) and of the stream's handshake.
  requestTimeoutMs?: number;
  streamHandshakeTimeoutMs?: number;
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

export interface RequestInit2 {
  method?: string;
  body?: unknown;
  signal?: AbortSignal;
  headers?: Record<string, string>;
}

export interface RequestSwitches {
  alreadyRefreshed?: boolean;
  // The session token refresh itself: its refusal is the refresh's failure, not an expiry to report.
  refreshRequest?: boolean;
  teardown?: boolean;
  creationGeneration?: number;
  retryServerErrors?: boolean;
  // The time limit of one attempt; null for a caller that bounds the request itself.
  timeLimitMs?: number | null;
  // Told of a successful answer with the local time it arrived, before its body is given.
  onAnswer?: (response: Response, receivedAtMs: number) => void;
}

export interface AnswerTime {
  serviceDate: string | null;
  receivedAtMs: number;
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
  // When the upload was first sent (milliseconds since 1970); kept with a queued upload so that
  // its replay can be told apart from a newer upload of the same document.
  issuedAt?: number;
}

export interface SourceUnitReport {
  unit_key: string;
  unit_label: string | null;
  state: "skipped" | "unreadable";
  reason: null;
  source_signal: string;
}

export interface ParagraphEntry {
  id: string;
  start_offset: number;
  end_offset: number;
  [key: string]: unknown;
}

export interface ParagraphMap {
  paragraphs: ParagraphEntry[];
}

export interface CheckRequest {
  content: string;
  incremental?: boolean;
  requestId?: string;
  paragraphMap?: ParagraphMap;
  povCharacterId?: string;
  initiatedBy?: string;
  viaSyncHttp?: boolean;
  signal?: AbortSignal;
}

export interface CheckResult {
  is_valid: boolean;
  errors: Record<string, unknown>[];
  warnings: Record<string, unknown>[];
  info: Record<string, unknown>[];
  rules_checked?: number | null;
  rules_unexamined?: number | null;
  total_issues?: number;
  request_id?: string | null;
  cached?: boolean;
  validation_ms?: number;
  canon_version?: string | null;
  checked_at?: string;
  attestations?: unknown[];
  [key: string]: unknown;
}

export type Waiter = { resolve: (r: CheckResult) => void; reject: (e: unknown) => void; signal?: AbortSignal; onAbort?: () => void };
