// The live connection of an integration session, whichever carries it: a server-sent-events
// stream, a WebSocket, or polling that only tracks whether requests succeed. The connection tells
// the interface whether the service is reachable, and its reopening drains the offline queue. Here
// are what the three share, the messages they accept, and which one a session tries first.
import type { Listener } from "./events";

export type ConnectionState = "connecting" | "connected" | "reconnecting" | "disconnected";
export type TransportName = "websocket" | "sse" | "polling";
export type TokenRefresher = () => Promise<string>;

export interface ServiceMessage {
  type: string;
  [key: string]: unknown;
}

const ACCEPTED_TYPES = new Set([
  "connected",
  "auth_ok",
  "auth_error",
  "validation_result",
  "validation_error",
  "entity_update",
  "sync_ack",
  "error",
  "job_status",
  "pong",
  "listener_reconnected",
]);

// Anything but an accepted message object (text that is not JSON included) is dropped quietly.
export function parseMessage(text: string): ServiceMessage | null {
  try {
    const v = JSON.parse(text) as unknown;
    if (v && typeof v === "object" && !Array.isArray(v)) {
      const type = (v as { type?: unknown }).type;
      if (typeof type === "string" && ACCEPTED_TYPES.has(type)) return v as ServiceMessage;
    }
  } catch {
    // dropped
  }
  return null;
}

export interface Transport {
  readonly name: TransportName;
  connect(url: string, token: string, refresher?: TokenRefresher, sessionId?: string): Promise<void>;
  disconnect(): void;
  send(message: ServiceMessage): void;
  isConnected(): boolean;
  connectionState(): ConnectionState;
  lastReconnectAttempts: number;
  on(event: string, listener: Listener): void;
  off(event: string, listener: Listener): void;
}

export type FetchLike = (input: string, init?: RequestInit) => Promise<Response>;

// ---- addresses and choice ---------------------------------------------------------------------

function absolute(url: string): URL | null {
  try {
    return new URL(url);
  } catch {
    return null;
  }
}

export function stripBase(baseUrl: string): string {
  return baseUrl
    .trim()
    .replace(/\/$/, "")
    .replace(/\/api$/, "");
}

// A stream address on the service's own host is reached through the configured host. A relative
// address is resolved against the configured base too: fetched as it stands, it would resolve
// against the page's own origin, which is not the service.
export function resolveTransportUrl(serviceUrl: string, baseUrl: string): string {
  const baseText = stripBase(baseUrl);
  const base = absolute(baseText);
  if (!base) return serviceUrl;
  let service = absolute(serviceUrl);
  if (!service) {
    try {
      service = new URL(serviceUrl, `${baseText}/`);
    } catch {
      return serviceUrl;
    }
  }
  const isSocket = service.protocol === "ws:" || service.protocol === "wss:";
  const scheme = isSocket ? (base.protocol === "https:" ? "wss:" : "ws:") : base.protocol;
  return `${scheme}//${base.host}${service.pathname}${service.search}`;
}

export function closeCodeReason(code?: number): string {
  switch (code) {
    case 1008:
      return "policy_violation";
    case 4000:
      return "auth_failure";
    case 4001:
      return "concurrent_session";
    default:
      return "connection_closed";
  }
}

export function supportsSSE(): boolean {
  return typeof ReadableStream !== "undefined" && typeof fetch === "function" && typeof TextDecoder !== "undefined";
}

export function selectTransport(disableWebSocket: boolean, platform: string, streams: boolean = supportsSSE()): TransportName {
  if (disableWebSocket) return platform !== "word" && platform !== "google_docs" && streams ? "sse" : "polling";
  if (platform === "google_docs") return "polling";
  return "websocket";
}

export function selectFallbackTransport(from: TransportName, platform: string): TransportName | null {
  if (from === "websocket") return platform === "word" ? "polling" : "sse";
  if (from === "sse") return "polling";
  return null;
}
