// The service's token, revoke and profile requests. Each answer is read whole inside the time
// limit when one is given; a request cut off by the limit is aborted too.
import { withTimeout } from "../native/bridge";
import { apiBase } from "../config/services";

export const AUTH_LIMIT_MS = 10_000;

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
  const abort = new AbortController();
  const run = (async () => {
    const response = await fetcher(`${base()}${path}`, { ...init, signal: abort.signal });
    const text = await response.text();
    let body: unknown;
    try {
      body = text === "" ? undefined : JSON.parse(text);
    } catch {
      body = undefined;
    }
    return { status: response.status, ok: response.status >= 200 && response.status <= 299, body };
  })();
  if (limitMs === null) return run;
  try {
    return await withTimeout(run, limitMs);
  } catch (error) {
    abort.abort();
    throw error;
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
