// @vitest-environment node
// The service client against the live service double on a loopback port.
import { createHash, randomBytes } from "node:crypto";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { startDouble, type ServiceDouble } from "../../double/server";
import { ServiceClient } from "../../src/client/serviceClient";
import type { ClientConfig } from "../../src/client/requests";
import { SSETransport } from "../../src/client/sseTransport";

let double: ServiceDouble;
const clients: ServiceClient[] = [];

beforeEach(async () => {
  double = await startDouble({ switches: { canonPendingMs: 50 } });
});
afterEach(async () => {
  for (const c of clients.splice(0)) await c.close();
  await double.close();
});

function client(extra: Partial<ClientConfig> = {}): ServiceClient {
  const c = new ServiceClient({ baseUrl: `${double.url}/api`, token: double.issueToken(), platform: "scrivener", disableWebSocket: true, ...extra });
  clients.push(c);
  return c;
}

function record(c: ServiceClient, names: string[]) {
  const seen: [string, Record<string, unknown>][] = [];
  for (const n of names) c.events.on(n, (p) => seen.push([n, p]));
  return seen;
}

const count = (route: string) => double.requests.filter((r) => r.route === route).length;
const until = async (check: () => boolean, ms = 30_000) => {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error("timed out");
    await new Promise((r) => setTimeout(r, 10));
  }
};
const session = (c: ServiceClient) => c.createSession({ projectId: "proj-1", clientVersion: "0.1.24" });

describe("sign-in against the double", () => {
  it("authorize, callback code, token exchange with the verifier", async () => {
    const verifier = randomBytes(64).toString("base64url");
    const challenge = createHash("sha256").update(verifier).digest("base64url");
    const authorize = new URL(`${double.url}/v1/auth/authorize`);
    for (const [k, v] of Object.entries({
      response_type: "code",
      code_challenge: challenge,
      code_challenge_method: "S256",
      state: "st",
      nonce: "nn",
      redirect_uri: "quenbrix://auth/callback",
    })) {
      authorize.searchParams.set(k, v);
    }
    const redirect = await fetch(authorize, { redirect: "manual" });
    expect(redirect.status).toBe(302);
    const callback = new URL(redirect.headers.get("location") as string);
    expect(`${callback.protocol}//${callback.host}${callback.pathname}`).toBe("quenbrix://auth/callback");
    expect(callback.searchParams.get("state")).toBe("st");
    const exchange = (code_verifier: string) =>
      fetch(`${double.url}/api/v1/auth/token`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ grant_type: "authorization_code", code: callback.searchParams.get("code"), code_verifier, redirect_uri: "quenbrix://auth/callback" }),
      });
    expect((await exchange("wrong-verifier")).status).toBe(400);
    // The code was spent by the failed try: a code is good for one exchange only.
    expect((await exchange(verifier)).status).toBe(400);

    const again = await fetch(authorize, { redirect: "manual" });
    const code = new URL(again.headers.get("location") as string).searchParams.get("code");
    const tokens = await fetch(`${double.url}/api/v1/auth/token`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ grant_type: "authorization_code", code, code_verifier: verifier, redirect_uri: "quenbrix://auth/callback" }),
    }).then((r) => r.json());
    expect(tokens).toMatchObject({ nonce: "nn", user: { id: "user-1" } });
    const claims = JSON.parse(Buffer.from(tokens.access_token.split(".")[1], "base64url").toString());
    expect(claims.exp * 1000).toBeGreaterThan(Date.now());
    const me = await fetch(`${double.url}/api/v1/auth/me`, { headers: { Authorization: `Bearer ${tokens.access_token}` } });
    expect(await me.json()).toMatchObject({ id: "user-1", email: "writer@example.test" });
  });

  it("answers the page's origin with the headers the client reads exposed", async () => {
    const r = await fetch(`${double.url}/api/v1/projects`, { method: "OPTIONS", headers: { Origin: "quenbrix-app://localhost" } });
    expect(r.headers.get("access-control-allow-origin")).toBe("quenbrix-app://localhost");
    expect(r.headers.get("access-control-expose-headers")).toBe("Retry-After, X-Request-ID, Date");
    const foreign = await fetch(`${double.url}/api/v1/projects`, { method: "OPTIONS", headers: { Origin: "https://evil.example" } });
    expect(foreign.headers.get("access-control-allow-origin")).toBeNull();
  });
});

describe("sessions and transports", () => {
  it("a session connects the stream at the configured host, and the stream delivers an event", async () => {
    const c = client();
    const seen = record(c, ["transport:connect"]);
    const answer = await session(c);
    expect(seen).toEqual([["transport:connect", { transport: "sse", url: `${double.url}/api/v1/integrations/sessions/${answer.session_id}/events` }]]);
    const created = double.requests.find((r) => r.route === "sessions.create");
    expect(created?.body).toEqual({ project_id: "proj-1", platform: "scrivener", client_version: "0.1.24", capabilities: [], device_info: null });
    const messages: unknown[] = [];
    (c.transport as SSETransport).on("message", (m) => messages.push(m));
    double.pushEvent({ type: "entity_update", entity_id: "ent-anna" });
    await until(() => messages.length > 0);
    expect(messages).toEqual([{ type: "entity_update", entity_id: "ent-anna" }]);
    expect(double.requests.find((r) => r.route === "sse")?.headers["x-session-id"]).toBe(answer.session_id);
  });

  it("an event past the line bound is dropped and the stream is opened again; later events arrive", async () => {
    const c = client();
    await session(c);
    const messages: unknown[] = [];
    (c.transport as SSETransport).on("message", (m) => messages.push(m));
    double.pushEvent({ type: "entity_update", entity_id: "x".repeat(5 * 1024 * 1024) });
    await until(() => count("sse") === 2);
    await until(() => c.transport?.isConnected() === true);
    double.pushEvent({ type: "entity_update", entity_id: "ent-anna" });
    const updates = () => messages.filter((m) => (m as { type: string }).type === "entity_update");
    await until(() => updates().length > 0);
    expect(updates()).toEqual([{ type: "entity_update", entity_id: "ent-anna" }]);
  });

  it("a stream that cannot be opened falls back to polling; the session still succeeds", async () => {
    double.switches.sseMode = "refuse";
    const c = client();
    const seen = record(c, ["transport:fallback", "transport:connect"]);
    await session(c);
    expect(seen).toEqual([
      ["transport:fallback", { from: "sse", to: "polling", reason: "SSE connection failed" }],
      ["transport:connect", { transport: "polling", url: "" }],
    ]);
  });

  it("a stream that keeps ending: five reconnects, then dead and polling", async () => {
    double.switches.sseMode = "end";
    const changes: boolean[] = [];
    const errors: unknown[] = [];
    const c = client({ onConnectionChange: (v) => changes.push(v), onError: (e) => errors.push(e) });
    const seen = record(c, ["transport:dead", "transport:fallback", "transport:connect"]);
    await session(c);
    await until(() => seen.length >= 4);
    expect(seen.slice(1)).toEqual([
      ["transport:dead", { lastTransport: "sse", lastState: "disconnected", reason: "SSE reconnect failed after 5 attempts" }],
      ["transport:fallback", { from: "sse", to: "polling", reason: "SSE reconnect failed after 5 attempts" }],
      ["transport:connect", { transport: "polling", url: "" }],
    ]);
    expect(count("sse")).toBe(5);
    expect(errors).toMatchObject([{ code: "TRANSPORT_DEAD" }]);
    expect(changes.at(-1)).toBe(true);
    expect(c.getTransportName()).toBe("polling");
  });

  it("two createSession calls in a row: the first is superseded and its session deleted", async () => {
    const c = client();
    const first = session(c).catch((e) => e);
    const second = await session(c);
    const error = await first;
    expect(error).toMatchObject({ code: "SESSION_SUPERSEDED", message: "Session creation superseded by a newer createSession call" });
    expect(c.session?.session_id).toBe(second.session_id);
    await until(() => count("sessions.delete") === 1);
    const deleted = double.requests.find((r) => r.route === "sessions.delete");
    expect(deleted?.path).not.toContain(second.session_id);
  });

  it("close while the session request is under way: CLIENT_CLOSED, and the session it received is deleted", async () => {
    double.faults.set("sessions.create", { delayMs: 100, times: 1 });
    const c = client();
    const seen = record(c, ["transport:connect"]);
    const creating = session(c).catch((e) => e);
    await until(() => count("sessions.create") === 1);
    await c.close();
    expect(await creating).toMatchObject({ code: "CLIENT_CLOSED", message: "Client closed during session creation" });
    await until(() => count("sessions.delete") === 1);
    expect(seen).toEqual([]);
    expect(count("sse")).toBe(0);
  });

  it("close right after the session answer: the stream still connecting is dropped, no transport:connect", async () => {
    double.faults.set("sse", { delayMs: 150, times: 1 });
    const c = client();
    const seen = record(c, ["transport:connect"]);
    const creating = session(c).catch((e) => e);
    await until(() => count("sse") === 1);
    await c.close();
    expect(await creating).toMatchObject({ code: "CLIENT_CLOSED" });
    expect(seen).toEqual([]);
    expect(c.transport).toBeNull();
  });

  it("a 404 to the session request means the platform is not available", async () => {
    const c = client({ platform: "word" });
    await expect(session(c)).rejects.toMatchObject({ name: "PlatformUnavailableError", platform: "word" });
  });

  it("a request 30 s before expiry renews the session first; after expiry it fails without traffic", async () => {
    double.switches.sessionExpiryMs = 30000;
    const c = client();
    const seen = record(c, ["session:expiring", "session:heartbeat"]);
    await session(c);
    await c.getTimeline();
    expect(seen.map(([n]) => n)).toEqual(["session:expiring", "session:heartbeat"]);
    expect(seen[0][1].remainingMs as number).toBeGreaterThan(29000);
    c.expiresAtMs = Date.now() - 1;
    const before = double.requests.length;
    await expect(c.getTimeline()).rejects.toMatchObject({ code: "SESSION_EXPIRED" });
    expect(double.requests.length).toBe(before);
  });
});

describe("the request core", () => {
  it("a 503 three times: three attempts, two retry events, a ServerError", async () => {
    const c = client();
    await session(c);
    const seen = record(c, ["retry:attempt", "retry:exhausted"]);
    double.faults.set("timeline", { status: 503, body: "<h1>down</h1>", times: 3 });
    const error = await c.getTimeline().catch((e) => e);
    expect(error).toMatchObject({ name: "ServerError", message: "HTTP 503: down" });
    expect(seen.map(([n, p]) => [n, p.attempt ?? p.attempts])).toEqual([
      ["retry:attempt", 1],
      ["retry:attempt", 2],
      ["retry:exhausted", 3],
    ]);
    expect(count("timeline")).toBe(3);
  });

  it("two concurrent 401s share one refresh, and both are sent again with the new token", async () => {
    const c = client();
    await session(c);
    const oldToken = c.token;
    double.faults.set("timeline", { status: 401, body: { detail: "Token expired" }, times: 2 });
    const [a, b] = await Promise.all([c.getTimeline(), c.getTimeline()]);
    expect(a).toEqual(b);
    expect(count("sessions.refresh")).toBe(1);
    const sent = double.requests.filter((r) => r.route === "timeline").map((r) => r.headers.authorization);
    expect(sent.slice(0, 2)).toEqual([`Bearer ${oldToken}`, `Bearer ${oldToken}`]);
    expect(sent.slice(2)).toEqual([`Bearer ${c.token}`, `Bearer ${c.token}`]);
    expect(c.token).not.toBe(oldToken);
  });

  it("when the refresh is refused too, each request tells onAuthExpired and fails with AuthError", async () => {
    const expired: unknown[] = [];
    const c = client({ onAuthExpired: (info) => expired.push(info) });
    await session(c);
    double.faults.set("timeline", { status: 401, body: { detail: "Token expired" } });
    double.faults.set("sessions.refresh", { status: 401, body: { detail: "invalid handle" } });
    const results = await Promise.allSettled([c.getTimeline(), c.getTimeline()]);
    expect(results.map((r) => (r as PromiseRejectedResult).reason?.message)).toEqual(["HTTP 401: Authentication expired or revoked", "HTTP 401: Authentication expired or revoked"]);
    expect(expired).toHaveLength(2);
    expect(expired[0]).toMatchObject({ reason: "expired", requestId: expect.any(String) });
    expect(count("sessions.refresh")).toBe(1);
  });

  it.each([
    [
      { status: 409, body: { detail: "conflict" } },
      { name: "ValidationError", code: "VALIDATION_ERROR", message: 'HTTP 409: {"detail":"conflict"}' },
    ],
    [
      { status: 426, body: "not json" },
      { name: "ClientUpdateRequiredError", message: "This version of Quenbrix Companion is out of date." },
    ],
    [
      { status: 426, body: { detail: { error: "update_required", minimum_version: "0.2.0", client_version: "0.1.24" } } },
      { name: "ClientUpdateRequiredError", minimumVersion: "0.2.0", clientVersion: "0.1.24" },
    ],
    [
      { status: 404, body: { detail: { error: "cross_project_document" } } },
      { name: "CrossProjectError", message: "This document belongs to a different project." },
    ],
    [
      { status: 502, body: { detail: { error_code: "byok_key_rejected", manage_url: "https://x" } } },
      { name: "ByokKeyRejectedError", manageUrl: "https://x" },
    ],
    [
      { status: 429, body: "", retryAfter: "3" },
      { name: "RateLimitError", message: "HTTP 429: Rate limit exceeded", retryAfterMs: 3000, retryable: true },
    ],
  ])("status answer %j", async (fault, expected) => {
    const c = client();
    await session(c);
    double.faults.set("timeline", fault);
    await expect(c.getTimeline()).rejects.toMatchObject(expected);
  });

  it("a success with an empty body answers null", async () => {
    const c = client();
    await session(c);
    double.faults.set("classify", { status: 200, body: "" });
    await expect(c.classifyFinding({ ruleId: "r", classification: "intended" })).resolves.toBeNull();
  });
});

describe("checks", () => {
  it("a queued check polls its job; the same text again is answered from the cache", async () => {
    const c = client();
    await session(c);
    const seen = record(c, ["validation:complete", "canon:version"]);
    const first = await c.validate({ content: "She would never leave.", requestId: "r1" });
    expect(first.warnings).toHaveLength(1);
    expect(count("validate.job")).toBeGreaterThan(0);
    const second = await c.validate({ content: "She would never leave.", requestId: "r2" });
    expect(second).toEqual(first);
    expect(count("validate.enqueue")).toBe(1);
    expect(seen.filter(([n]) => n === "validation:complete").map(([, p]) => [p.cached, p.durationMs === 0])).toEqual([
      [false, false],
      [true, true],
    ]);
  });

  it("after the canon version changes, the same text is checked again rather than answered from the old canon", async () => {
    const c = client();
    await session(c);
    await c.validate({ content: "Anna never sleeps." });
    double.faults.set("sessions.heartbeat", {
      status: 200,
      body: { session_id: c.session?.session_id, status: "active", expires_at: new Date(Date.now() + 3600000).toISOString(), canon_version: "99" },
      times: 1,
    });
    await c.heartbeat();
    expect(c.getCanonVersion()).toBe("99");
    await c.validate({ content: "Anna never sleeps." });
    expect(count("validate.enqueue")).toBe(2);
    expect(double.requests.filter((r) => r.route === "validate.enqueue")[1].body).toHaveProperty("idempotency_key");
  });

  it.each([
    [{ status: "accepted", message: "queued" }, "Server returned a response without job_id or is_valid (top-level keys: status, message)"],
    [
      Object.fromEntries(Array.from({ length: 12 }, (_, i) => [`k${i}`, i])),
      "Server returned a response without job_id or is_valid (top-level keys: k0, k1, k2, k3, k4, k5, k6, k7, k8, k9 (+2 more))",
    ],
  ])("a queue answer without a job id: %j", async (body, message) => {
    const c = client();
    await session(c);
    double.faults.set("validate.enqueue", { status: 202, body });
    await expect(c.validate({ content: "x" })).rejects.toMatchObject({ code: "MALFORMED_RESPONSE", message });
  });

  it("a job that never finishes times out as retryable", async () => {
    double.switches.jobsNeverFinish = true;
    const c = client({ validationTimeoutMs: 700 });
    await session(c);
    await expect(c.validate({ content: "x" })).rejects.toMatchObject({ name: "ValidationTimeoutError", message: "Validation job timed out", retryable: true });
  });

  it("the idempotency key of a unit check after canon version 7", async () => {
    const c = client();
    await session(c);
    c.lastCanonVersion = "7";
    await c.validateUnit({ content: "abc", sourceUnit: "Ch 1" });
    const sha = (t: string) => createHash("sha256").update(t, "utf8").digest("hex");
    const joined = `4:Ch 1|64:${sha("abc")}|1:7|4:unit`;
    expect(double.requests.find((r) => r.route === "validate.unit")?.body).toMatchObject({ content: "abc", source_unit: "Ch 1", idempotency_key: sha(joined) });
  });

  it("no canon version known: no idempotency key in the body", async () => {
    const c = client();
    await session(c);
    await c.validate({ content: "plain", viaSyncHttp: true });
    const body = double.requests.find((r) => r.route === "validate")?.body as Record<string, unknown>;
    expect(body).not.toHaveProperty("idempotency_key");
    expect(body).toMatchObject({ content: "plain", paragraph_map: null, request_id: null, incremental: false });
  });

  it("a unit over the session's limit goes in parts with suffixes and merged positions", async () => {
    double.switches.maxContentLength = 500;
    const c = client();
    await session(c);
    const content = `${"a".repeat(450)}\n\n${"b".repeat(300)}\n${"c".repeat(440)}never`;
    const answer = await c.validateUnit({ content, sourceUnit: "Ch 2", requestId: "rq" });
    const sent = double.requests.filter((r) => r.route === "validate.unit").map((r) => r.body as Record<string, string>);
    expect(sent.map((b) => [b.source_unit, Array.from(b.content).length, b.request_id])).toEqual([
      ["Ch 2 (part 1/3)", 452, "rq:part-1"],
      ["Ch 2 (part 2/3)", 301, "rq:part-2"],
      ["Ch 2 (part 3/3)", 445, "rq:part-3"],
    ]);
    expect(answer.source_unit).toBe("Ch 2");
    expect(answer.result.warnings[0]).toMatchObject({ start_position: 452 + 301 + 440 });
  });

  it("three checks within the debounce wait: one request, one result for all", async () => {
    double.switches.debounceMs = 80;
    const c = client();
    await session(c);
    const texts = ["The keep stood.", "The keep stood tall.", "The keep stood tall and never fell."];
    const results = await Promise.all(texts.map((content) => c.validate({ content })));
    expect(count("validate.enqueue")).toBe(1);
    expect((double.requests.find((r) => r.route === "validate.enqueue")?.body as { content: string }).content).toBe(texts[2]);
    expect(results[0]).toBe(results[1]);
    expect(results[1]).toBe(results[2]);
  });
});

describe("the debounced check", () => {
  beforeEach(() => {
    double.switches.debounceMs = 60;
  });

  it("a check again after a failed check goes to the service; a similar text after a success is skipped", async () => {
    const c = client();
    await session(c);
    const earlier = await c.validate({ content: "Boris never left." });
    double.faults.set("validate.enqueue", { status: 409, body: { detail: "busy" }, times: 1 });
    await expect(c.validate({ content: "Anna walked home." })).rejects.toMatchObject({ message: 'HTTP 409: {"detail":"busy"}' });
    // The failed text was never answered: its second try is sent, and answered with its own findings.
    const again = await c.validate({ content: "Anna walked  home. " });
    expect(again).not.toBe(earlier);
    expect(again).toMatchObject({ is_valid: true, total_issues: 0 });
    const result = await c.validate({ content: "Anna walked far away from home." });
    await expect(c.validate({ content: "Anna walked far away  from home" })).resolves.toBe(result);
    expect(count("validate.enqueue")).toBe(4);
  });

  it("after the canon changes, by another client's upload or by this one's, a similar text is checked again", async () => {
    const c = client();
    const other = client();
    await session(c);
    await session(other);
    const first = await c.validate({ content: "Anna walked home." });
    await other.syncDocument({ documentName: "Ch 1", content: "Anna never walked home." });
    // The heartbeat tells this client of the new canon; the cache key alone cannot, the
    // debounce's previous text would have answered with the old canon's result.
    await c.heartbeat();
    const second = await c.validate({ content: "Anna walked  home." });
    expect(second).not.toBe(first);
    expect(second.canon_version).toBe(c.getCanonVersion());
    await c.syncDocument({ documentName: "Ch 2", content: "The keep stood." });
    const third = await c.validate({ content: "Anna  walked home." });
    expect(third).not.toBe(second);
    expect(count("validate.enqueue")).toBe(3);
  });

  it("a caller that aborts fails alone; when all abort nothing is sent", async () => {
    const c = client();
    await session(c);
    const gone = new AbortController();
    const a = c.validate({ content: "First text.", signal: gone.signal }).catch((e) => e);
    const b = c.validate({ content: "First text, longer." });
    gone.abort();
    expect((await a).name).toBe("AbortError");
    await expect(b).resolves.toMatchObject({ is_valid: true });
    const all = new AbortController();
    const c1 = c.validate({ content: "Another text entirely, never mind.", signal: all.signal }).catch((e) => e.name);
    all.abort();
    expect(await c1).toBe("AbortError");
    await new Promise((r) => setTimeout(r, 150));
    expect(count("validate.enqueue")).toBe(1);
  });

  it("a new session fails the waiting checks of the old one", async () => {
    const c = client();
    await session(c);
    const waiting = c.validate({ content: "Waiting text." }).catch((e) => e);
    await session(c);
    expect(await waiting).toMatchObject({ name: "SessionError", message: "Session replaced while validation was debounced" });
  });
});

describe("time limits and cut answers", () => {
  it.each([
    ["a service that stops answering", { stall: true }, "Request timed out after 300 ms"],
    ["an answer cut off while it is read", { cutBody: true }, "terminated"],
  ])("%s is a network failure: the upload and the check are queued", async (_name, fault, message) => {
    // The client's clock is a fake one from the start: on a busy machine the session's own
    // creation would outlast a real 300 ms limit, and the service-back probe (due 2 s after the
    // first failure) would find the double answering and send the queued upload before the check
    // is queued. Time moves only when a stalled request is waiting at the double (the check goes
    // out at once: a debounce would be one more timer to step past).
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      const c = client({ requestTimeoutMs: 300, enableDebounce: false });
      await session(c);
      double.faults.set("sync", { ...fault, times: 1 });
      double.faults.set("validate.enqueue", { ...fault, times: 1 });
      const answered = async (route: string, work: Promise<unknown>) => {
        const before = count(route);
        let outcome: { value: unknown } | null = null;
        void work.then(
          (value) => (outcome = { value }),
          (value) => (outcome = { value }),
        );
        const end = Date.now() + 30_000;
        while (outcome === null) {
          if (Date.now() > end) throw new Error(`no answer to ${route}`);
          if ("stall" in fault && !double.faults.has(route) && count(route) > before) vi.advanceTimersByTime(300);
          await new Promise((r) => setImmediate(r));
        }
        return (outcome as { value: unknown }).value;
      };
      const upload = await answered("sync", c.syncDocument({ documentName: "Ch 1", content: "Draft.", idempotencyKey: "k1" }));
      expect(upload).toMatchObject({ name: "NetworkError", code: "NETWORK_ERROR", message });
      const check = await answered("validate.enqueue", c.validate({ content: "Anna walked home." }));
      expect(check).toMatchObject({ name: "NetworkError", message });
      expect(c.offlineQueue.queue.map((e) => e.type)).toEqual(["sync", "validate"]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("a lookup cut off while it is read is a network failure; a whole answer that is not JSON stays a parse error", async () => {
    const c = client();
    await session(c);
    double.faults.set("timeline", { cutBody: true, times: 1 });
    await expect(c.getTimeline()).rejects.toMatchObject({ name: "NetworkError" });
    double.faults.set("timeline", { status: 200, body: "not json", times: 1 });
    await expect(c.getTimeline()).rejects.toBeInstanceOf(SyntaxError);
  });

  it("a stream handshake that is never answered falls back to polling within its limit", async () => {
    double.faults.set("sse", { stall: true });
    const c = client({ streamHandshakeTimeoutMs: 300 });
    const seen = record(c, ["transport:fallback", "transport:connect"]);
    const started = Date.now();
    await session(c);
    // Well before the stream's own 10 s limit, however loaded the machine: the short limit was used.
    expect(Date.now() - started).toBeLessThan(9000);
    expect(seen).toEqual([
      ["transport:fallback", { from: "sse", to: "polling", reason: "SSE connection failed" }],
      ["transport:connect", { transport: "polling", url: "" }],
    ]);
  });

  it("a 503 asking to wait an hour waits at most the uploads' longest wait", async () => {
    const c = client();
    await session(c);
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"], shouldAdvanceTime: true });
    try {
      const waits: unknown[] = [];
      c.events.on("retry:attempt", (p) => {
        waits.push(p.delayMs);
        // The wait is set after the event; then the clock jumps a minute, no more.
        setImmediate(() => vi.advanceTimersByTime(60000));
      });
      double.faults.set("timeline", { status: 503, retryAfter: "3600", times: 2 });
      await expect(c.getTimeline()).resolves.toMatchObject({ events: [expect.anything()] });
      expect(waits).toEqual([60000, 60000]);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("document sync and the offline queue", () => {
  it("an upload without a base version sends every field with its default", async () => {
    // Long enough that a loaded machine still reads the document as pending first.
    double.switches.canonPendingMs = 2000;
    const c = client();
    await session(c);
    const answer = await c.syncDocument({ documentName: "Ch 1", content: "text" });
    expect(double.requests.find((r) => r.route === "sync")?.body).toEqual({
      document_id: null,
      document_name: "Ch 1",
      content: "text",
      base_version: null,
      sync_type: "full",
      platform_metadata: {},
      idempotency_key: null,
      lineage: false,
      base_etag: null,
      force: false,
      force_etag: null,
    });
    expect(answer).toMatchObject({ processing_status: "queued", conflict: false });
    const readiness = await c.listProjectDocumentReadiness("proj-1");
    expect(readiness).toEqual([{ id: answer.document_id, canon_pending: true }]);
    await vi.waitFor(async () => expect(await c.listProjectDocumentReadiness("proj-1")).toEqual([{ id: answer.document_id, canon_pending: false }]), { timeout: 30_000, interval: 100 });
  });

  it("a 429 without a usage limit twice, then accepted: three PUTs and two retry events", async () => {
    const c = client();
    await session(c);
    const seen = record(c, ["retry:attempt"]);
    double.faults.set("sync", { status: 429, retryAfter: "0", times: 2 });
    await c.syncDocument({ documentName: "Ch 1", content: "text" });
    expect(count("sync")).toBe(3);
    expect(seen.map(([, p]) => p.operation)).toEqual(["PUT sync", "PUT sync"]);
  });

  it("a daily cap ends the upload after one PUT", async () => {
    const c = client();
    await session(c);
    double.faults.set("sync", { status: 429, body: { detail: { error: "fair_use_daily_limit", daily_cap: 20 } } });
    await expect(c.syncDocument({ documentName: "Ch 1", content: "text" })).rejects.toMatchObject({ quota: { kind: "daily_cap", dailyCap: 20 } });
    expect(count("sync")).toBe(1);
  });

  it("an upload one code point over the limit fails before anything is sent", async () => {
    double.switches.maxContentLength = 3;
    const c = client();
    await session(c);
    await expect(c.syncDocument({ documentName: "x", content: "abcd" })).rejects.toMatchObject({ code: "CONTENT_TOO_LARGE" });
    expect(count("sync")).toBe(0);
  });

  it("network failures are queued with a key only, and the next drain sends them", async () => {
    let offline = true;
    const c = client({
      fetch: (url, init) => (offline && url.endsWith("/sync") ? Promise.reject(new TypeError("fetch failed")) : fetch(url, init)),
    });
    await session(c);
    const seen = record(c, ["queue:enqueue", "queue:drain:start", "queue:drain:complete"]);
    await expect(c.syncDocument({ documentName: "a", content: "no key" })).rejects.toMatchObject({ name: "NetworkError", message: "fetch failed" });
    await expect(c.syncDocument({ documentName: "b", content: "keyed", idempotencyKey: "k1" })).rejects.toMatchObject({ name: "NetworkError" });
    expect(seen.map(([n, p]) => [n, p.operationType, p.queueSize])).toEqual([["queue:enqueue", "sync", 1]]);
    offline = false;
    await c.drainOfflineQueueIfNeeded();
    expect(seen.slice(1).map(([n, p]) => [n, p.queueSize ?? p.processed])).toEqual([
      ["queue:drain:start", 1],
      ["queue:drain:complete", 1],
    ]);
    expect(seen[2][1]).toMatchObject({ processed: 1, failed: 0, expired: 0 });
    expect(double.requests.filter((r) => r.route === "sync").map((r) => (r.body as { idempotency_key: string }).idempotency_key)).toEqual(["k1"]);
    // Nothing new went offline: a second drain does nothing.
    await c.drainOfflineQueueIfNeeded();
    expect(seen).toHaveLength(3);
  });

  it("a save queued while offline is not replayed over a newer save of the same document", async () => {
    const c = client();
    await session(c);
    const first = await c.syncDocument({ documentName: "Ch 1", content: "Draft one.", idempotencyKey: "k1" });
    const documentId = first.document_id as string;
    double.faults.set("sync", { hangUp: true, times: 1 });
    await expect(c.syncDocument({ documentId, documentName: "Ch 1", content: "Draft two.", idempotencyKey: "k2" })).rejects.toMatchObject({ name: "NetworkError" });
    expect(c.offlineQueue.size()).toBe(1);
    // Another document's queued save is not touched by this document's newer upload.
    double.faults.set("sync", { hangUp: true, times: 1 });
    await expect(c.syncDocument({ documentName: "Ch 2", content: "Other.", idempotencyKey: "k3" })).rejects.toMatchObject({ name: "NetworkError" });
    await c.syncDocument({ documentId, documentName: "Ch 1", content: "Draft three.", idempotencyKey: "k4" });
    // The upload that succeeded drains the queue by itself.
    await until(() => c.offlineQueue.isEmpty() && !c.isDraining);
    expect(double.document(documentId)?.content).toBe("Draft three.");
    const keys = double.requests.filter((r) => r.route === "sync").map((r) => (r.body as { idempotency_key: string }).idempotency_key);
    expect(keys).toEqual(["k1", "k2", "k3", "k4", "k3"]);
    expect(c.offlineQueue.isEmpty()).toBe(true);
  });

  it("an older save that fails after a newer one landed is not queued; queued saves replay oldest first", async () => {
    const c = client();
    await session(c);
    const { document_id: documentId } = (await c.syncDocument({ documentName: "Ch 1", content: "One." })) as { document_id: string };
    double.faults.set("sync", { hangUp: true, delayMs: 300, times: 1 });
    const slow = c.syncDocument({ documentId, documentName: "Ch 1", content: "Two.", idempotencyKey: "k2" }).catch((e) => e);
    await until(() => count("sync") === 2);
    await c.syncDocument({ documentId, documentName: "Ch 1", content: "Three.", idempotencyKey: "k3" });
    expect(await slow).toMatchObject({ name: "NetworkError" });
    expect(c.offlineQueue.isEmpty()).toBe(true);
    double.faults.set("sync", { hangUp: true, times: 2 });
    await c.syncDocument({ documentId, documentName: "Ch 1", content: "Four.", idempotencyKey: "k4" }).catch(() => {});
    await c.syncDocument({ documentId, documentName: "Ch 1", content: "Five.", idempotencyKey: "k5" }).catch(() => {});
    await c.drainOfflineQueueIfNeeded();
    await until(() => !c.isDraining);
    expect(double.document(documentId)?.content).toBe("Five.");
  });

  it("a drain after the session was replaced fails each entry", async () => {
    const c = client();
    await session(c);
    c.offlineQueue.enqueue("validate", { content: "x" });
    c.wasOffline = true;
    const seen = record(c, ["queue:drain:complete"]);
    const drain = c.offlineQueue.drain.bind(c.offlineQueue);
    let replaced = false;
    c.offlineQueue.drain = async (run) => {
      if (!replaced) {
        replaced = true;
        await session(c);
      }
      return drain(run);
    };
    await c.drainOfflineQueueIfNeeded();
    expect(seen.at(-1)?.[1]).toMatchObject({ processed: 0, failed: 1 });
  });

  it("with rate_limit_rpm 10 the 11th counted request fails at the client", async () => {
    double.switches.rateLimitRpm = 10;
    const c = client();
    await session(c);
    const warnings = record(c, ["rate:warning"]);
    for (let i = 0; i < 10; i += 1) await c.validate({ content: `text ${i}`, viaSyncHttp: true });
    expect(warnings.map(([, p]) => p.utilizationPct)).toEqual([80, 90, 100]);
    await expect(c.validate({ content: "eleven", viaSyncHttp: true })).rejects.toMatchObject({ code: "CLIENT_RATE_LIMITED" });
    expect(count("validate")).toBe(10);
  });
});
