// @vitest-environment node
// The service double holds to the service's own rules, not to what the client happens to send:
// refusals of requests without the headers and fields the service needs, the answers the client
// relies on, repeated idempotency keys, and the end of a session.
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { startDouble, type ServiceDouble } from "../../double/server";

let double: ServiceDouble;
let token: string;
beforeEach(async () => {
  double = await startDouble();
  token = double.issueToken();
});
afterEach(async () => {
  await double.close();
});

const S = "/api/v1/integrations/sessions";
const SESSION_BODY = { project_id: "proj-1", platform: "scrivener", client_version: "0.1.24", capabilities: [], device_info: null };

async function call(path: string, init: { method?: string; body?: unknown; headers?: Record<string, string> } = {}) {
  const r = await fetch(`${double.url}${path}`, {
    method: init.method ?? "GET",
    headers: { "Content-Type": "application/json", ...init.headers },
    body: init.body === undefined ? undefined : JSON.stringify(init.body),
  });
  const text = await r.text();
  return { status: r.status, body: text ? JSON.parse(text) : null };
}

async function newSession(): Promise<{ id: string; headers: Record<string, string> }> {
  const { body } = await call(S, { method: "POST", body: SESSION_BODY, headers: { Authorization: `Bearer ${token}` } });
  const id = body.session_id as string;
  return { id, headers: { Authorization: `Bearer ${token}`, "X-Session-ID": id, "X-Integration-Platform": "scrivener" } };
}

const without = (headers: Record<string, string>, name: string) => Object.fromEntries(Object.entries(headers).filter(([k]) => k !== name));

describe("refusals", () => {
  it.each([
    ["no bearer token", "Authorization", 401],
    ["no session header", "X-Session-ID", 400],
    ["no platform header", "X-Integration-Platform", 400],
  ])("a session-bound request with %s is refused with %d", async (_name, header, status) => {
    const { id, headers } = await newSession();
    for (const [path, method, body] of [
      [`${S}/${id}/sync`, "PUT", { document_name: "Ch 1", content: "x" }],
      [`${S}/${id}/validate:enqueue`, "POST", { content: "x" }],
      [`${S}/${id}/heartbeat`, "POST", undefined],
      [`${S}/${id}/timeline`, "GET", undefined],
    ] as const) {
      expect((await call(path, { method, body, headers: without(headers, header) })).status, `${method} ${path}`).toBe(status);
    }
  });

  it("a header naming another session is refused; the stream needs the session header but not the platform", async () => {
    const a = await newSession();
    const b = await newSession();
    expect((await call(`${S}/${a.id}/timeline`, { headers: { ...a.headers, "X-Session-ID": b.id } })).status).toBe(400);
    const stream = (headers: Record<string, string>) => fetch(`${double.url}${S}/${a.id}/events`, { headers: { Accept: "text/event-stream", ...headers } });
    expect((await stream(without(a.headers, "X-Session-ID"))).status).toBe(400);
    const open = await stream(without(a.headers, "X-Integration-Platform"));
    expect(open.status).toBe(200);
    await open.body?.cancel();
  });

  it.each([
    ["session creation without client_version", S, "POST", (({ client_version: _c, ...rest }) => rest)(SESSION_BODY)],
    ["session creation with capabilities that are not a list", S, "POST", { ...SESSION_BODY, capabilities: "none" }],
    ["an upload without content", "{s}/sync", "PUT", { document_name: "Ch 1" }],
    ["an upload without a document name", "{s}/sync", "PUT", { content: "x" }],
    ["a check without content", "{s}/validate", "POST", {}],
    ["a queued check without content", "{s}/validate:enqueue", "POST", { request_id: "r" }],
    ["a unit check without its unit", "{s}/validate:unit", "POST", { content: "x" }],
    ["a coverage report without units", "{s}/source-units", "PUT", {}],
    ["a classification without a rule", "{s}/findings/classify", "POST", { classification: "intended" }],
    ["a session refresh without a handle", `${S}:refresh`, "POST", {}],
  ])("%s is refused with 400", async (_name, path, method, body) => {
    const { id, headers } = await newSession();
    expect((await call(path.replace("{s}", `${S}/${id}`), { method, body, headers })).status).toBe(400);
  });

  it("diagnostics intake lives on the API base and needs the bearer token", async () => {
    const body = { bundle: { events: [] }, consent: true };
    expect((await call("/api/v1/integrations/diagnostics", { method: "POST", body })).status).toBe(401);
    const ok = await call("/api/v1/integrations/diagnostics", { method: "POST", body, headers: { Authorization: `Bearer ${token}` } });
    expect(ok.status).toBe(200);
    expect(ok.body.reference_id).toMatch(/^diag-/);
    expect((await call("/v1/integrations/diagnostics", { method: "POST", body, headers: { Authorization: `Bearer ${token}` } })).status).toBe(404);
  });
});

describe("answers", () => {
  it("the refresh grant answers the user as the token exchange does", async () => {
    const authorize = new URL(`${double.url}/v1/auth/authorize`);
    const verifier = "v".repeat(64);
    const { createHash } = await import("node:crypto");
    const challenge = createHash("sha256").update(verifier).digest("base64url");
    for (const [k, v] of Object.entries({ response_type: "code", code_challenge: challenge, code_challenge_method: "S256", state: "s", redirect_uri: "quenbrix://auth/callback" })) {
      authorize.searchParams.set(k, v);
    }
    const code = new URL((await fetch(authorize, { redirect: "manual" })).headers.get("location") as string).searchParams.get("code");
    const exchanged = await call("/api/v1/auth/token", { method: "POST", body: { grant_type: "authorization_code", code, code_verifier: verifier, redirect_uri: "quenbrix://auth/callback" } });
    const refreshed = await call("/api/v1/auth/token", { method: "POST", body: { grant_type: "refresh_token", refresh_token: exchanged.body.refresh_token } });
    expect(refreshed.status).toBe(200);
    expect(refreshed.body.user).toEqual({ id: "user-1", email: "writer@example.test", name: "Ada Writer" });
    expect(refreshed.body.user).toEqual(exchanged.body.user);
  });

  it("a repeated idempotency key answers the first job, upload and result", async () => {
    const { id, headers } = await newSession();
    const twice = async (path: string, method: string, first: unknown, second: unknown) => [
      (await call(`${S}/${id}${path}`, { method, body: first, headers })).body,
      (await call(`${S}/${id}${path}`, { method, body: second, headers })).body,
    ];
    const [job1, job2] = await twice("/validate:enqueue", "POST", { content: "never", idempotency_key: "c1" }, { content: "never", idempotency_key: "c1" });
    expect(job2).toEqual(job1);
    const [up1, up2] = await twice("/sync", "PUT", { document_name: "Ch 1", content: "one", idempotency_key: "u1" }, { document_name: "Ch 1", content: "two", idempotency_key: "u1" });
    expect(up2).toEqual(up1);
    expect(double.document(up1.document_id)?.content).toBe("one");
    const [r1, r2] = await twice("/validate", "POST", { content: "never", idempotency_key: "v1" }, { content: "never", idempotency_key: "v1" });
    expect(r2).toEqual(r1);
    const [other] = await twice("/validate:enqueue", "POST", { content: "never", idempotency_key: "c2" }, { content: "x", idempotency_key: "c3" });
    expect(other.job_id).not.toBe(job1.job_id);
  });
});

describe("what the service keeps of a document", () => {
  it("the unit keys an upload carries are listed with the project's documents and kept when a later upload carries none", async () => {
    const { id, headers } = await newSession();
    const put = (body: Record<string, unknown>) => call(`${S}/${id}/sync`, { method: "PUT", body, headers });
    const made = await put({ document_name: "Ch 1", content: "one", platform_metadata: { unit_key: "u-1", source_key: "fnv:1" } });
    await put({ document_id: made.body.document_id, document_name: "Ch 1", content: "two", platform_metadata: {} });
    const listed = await call("/api/v1/documents/projects/proj-1/documents?limit=200", { headers: { Authorization: `Bearer ${token}` } });
    expect(listed.body.documents).toEqual([expect.objectContaining({ id: made.body.document_id, version: 2, platform_metadata: { unit_key: "u-1", source_key: "fnv:1" } })]);
    expect((await call("/__double/documents")).body.documents).toHaveLength(1);
  });

  it("keeps each upload it took with the unit and a digest of the text; a repeated key is no new upload", async () => {
    const { id, headers } = await newSession();
    const put = (body: Record<string, unknown>) => call(`${S}/${id}/sync`, { method: "PUT", body, headers });
    const meta = { unit_key: "u-1", source_key: "fnv:1" };
    const made = await put({ document_name: "Ch 1", content: "one", platform_metadata: meta, idempotency_key: "k1" });
    const doc = made.body.document_id as string;
    await put({ document_name: "Ch 1", content: "one", platform_metadata: meta, idempotency_key: "k1" });
    await put({ document_id: doc, document_name: "Ch 1", content: "one", platform_metadata: {}, idempotency_key: "k2" });
    await put({ document_id: doc, document_name: "Ch 1", content: "two", platform_metadata: meta, idempotency_key: "k3" });
    double.switches.failStatus = 500;
    await put({ document_id: doc, document_name: "Ch 1", content: "three", platform_metadata: meta, idempotency_key: "k4" });
    double.switches.failStatus = null;
    const { createHash } = await import("node:crypto");
    const hash = (text: string) => createHash("sha256").update(text).digest("hex");
    const row = (text: string, processingStatus: string) => ({ documentId: doc, unitKey: "u-1", sourceKey: "fnv:1", contentHash: hash(text), processingStatus });
    expect((await call("/__double/accepted")).body.accepted).toEqual([row("one", "queued"), row("one", "unchanged"), row("two", "queued")]);
  });
});

describe("what the double received", () => {
  it("lists one route's requests, with what they carried only when asked", async () => {
    const { id, headers } = await newSession();
    await call(`${S}/${id}/sync`, { method: "PUT", body: { document_name: "Ch 1", content: "one", idempotency_key: "u1" }, headers });
    const plain = await call("/__double/requests?route=sync");
    expect(plain.body.requests).toEqual([{ route: "sync", method: "PUT", path: `${S}/${id}/sync`, origin: null }]);
    const full = await call("/__double/requests?route=sync&bodies=1");
    expect(full.body.requests.map((r: { body: unknown }) => r.body)).toEqual([{ document_name: "Ch 1", content: "one", idempotency_key: "u1" }]);
    const all = await call("/__double/requests");
    expect(all.body.requests.map((r: { route: string }) => r.route)).toEqual(["sessions.create", "sync", "control.requests", "control.requests", "control.requests"]);
  });
});

describe("the end of a session", () => {
  const openStream = async (id: string, headers: Record<string, string>) => {
    const r = await fetch(`${double.url}${S}/${id}/events`, { headers: { Accept: "text/event-stream", ...headers } });
    const reader = (r.body as ReadableStream<Uint8Array>).getReader();
    return async () => {
      for (;;) if ((await reader.read()).done) return true;
    };
  };

  it("a stream ends when its session is deleted", async () => {
    const { id, headers } = await newSession();
    const ended = await openStream(id, headers);
    await call(`${S}/${id}`, { method: "DELETE", headers });
    await expect(ended()).resolves.toBe(true);
  });

  it("a stream ends when its session expires, and the expired session answers 401 Session expired", async () => {
    double.switches.sessionExpiryMs = 300;
    const { id, headers } = await newSession();
    const ended = await openStream(id, headers);
    await expect(ended()).resolves.toBe(true);
    const late = await call(`${S}/${id}/timeline`, { headers });
    expect(late).toEqual({ status: 401, body: { detail: "Session expired" } });
  });
});

describe("seeded findings and saved checks", () => {
  it("answers every check with the seeded issues and keeps each check for reopening", async () => {
    const issue = { rule_id: "eyes", message: "Eye colour differs.", conflicting_text: "blue eyes", start_position: 4, end_position: 13, verified: true };
    double.switches.seededFindings = { errors: [issue], info: [{ rule_id: "note", message: "n" }] };
    const s = await newSession();
    const whole = await call(`${S}/${s.id}/validate`, { method: "POST", headers: s.headers, body: { content: "no match needed" } });
    expect(whole.body).toMatchObject({ is_valid: false, errors: [issue], warnings: [], total_issues: 2 });
    const unit = await call(`${S}/${s.id}/validate:unit`, { method: "POST", headers: s.headers, body: { content: "x", source_unit: "Scene 1" } });
    expect(unit.body.result.errors).toEqual([issue]);
    const list = await call(`${S}/${s.id}/validations`, { headers: s.headers });
    expect(list.body.validations.map((v: { id: string; source_unit: string | null }) => [v.id, v.source_unit])).toEqual([
      ["val-2", "Scene 1"],
      ["val-1", null],
    ]);
    // Listed with the coverage the page shows beside each prior check.
    expect(list.body.validations[0]).toMatchObject({ rules_checked: 12, rules_unexamined: 0, total_issues: 2, check_families_not_run: [] });
    const saved = await call(`${S}/${s.id}/validations/val-1`, { headers: s.headers });
    expect(saved.body).toMatchObject({ id: "val-1", source_unit: null, result: { errors: [issue] } });
    expect((await call(`${S}/${s.id}/validations/val-9`, { headers: s.headers })).status).toBe(404);
  });
});

describe("seeded attestations and verdicts", () => {
  it("names the project's document of an attested unit, and keeps each verdict it received", async () => {
    const s = await newSession();
    const up = await call(`${S}/${s.id}/sync`, { method: "PUT", headers: s.headers, body: { document_name: "Chapter 1", content: "Blue eyes." } });
    const attested = (name: string, extra: Record<string, unknown> = {}) => ({ rule_id: name, message: "m", source_attestation: { document_name: name, ...extra } });
    double.switches.seededFindings = { warnings: [attested("Chapter 1"), attested("Chapter 9"), attested("Chapter 1", { document_id: "kept" })] };
    const whole = await call(`${S}/${s.id}/validate`, { method: "POST", headers: s.headers, body: { content: "x" } });
    expect(whole.body.warnings.map((w: { source_attestation: { document_id: unknown } }) => w.source_attestation.document_id)).toEqual([up.body.document_id, null, "kept"]);

    const verdict = { rule_id: "eyes", classification: "false_positive", conflicting_text: "Blue eyes" };
    expect((await call(`${S}/${s.id}/findings/classify`, { method: "POST", headers: s.headers, body: verdict })).status).toBe(200);
    expect((await call(`${S}/${s.id}/findings/classify`, { method: "POST", headers: s.headers, body: { rule_id: "eyes" } })).status).toBe(400);
    expect((await call("/__double/classifications")).body).toEqual({ classifications: [verdict] });
  });
});
