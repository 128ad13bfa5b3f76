import { afterEach, describe, expect, it, vi } from "vitest";

import {
  abortableSleep,
  assertContentWithinLimit,
  authFailureReason,
  countCodePoints,
  fairUseLimitMessage,
  formatErrorForLog,
  isAbortError,
  NetworkError,
  parseFairUseQuota,
  parseRetryAfter,
  pollUntil,
  PollTimeoutError,
  RateLimitError,
  retryWithBackoff,
  sanitizeErrorBody,
  ServerError,
  ValidationError,
} from "../../src/client/errors";

afterEach(() => vi.useRealTimers());

describe("usage limits", () => {
  it("a daily cap resetting in 2.6 hours", () => {
    const now = Date.parse("2026-03-01T12:00:00Z");
    const body = JSON.stringify({ detail: { error: "fair_use_daily_limit", daily_cap: 20, resets_at: new Date(now + 2.6 * 3600000).toISOString() } });
    const quota = parseFairUseQuota(body);
    expect(quota).toMatchObject({ kind: "daily_cap", dailyCap: 20, currentUsage: null });
    expect(fairUseLimitMessage(quota!, undefined, now)).toBe("You've used all 20 of today's checks. Your limit resets in about 3 hours.");
    const err = new RateLimitError("HTTP 429: x", { quota });
    expect(err.retryable).toBe(false);
  });

  it.each([
    [null, "Your limit resets at midnight UTC."],
    ["garbage", "Your limit resets at midnight UTC."],
    [40 * 60000, "Your limit resets within the hour."],
    [70 * 60000, "Your limit resets in about an hour."],
  ])("reset sentence for %j", (offset, sentence) => {
    const now = Date.parse("2026-03-01T12:00:00Z");
    const resetsAt = typeof offset === "number" ? new Date(now + offset).toISOString() : offset;
    const text = fairUseLimitMessage({ kind: "daily_cap", dailyCap: null, currentUsage: null, resetsAt }, undefined, now);
    expect(text).toBe(`You've used all of today's checks. ${sentence}`);
  });

  it.each([["not json"], [JSON.stringify({ detail: "slow down" })], [JSON.stringify({ detail: { error: "other" } })]])("no quota in %s: the error stays retryable", (body) => {
    expect(parseFairUseQuota(body)).toBeUndefined();
    expect(new RateLimitError("HTTP 429: x", { quota: parseFairUseQuota(body) }).retryable).toBe(true);
  });

  it("suspension and budget: the service's message or the built-in one", () => {
    expect(parseFairUseQuota({ detail: { error: "fair_use_suspended" } })?.kind).toBe("suspended");
    expect(fairUseLimitMessage({ kind: "suspended", dailyCap: null, currentUsage: null, resetsAt: null }, "Call us")).toBe("Call us");
    expect(fairUseLimitMessage({ kind: "cogs", dailyCap: null, currentUsage: null, resetsAt: null })).toMatch(/month/);
  });
});

describe("texts", () => {
  it.each([
    ["120", 120000],
    [" 7 ", 7000],
    ["Wed, 21 Oct 2015 07:28:00 GMT", 0],
    ["soon", undefined],
    ["", undefined],
    [null, undefined],
  ])("parseRetryAfter(%j)", (value, ms) => {
    expect(parseRetryAfter(value)).toBe(ms);
  });

  it("sanitizeErrorBody strips markup, collapses blanks and cuts at 200", () => {
    const long = `<html><body><p>${"a".repeat(150)}</p>\n\n<p>${"b".repeat(150)}</p></body></html>`;
    const out = sanitizeErrorBody(long);
    expect(out).toHaveLength(200);
    expect(out.endsWith("...")).toBe(true);
    expect(out.slice(0, 197)).toBe(`${"a".repeat(150)} ${"b".repeat(46)}`);
    expect(sanitizeErrorBody(`<b>${"c".repeat(150)}</b>`)).toBe("c".repeat(150));
  });

  it.each([
    ["Token EXPIRED", "expired"],
    ["malformed token", "invalid_token"],
    ["Missing Authorization header", "invalid_token"],
    ["nope", "expired"],
  ])("authFailureReason(%j)", (text, reason) => {
    expect(authFailureReason(text)).toBe(reason);
  });

  it.each([
    [undefined, "undefined"],
    [null, "null"],
    [new ServerError("HTTP 503:\n  down"), "ServerError (SERVER_ERROR): HTTP 503: down"],
    [Object.assign(new Error("x"), { name: "" }), "Error: x"],
    ["  some\ttext ", "some text"],
    [42, "<non-error: number>"],
    [{ a: 1 }, "<non-error: Object>"],
  ])("formatErrorForLog(%j)", (value, text) => {
    expect(formatErrorForLog(value)).toBe(text);
  });
});

describe("content limit", () => {
  it("counts code points: a surrogate pair once, a lone surrogate once", () => {
    expect(countCodePoints("a😀b")).toBe(3);
    expect(countCodePoints("\ud800x")).toBe(2);
  });

  it("exactly the limit passes; one more fails; not a text fails", () => {
    expect(() => assertContentWithinLimit("😀".repeat(5), 5)).not.toThrow();
    expect(() => assertContentWithinLimit("😀".repeat(6), 5)).toThrow(expect.objectContaining({ code: "CONTENT_TOO_LARGE", message: "Content length 6 exceeds maximum allowed length 5" }));
    expect(() => assertContentWithinLimit(null, 5)).toThrow(expect.objectContaining({ code: "INVALID_CONTENT", message: "Content must be a string, got null" }));
    expect(() => assertContentWithinLimit(7, 5)).toThrow("Content must be a string, got number");
  });
});

describe("retryWithBackoff", () => {
  const sink = () => {
    const seen: [string, Record<string, unknown>][] = [];
    return { seen, emit: (e: string, p: unknown) => void seen.push([e, p as Record<string, unknown>]) };
  };

  it("maxAttempts 1: one run and retry:exhausted with attempts 1", async () => {
    const events = sink();
    await expect(retryWithBackoff(async () => Promise.reject(new Error("x")), { maxAttempts: 1, events, operationName: "op" })).rejects.toThrow("x");
    expect(events.seen.map(([e, p]) => [e, p.attempts])).toEqual([["retry:exhausted", 1]]);
    await expect(retryWithBackoff(async () => 1, { maxAttempts: 0 })).rejects.toThrow("maxAttempts must be >= 1, got 0");
  });

  it.each([
    [undefined, 5000],
    [2000, 2000],
  ])("an asked wait of 5000 ms beats a computed 600 ms (maxDelayMs %s)", async (maxDelayMs, waited) => {
    vi.useFakeTimers();
    const events = sink();
    let n = 0;
    const run = retryWithBackoff(
      async () => {
        n += 1;
        if (n === 1) throw new RateLimitError("HTTP 429: x", { retryAfterMs: 5000 });
        return "ok";
      },
      { initialDelayMs: 600, jitterFactor: 0, maxDelayMs, events },
    );
    await vi.advanceTimersByTimeAsync(waited - 1);
    expect(n).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    await expect(run).resolves.toBe("ok");
    expect(events.seen[0][1].delayMs).toBe(waited);
  });

  it("a refused error is raised at once, without events", async () => {
    const events = sink();
    await expect(retryWithBackoff(async () => Promise.reject(new ValidationError("no")), { shouldRetry: (e) => e instanceof NetworkError, events })).rejects.toThrow("no");
    expect(events.seen).toEqual([]);
  });
});

describe("pollUntil and cancellation", () => {
  it("probes at about 0, 200, 600 and 1000 ms and then times out", async () => {
    vi.useFakeTimers();
    const at: number[] = [];
    const start = Date.now();
    const run = pollUntil(async () => void at.push(Date.now() - start), { totalTimeoutMs: 1000 });
    const outcome = run.catch((e) => e);
    await vi.advanceTimersByTimeAsync(1100);
    const error = await outcome;
    expect(error).toBeInstanceOf(PollTimeoutError);
    expect(error.message).toBe("Polling timed out after 1000ms");
    expect(at).toEqual([0, 200, 600, 1000]);
  });

  it("an abort during abortableSleep ends the wait at once with the signal's reason", async () => {
    const c = new AbortController();
    const reason = new Error("stop");
    const sleeping = abortableSleep(60000, c.signal);
    c.abort(reason);
    await expect(sleeping).rejects.toBe(reason);
    const plain = new AbortController();
    plain.abort("not an error");
    const e = await abortableSleep(10, plain.signal).catch((x) => x);
    expect(isAbortError(e)).toBe(true);
    expect(e.message).toBe("This operation was aborted");
  });
});
