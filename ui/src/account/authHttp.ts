// The service's token, revoke and profile requests. Each answer is read whole inside the time
// limit (the flow's, or the one for requests a flow does not bound); a request cut off by the
// limit is aborted too.
import { TIMEOUT_TEXT } from "../native/bridge";
import { TimeLimitError, withinTimeLimit } from "../model/timeLimit";
import { apiBase } from "../config/services";

export const AUTH_LIMIT_MS = 10_000;
// The limit of a request whose flow waits for it without one (the profile that follows the token,
// the revoke of a sign-in answer that did not match): the service client's own.
export const UNBOUNDED_REQUEST_LIMIT_MS = 30_000;

export interface AuthAnswer {
  status: number;
  ok: boolean;
  // The parsed body, or undefined when it was not JSON.
  body: unknown;
}

let fetcher: typeof fetch = (input, init) => fetch(input, init);
let base: () => string = () => apiBase();

// Tests point the requests at the service double.
export function setAuthHttp(options: { fetch?: typeof fetch; apiBase?: string }): void {
  if (options.fetch) fetcher = options.fetch;
  if (options.apiBase !== undefined) {
    const b = options.apiBase;
    base = () => b;
  }
}

async function request(path: string, init: RequestInit, limitMs: number | null): Promise<AuthAnswer> {
  // A flow that sets no limit of its own still gets its request's connection back from a service
  // that stopped answering: the web view keeps six per host, and every request of the page shares
  // them.
  try {
    return await withinTimeLimit(limitMs ?? UNBOUNDED_REQUEST_LIMIT_MS, async (signal) => {
      const response = await fetcher(`${base()}${path}`, { ...init, signal });
      const text = await response.text();
      let body: unknown;
      try {
        body = text === "" ? undefined : JSON.parse(text);
      } catch {
        body = undefined;
      }
      return { status: response.status, ok: response.status >= 200 && response.status <= 299, body };
    });
  } catch (error) {
    throw error instanceof TimeLimitError ? new Error(TIMEOUT_TEXT) : error;
  }
}

export function postAuthJson(path: string, body: Record<string, unknown>, limitMs: number | null = AUTH_LIMIT_MS): Promise<AuthAnswer> {
  return request(path, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) }, limitMs);
}

export function getProfile(token: string, limitMs: number | null = AUTH_LIMIT_MS): Promise<AuthAnswer> {
  return request("/v1/auth/me", { method: "GET", headers: { Authorization: `Bearer ${token}` } }, limitMs);
}

// Fire and forget; a revoke that fails leaves the token to expire on the service.
export async function revokeRefreshToken(token: string, limitMs: number | null): Promise<void> {
  try {
    await postAuthJson("/v1/auth/revoke", { token }, limitMs);
  } catch {
    // ignored by design
  }
}

export const isText = (v: unknown): v is string => typeof v === "string";
export const nonEmptyText = (v: unknown): v is string => typeof v === "string" && v !== "";
export function record(v: unknown): Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
}
