import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { AUTH_LIMIT_MS, getProfile, postAuthJson, revokeRefreshToken, setAuthHttp, UNBOUNDED_REQUEST_LIMIT_MS } from "../../src/account/authHttp";

// A request that ends only when aborted, as the web view's does; or one whose headers come and
// whose body then never does.
const untilAborted = (signal: AbortSignal | null | undefined) =>
  new Promise<never>((_resolve, reject) => signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError"))));
const stalls = {
  "never answers": (init?: RequestInit) => untilAborted(init?.signal),
  "sends no body": async (init?: RequestInit) => ({ status: 200, text: () => untilAborted(init?.signal) }) as unknown as Response,
};

describe("the account's service requests under a stalled service", () => {
  let signals: AbortSignal[];
  let stall: (init?: RequestInit) => Promise<Response>;

  beforeEach(() => {
    vi.useFakeTimers();
    signals = [];
    setAuthHttp({
      apiBase: "http://service.test/api",
      fetch: (_input, init) => {
        if (init?.signal) signals.push(init.signal);
        return stall(init);
      },
    });
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it.each<[string, keyof typeof stalls, () => Promise<unknown>, number, boolean]>([
    ["the profile that follows the token", "never answers", () => getProfile("tok", null), UNBOUNDED_REQUEST_LIMIT_MS, true],
    ["the profile that follows the token", "sends no body", () => getProfile("tok", null), UNBOUNDED_REQUEST_LIMIT_MS, true],
    ["the revoke of a sign-in answer that did not match", "never answers", () => revokeRefreshToken("rt", null), UNBOUNDED_REQUEST_LIMIT_MS, false],
    ["a token request", "sends no body", () => postAuthJson("/v1/auth/token", { grant_type: "refresh_token" }), AUTH_LIMIT_MS, true],
  ])("%s, when the service %s, is aborted at its limit", async (_name, how, send, limitMs, fails) => {
    stall = stalls[how];
    const outcome = send().then(
      () => "settled",
      (error: unknown) => (error instanceof Error ? error.message : String(error)),
    );
    await vi.advanceTimersByTimeAsync(limitMs - 1);
    expect(signals).toHaveLength(1);
    expect(signals[0].aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(signals[0].aborted).toBe(true);
    expect(await outcome).toBe(fails ? "operation timed out" : "settled");
  });
});
