// A test double of the web service the interface talks to: sign-in with PKCE, projects,
// diagnostics intake, integration sessions with a server-sent-events stream, document sync,
// checks and lookups, with fault switches per route. It listens on loopback only and keeps
// everything in memory. Run by hand: `npm run double -- --port 47615` in ui/.
import { createHash, createHmac, randomBytes, randomUUID } from "node:crypto";
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { registerCaptureRoutes } from "./capture";

export interface Fault {
  status?: number;
  retryAfter?: string;
  body?: unknown;
  delayMs?: number;
  // How many requests the fault answers; absent: every one until cleared.
  times?: number;
  // The connection is closed without an answer (a network failure at the client).
  hangUp?: boolean;
  // The request is never answered (a service that stopped answering).
  stall?: boolean;
  // A success whose body is cut off after its first bytes.
  cutBody?: boolean;
}

export interface Switches {
  // "normal" sends a "connected" event then heartbeats; "heartbeat-only" never sends an event;
  // "end" closes the stream right after the handshake; "refuse" answers the handshake with 503.
  sseMode: "normal" | "heartbeat-only" | "end" | "refuse";
  sseHeartbeatMs: number;
  sessionExpiryMs: number;
  jobsNeverFinish: boolean;
  noJobId: boolean;
  canonPendingMs: number;
  sseUrlForm: "relative" | "absolute";
  rateLimitRpm: number;
  debounceMs: number;
  maxContentLength: number;
  // A service that stopped answering: no request but the control routes is answered, and open
  // streams fall silent.
  frozen: boolean;
  // Issues every check answers with, in place of the built-in one per "never", so a test can show
  // findings with their excerpts, evidence and point-of-view fields.
  seededFindings: { errors?: unknown[]; warnings?: unknown[]; info?: unknown[] } | null;
  // Fields every check answer carries over the built-in ones (its coverage, say).
  resultOverrides?: Record<string, unknown> | null;
  // Check answers without the fields an older service left out (the check families, the units
  // checked), as a partial answer comes.
  partialCheckAnswers: boolean;
  // A service that is down: every request but the control routes has its connection closed
  // without an answer, as a refused connection reaches the client, and open streams end.
  down: boolean;
  // Every request but the control routes answered with this status (a failing service).
  failStatus: number | null;
  // How far the service's clock is ahead of this machine's: in the answers' Date header and in
  // every expiry it states. The service keeps its sessions by its own reckoning all the same.
  clockOffsetMs: number;
}

export interface DoubleOptions {
  port?: number;
  host?: string;
  // Origins allowed to call from a page; the program's page origin by default.
  allowedOrigins?: string[];
  switches?: Partial<Switches>;
}

export interface ServiceDouble {
  url: string;
  port: number;
  switches: Switches;
  faults: Map<string, Fault>;
  requests: { route: string; method: string; path: string; headers: Record<string, string | string[] | undefined>; body: unknown }[];
  // Every upload the service took (a repeated idempotency key is no new one): what a test counts
  // to tell a text sent twice from a text sent once.
  accepted: AcceptedUpload[];
  // Pushes one event onto every open stream of a session (or of all sessions).
  pushEvent(event: Record<string, unknown>, sessionId?: string): void;
  issueToken(sub?: string, ttlMs?: number): string;
  // What the service holds for a document, or nothing.
  document(id: string): { content: string; version: number } | undefined;
  close(): Promise<void>;
}

export interface AcceptedUpload {
  documentId: string;
  // The unit's key the upload carried in `platform_metadata`, or null.
  unitKey: string | null;
  sourceKey: string | null;
  // SHA-256 of the text, lower-case hex.
  contentHash: string;
  // "queued" when the text was new to the document, "unchanged" when it held that text already.
  processingStatus: "queued" | "unchanged";
}

const PAGE_ORIGIN = "quenbrix-app://localhost";
// The families of checks the double runs on every text, all of them each time.
const CHECK_FAMILIES = ["absolutes", "continuity", "relationships"];
const CALLBACK = "quenbrix://auth/callback";

const b64url = (buf: Buffer) => buf.toString("base64url");

interface Session {
  id: string;
  projectId: string;
  platform: string;
  expiresAt: number;
  refreshHandle: string;
  streams: Set<ServerResponse>;
}
interface DocumentRecord {
  id: string;
  projectId: string;
  name: string;
  content: string;
  version: number;
  pendingUntil: number;
  // What the uploads carried in `platform_metadata` (the unit's key among them), as the service keeps it.
  platformMetadata: Record<string, unknown>;
}

export async function startDouble(options: DoubleOptions = {}): Promise<ServiceDouble> {
  const host = options.host ?? "127.0.0.1";
  if (host !== "127.0.0.1" && host !== "::1") throw new Error("the service double listens on loopback only");
  const allowed = new Set(options.allowedOrigins ?? [PAGE_ORIGIN]);
  const switches: Switches = {
    sseMode: "normal",
    sseHeartbeatMs: 15000,
    sessionExpiryMs: 3600000,
    jobsNeverFinish: false,
    noJobId: false,
    canonPendingMs: 500,
    sseUrlForm: "relative",
    rateLimitRpm: 0,
    debounceMs: 50,
    maxContentLength: 500000,
    frozen: false,
    seededFindings: null,
    partialCheckAnswers: false,
    down: false,
    failStatus: null,
    clockOffsetMs: 0,
    ...options.switches,
  };
  const signingKey = randomBytes(32);
  const faults = new Map<string, Fault>();
  const requests: ServiceDouble["requests"] = [];
  const accepted: AcceptedUpload[] = [];
  const codes = new Map<string, { challenge: string; nonce: string; expires: number }>();
  const refreshTokens = new Map<string, string>();
  const revoked = new Set<string>();
  const sessions = new Map<string, Session>();
  const documents = new Map<string, DocumentRecord>();
  const jobs = new Map<string, { result: unknown; readyAt: number }>();
  const projects = [{ id: "proj-1", name: "The Long Winter" }];
  // A session ends at its expiry as when it is deleted: its streams close.
  const expirySweep = setInterval(() => {
    const now = Date.now();
    for (const x of sessions.values()) if (x.expiresAt <= now || switches.down) endStreams(x);
  }, 50);
  expirySweep.unref();
  let canonVersion = 1;
  let baseUrl = "";
  // A time of this machine as the service's clock states it.
  const serviceTime = (ms: number) => new Date(ms + switches.clockOffsetMs);

  function issueToken(sub = "user-1", ttlMs = 3600000): string {
    const header = b64url(Buffer.from(JSON.stringify({ alg: "HS256", typ: "JWT" })));
    const now = Math.floor(Date.now() / 1000);
    const payload = b64url(Buffer.from(JSON.stringify({ sub, iat: now, exp: now + Math.round(ttlMs / 1000), jti: randomUUID() })));
    const signature = b64url(createHmac("sha256", signingKey).update(`${header}.${payload}`).digest());
    return `${header}.${payload}.${signature}`;
  }

  // The one account the double knows; the refresh answer names it like the code exchange does.
  const userOf = (id: string) => ({ id, email: "writer@example.test", name: "Ada Writer" });

  function verifyToken(token: string): "ok" | "expired" | "invalid" {
    const [h, p, s] = token.split(".");
    if (!h || !p || !s || revoked.has(token)) return "invalid";
    const expected = b64url(createHmac("sha256", signingKey).update(`${h}.${p}`).digest());
    if (expected !== s) return "invalid";
    try {
      const claims = JSON.parse(Buffer.from(p, "base64url").toString("utf8")) as { exp?: number };
      return typeof claims.exp === "number" && claims.exp * 1000 > Date.now() ? "ok" : "expired";
    } catch {
      return "invalid";
    }
  }

  function cors(req: IncomingMessage, res: ServerResponse): void {
    const origin = req.headers.origin;
    if (origin && allowed.has(origin)) {
      res.setHeader("Access-Control-Allow-Origin", origin);
      res.setHeader("Vary", "Origin");
      res.setHeader("Access-Control-Allow-Headers", "Authorization, Content-Type, X-Session-ID, X-Integration-Platform, Accept");
      res.setHeader("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
      res.setHeader("Access-Control-Expose-Headers", "Retry-After, X-Request-ID, Date");
      res.setHeader("Access-Control-Max-Age", "600");
    }
  }

  function json(res: ServerResponse, status: number, body: unknown, headers: Record<string, string> = {}): void {
    if (res.headersSent) return;
    res.writeHead(status, { "Content-Type": "application/json", "X-Request-ID": randomUUID(), Date: serviceTime(Date.now()).toUTCString(), ...headers });
    res.end(JSON.stringify(body));
  }

  async function readBody(req: IncomingMessage): Promise<unknown> {
    const chunks: Buffer[] = [];
    for await (const c of req) chunks.push(c as Buffer);
    const text = Buffer.concat(chunks).toString("utf8");
    if (text === "") return null;
    if ((req.headers["content-type"] ?? "").includes("application/x-www-form-urlencoded")) return Object.fromEntries(new URLSearchParams(text));
    try {
      return JSON.parse(text);
    } catch {
      return text;
    }
  }

  const bearer = (req: IncomingMessage) => /^Bearer (.+)$/.exec(req.headers.authorization ?? "")?.[1] ?? "";

  // Every session-bound and account route needs a live token.
  function authorized(req: IncomingMessage, res: ServerResponse): boolean {
    const state = verifyToken(bearer(req));
    if (state === "ok") return true;
    json(res, 401, { detail: state === "expired" ? "Token expired" : "Invalid token" });
    return false;
  }

  // A session-bound request names its session and platform in headers as well as in the path.
  function sessionOf(id: string, res: ServerResponse, req?: IncomingMessage, headers: "session" | "session-and-platform" = "session-and-platform"): Session | null {
    const s = sessions.get(id);
    if (!s) {
      json(res, 404, { detail: "Session not found" });
      return null;
    }
    // The client counts a session expired by its expires_at; one that the service finds expired
    // is an expired authentication, as the client reads a 401 whose text says "expired".
    if (s.expiresAt <= Date.now()) {
      endStreams(s);
      json(res, 401, { detail: "Session expired" });
      return null;
    }
    if (req && req.headers["x-session-id"] !== s.id) {
      json(res, 400, { detail: "X-Session-ID is required and must name the session" });
      return null;
    }
    if (req && headers === "session-and-platform" && req.headers["x-integration-platform"] !== s.platform) {
      json(res, 400, { detail: "X-Integration-Platform is required and must be the session's platform" });
      return null;
    }
    return s;
  }

  function endStreams(s: Session): void {
    s.streams.forEach((r) => r.end());
    s.streams.clear();
  }

  // A repeated idempotency key answers what the first request with it was answered.
  const idempotent = new Map<string, { status: number; body: unknown }>();
  function replayed(route: string, body: unknown, res: ServerResponse): boolean {
    const key = (body as { idempotency_key?: unknown } | null)?.idempotency_key;
    const first = typeof key === "string" && key !== "" ? idempotent.get(`${route}|${key}`) : undefined;
    if (first) json(res, first.status, first.body);
    return first !== undefined;
  }
  function answerOnce(route: string, body: unknown, res: ServerResponse, status: number, answer: unknown): void {
    const key = (body as { idempotency_key?: unknown } | null)?.idempotency_key;
    if (typeof key === "string" && key !== "") idempotent.set(`${route}|${key}`, { status, body: answer });
    json(res, status, answer);
  }

  // Fields a request must carry: a missing or wrongly typed one is refused with 400.
  type FieldKind = "text" | "list" | "object-or-null" | "boolean";
  function missingField(body: unknown, fields: Record<string, FieldKind>): string | null {
    const b = (body && typeof body === "object" && !Array.isArray(body) ? body : {}) as Record<string, unknown>;
    for (const [name, kind] of Object.entries(fields)) {
      const v = b[name];
      const ok =
        kind === "text" ? typeof v === "string" : kind === "list" ? Array.isArray(v) : kind === "boolean" ? typeof v === "boolean" : v === null || (typeof v === "object" && !Array.isArray(v));
      if (!ok) return name;
    }
    return null;
  }
  function requireFields(body: unknown, res: ServerResponse, fields: Record<string, FieldKind>): boolean {
    const missing = missingField(body, fields);
    if (missing !== null) json(res, 400, { detail: `${missing} is required` });
    return missing === null;
  }

  function sessionAnswer(s: Session): Record<string, unknown> {
    const path = `/api/v1/integrations/sessions/${s.id}/events`;
    return {
      session_id: s.id,
      expires_at: serviceTime(s.expiresAt).toISOString(),
      refresh_handle: s.refreshHandle,
      config: {
        rate_limit_rpm: switches.rateLimitRpm,
        debounce_ms: switches.debounceMs,
        max_content_length: switches.maxContentLength,
        heartbeat_interval_ms: 30000,
        features: ["validate_unit", "timeline"],
      },
      sse_url: switches.sseUrlForm === "relative" ? path : `${baseUrl}${path}`,
      websocket_url: `${baseUrl.replace(/^http/, "ws")}/api/v1/integrations/sessions/${s.id}/ws`,
    };
  }

  // The service keeps every check it answered, newest first, for the saved-checks list.
  const savedChecks: { id: string; source_unit: string | null; result: Record<string, unknown> }[] = [];
  // The writer's verdicts as received, for tests to read back.
  const classifications: Record<string, unknown>[] = [];
  function saveCheck(sourceUnit: string | null, result: Record<string, unknown>): Record<string, unknown> {
    savedChecks.unshift({ id: `val-${savedChecks.length + 1}`, source_unit: sourceUnit, result });
    return result;
  }

  // A seeded issue whose attestation names a document but not its id gets the id of the project's
  // document of that name, as the service attests the documents it holds.
  function attested(issues: unknown[] | undefined, projectId: string): unknown[] {
    return (issues ?? []).map((issue) => {
      const i = issue as { source_attestation?: { document_name?: unknown; document_id?: unknown } | null };
      const a = i?.source_attestation;
      if (!a || typeof a.document_name !== "string" || a.document_id !== undefined) return issue;
      const doc = [...documents.values()].find((d) => d.projectId === projectId && d.name === a.document_name);
      return { ...i, source_attestation: { ...a, document_id: doc?.id ?? null } };
    });
  }

  function checkResult(content: string, requestId: unknown, projectId: string): Record<string, unknown> {
    // One deterministic finding per occurrence of "never", so tests can tell texts apart.
    const seeded = switches.seededFindings;
    const warnings = seeded
      ? attested(seeded.warnings, projectId)
      : [...content.matchAll(/never/gi)].map((m, i) => ({
          id: `f-${i}`,
          rule_id: "absolutes",
          message: "An absolute claim the Loremark may contradict.",
          start_position: m.index,
          end_position: (m.index ?? 0) + m[0].length,
        }));
    const errors = attested(seeded?.errors, projectId);
    const info = attested(seeded?.info, projectId);
    return {
      is_valid: warnings.length + errors.length === 0,
      errors,
      warnings,
      info,
      rules_checked: 12,
      rules_unexamined: 0,
      total_issues: warnings.length + errors.length + info.length,
      request_id: typeof requestId === "string" ? requestId : null,
      cached: false,
      validation_ms: 3,
      canon_version: String(canonVersion),
      checked_at: serviceTime(Date.now()).toISOString(),
      ...(switches.partialCheckAnswers ? {} : { units_checked: 1, check_families_run: [...CHECK_FAMILIES], check_families_not_run: [] }),
      ...switches.resultOverrides,
    };
  }

  function openStream(req: IncomingMessage, res: ServerResponse, s: Session): void {
    if (switches.sseMode === "refuse") {
      json(res, 503, { detail: "stream unavailable" });
      return;
    }
    cors(req, res);
    res.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-cache", Connection: "keep-alive" });
    res.flushHeaders();
    if (switches.sseMode === "end") {
      res.end();
      return;
    }
    s.streams.add(res);
    if (switches.sseMode === "normal") res.write(`data: ${JSON.stringify({ type: "connected", session_id: s.id })}\n\n`);
    else res.write(": heartbeat\n\n");
    const beat = setInterval(() => {
      if (!switches.frozen) res.write(": heartbeat\n\n");
    }, switches.sseHeartbeatMs);
    req.on("close", () => {
      clearInterval(beat);
      s.streams.delete(res);
    });
  }

  type Handler = (req: IncomingMessage, res: ServerResponse, params: string[], body: unknown, url: URL) => void | Promise<void>;
  const S = "/api/v1/integrations/sessions";
  const esc = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  // Literal colons in paths ("sessions:refresh", "validate:enqueue") are matched as they stand.
  const routes: [string, string, RegExp, Handler][] = [];
  const route = (id: string, method: string, pattern: string, handler: Handler) => routes.push([id, method, new RegExp(`^${pattern.split("{}").map(esc).join("([^/]+)")}$`), handler]);

  route("auth.authorize", "GET", "/v1/auth/authorize", (_req, res, _p, _b, url) => {
    const q = url.searchParams;
    if (q.get("response_type") !== "code" || q.get("code_challenge_method") !== "S256" || !q.get("code_challenge") || !q.get("state")) {
      json(res, 400, { detail: "invalid authorize request" });
      return;
    }
    if (q.get("redirect_uri") !== CALLBACK) {
      json(res, 400, { detail: "redirect_uri not registered" });
      return;
    }
    const code = b64url(randomBytes(24));
    codes.set(code, { challenge: q.get("code_challenge") as string, nonce: q.get("nonce") ?? "", expires: Date.now() + 300000 });
    const location = `${CALLBACK}?${new URLSearchParams({ code, state: q.get("state") as string })}`;
    json(res, 302, { redirect: location }, { Location: location });
  });

  route("auth.token", "POST", "/api/v1/auth/token", (_req, res, _p, body) => {
    const b = (body ?? {}) as Record<string, string>;
    if (b.grant_type === "authorization_code") {
      const pending = codes.get(b.code);
      codes.delete(b.code);
      const challenge = b.code_verifier ? b64url(createHash("sha256").update(b.code_verifier, "utf8").digest()) : "";
      if (!pending || pending.expires < Date.now() || b.redirect_uri !== CALLBACK || challenge !== pending.challenge) {
        json(res, 400, { detail: "invalid_grant" });
        return;
      }
      const refresh = b64url(randomBytes(32));
      refreshTokens.set(refresh, "user-1");
      json(res, 200, {
        access_token: issueToken("user-1"),
        refresh_token: refresh,
        token_type: "Bearer",
        expires_in: 3600,
        nonce: pending.nonce,
        user: userOf("user-1"),
      });
      return;
    }
    if (b.grant_type === "refresh_token") {
      const sub = refreshTokens.get(b.refresh_token);
      if (!sub) {
        json(res, 401, { detail: "invalid refresh token" });
        return;
      }
      refreshTokens.delete(b.refresh_token);
      const refresh = b64url(randomBytes(32));
      refreshTokens.set(refresh, sub);
      json(res, 200, { access_token: issueToken(sub), refresh_token: refresh, token_type: "Bearer", expires_in: 3600, user: userOf(sub) });
      return;
    }
    json(res, 400, { detail: "unsupported_grant_type" });
  });

  route("auth.revoke", "POST", "/api/v1/auth/revoke", (_req, res, _p, body) => {
    const token = (body as { token?: string } | null)?.token ?? "";
    refreshTokens.delete(token);
    revoked.add(token);
    json(res, 200, { revoked: true });
  });

  route("auth.me", "GET", "/api/v1/auth/me", (req, res) => {
    if (!authorized(req, res)) return;
    json(res, 200, { id: "user-1", email: "writer@example.test", name: "Ada Writer", display_name: "Ada" });
  });

  route("projects.list", "GET", "/api/v1/projects", (req, res) => {
    if (authorized(req, res)) json(res, 200, { projects });
  });
  route("projects.create", "POST", "/api/v1/projects", (req, res, _p, body) => {
    if (!authorized(req, res)) return;
    const project = { id: `proj-${projects.length + 1}`, name: String((body as { name?: string })?.name ?? "Untitled") };
    projects.push(project);
    json(res, 201, project);
  });

  route("diagnostics", "POST", "/api/v1/integrations/diagnostics", (req, res, _p, body) => {
    if (!authorized(req, res)) return;
    const b = body as { bundle?: unknown; consent?: unknown } | null;
    if (!b || b.consent !== true || b.bundle === undefined) {
      json(res, 400, { detail: "bundle and consent are required" });
      return;
    }
    json(res, 200, { reference_id: `diag-${randomUUID().slice(0, 8)}` });
  });

  route("sessions.refresh", "POST", `${S}:refresh`, (_req, res, _p, body) => {
    if (!requireFields(body, res, { refresh_handle: "text" })) return;
    const handle = (body as { refresh_handle?: string } | null)?.refresh_handle;
    const s = [...sessions.values()].find((x) => x.refreshHandle === handle && x.expiresAt > Date.now());
    if (!s) {
      json(res, 401, { detail: "invalid refresh handle" });
      return;
    }
    s.refreshHandle = b64url(randomBytes(24));
    s.expiresAt = Date.now() + switches.sessionExpiryMs;
    const accessExpires = serviceTime(Date.now() + 3600000).toISOString();
    json(res, 200, { refresh_handle: s.refreshHandle, access_token: issueToken(), expires_at: serviceTime(s.expiresAt).toISOString(), access_token_expires_at: accessExpires });
  });

  route("sessions.create", "POST", S, (req, res, _p, body) => {
    if (!authorized(req, res)) return;
    if (!requireFields(body, res, { project_id: "text", platform: "text", client_version: "text", capabilities: "list", device_info: "object-or-null" })) return;
    const b = (body ?? {}) as { project_id?: string; platform?: string };
    if (b.platform !== "scrivener" && b.platform !== "final_draft") {
      json(res, 404, { detail: "platform not enabled" });
      return;
    }
    const s: Session = {
      id: `sess-${randomUUID()}`,
      projectId: String(b.project_id ?? ""),
      platform: b.platform,
      expiresAt: Date.now() + switches.sessionExpiryMs,
      refreshHandle: b64url(randomBytes(24)),
      streams: new Set(),
    };
    sessions.set(s.id, s);
    json(res, 201, sessionAnswer(s));
  });

  route("sessions.heartbeat", "POST", `${S}/{}/heartbeat`, (req, res, [id]) => {
    if (!authorized(req, res)) return;
    const s = sessionOf(id, res, req);
    if (!s) return;
    s.expiresAt = Date.now() + switches.sessionExpiryMs;
    json(res, 200, { session_id: s.id, status: "active", expires_at: serviceTime(s.expiresAt).toISOString(), canon_version: String(canonVersion) });
  });

  route("sessions.delete", "DELETE", `${S}/{}`, (req, res, [id]) => {
    if (!authorized(req, res)) return;
    const s = sessions.get(id);
    if (s) {
      endStreams(s);
      sessions.delete(id);
    }
    json(res, 200, { deleted: Boolean(s) });
  });

  route("sse", "GET", `${S}/{}/events`, (req, res, [id]) => {
    if (!authorized(req, res)) return;
    const s = sessionOf(id, res, req, "session");
    if (s) openStream(req, res, s);
  });

  route("sync", "PUT", `${S}/{}/sync`, (req, res, [id], body) => {
    if (!authorized(req, res)) return;
    const s = sessionOf(id, res, req);
    if (!s || !requireFields(body, res, { document_name: "text", content: "text" }) || replayed("sync", body, res)) return;
    const b = body as { document_id?: string | null; document_name: string; content: string; base_version?: number | null; platform_metadata?: unknown };
    const docId = b.document_id || randomUUID();
    const existing = documents.get(docId);
    if (existing && existing.projectId !== s.projectId) {
      json(res, 404, { detail: { error: "cross_project_document", message: "This document belongs to a different project." } });
      return;
    }
    const unchanged = existing?.content === b.content;
    const conflict = existing !== undefined && typeof b.base_version === "number" && b.base_version !== existing.version;
    const record: DocumentRecord = existing ?? { id: docId, projectId: s.projectId, name: b.document_name, content: "", version: 0, pendingUntil: 0, platformMetadata: {} };
    if (b.platform_metadata && typeof b.platform_metadata === "object" && Object.keys(b.platform_metadata).length > 0) {
      record.platformMetadata = b.platform_metadata as Record<string, unknown>;
    }
    if (!unchanged) {
      record.content = b.content;
      record.name = b.document_name;
      record.version += 1;
      // The Loremark reads the document after a while; checks wait for canon_pending to clear.
      record.pendingUntil = Date.now() + switches.canonPendingMs;
      canonVersion += 1;
    }
    documents.set(docId, record);
    const metadata = record.platformMetadata;
    const key = (name: string) => (typeof metadata[name] === "string" ? (metadata[name] as string) : null);
    accepted.push({
      documentId: docId,
      unitKey: key("unit_key"),
      sourceKey: key("source_key"),
      contentHash: createHash("sha256").update(b.content, "utf8").digest("hex"),
      processingStatus: unchanged ? "unchanged" : "queued",
    });
    answerOnce("sync", body, res, 200, {
      document_id: docId,
      version: record.version,
      processing_status: unchanged ? "unchanged" : "queued",
      conflict,
      canon_version: String(canonVersion),
    });
  });

  route("documents.delete", "DELETE", `${S}/{}/documents/{}`, (req, res, [id, docId]) => {
    if (!authorized(req, res) || !sessionOf(id, res, req)) return;
    const existed = documents.delete(docId);
    json(res, existed ? 200 : 404, existed ? { deleted: true } : { detail: "Document not found" });
  });

  route("source-units", "PUT", `${S}/{}/source-units`, (req, res, [id], body) => {
    if (!authorized(req, res) || !sessionOf(id, res, req) || !requireFields(body, res, { units: "list" })) return;
    const units = (body as { units: unknown[] }).units;
    json(res, 200, { accepted: units.length });
  });

  route("readiness", "GET", "/api/v1/documents/projects/{}/documents", (req, res, [projectId]) => {
    if (!authorized(req, res)) return;
    const now = Date.now();
    const list = [...documents.values()].filter((d) => d.projectId === projectId).slice(0, 200);
    json(res, 200, {
      documents: list.map((d) => ({ id: d.id, name: d.name, version: d.version, canon_pending: d.pendingUntil > now, platform_metadata: d.platformMetadata })),
    });
  });

  route("validate.enqueue", "POST", `${S}/{}/validate:enqueue`, (req, res, [id], body) => {
    if (!authorized(req, res)) return;
    const s = sessionOf(id, res, req);
    if (!s || !requireFields(body, res, { content: "text" }) || replayed("validate.enqueue", body, res)) return;
    const b = (body ?? {}) as { content?: string; request_id?: string };
    if (switches.noJobId) {
      json(res, 202, { status: "accepted", message: "queued" });
      return;
    }
    const jobId = `job-${randomUUID()}`;
    jobs.set(jobId, { result: checkResult(String(b.content ?? ""), b.request_id, s.projectId), readyAt: Date.now() + 300 });
    answerOnce("validate.enqueue", body, res, 202, { job_id: jobId, status: "queued" });
  });

  route("validate.job", "GET", `${S}/{}/validate/jobs/{}`, (req, res, [id, jobId]) => {
    if (!authorized(req, res) || !sessionOf(id, res, req)) return;
    const job = jobs.get(jobId);
    if (!job) {
      json(res, 404, { detail: "Job not found" });
      return;
    }
    if (switches.jobsNeverFinish || job.readyAt > Date.now()) json(res, 200, { job_id: jobId, status: "running" });
    else json(res, 200, { job_id: jobId, status: "completed", result: job.result });
  });

  route("validate", "POST", `${S}/{}/validate`, (req, res, [id], body) => {
    if (!authorized(req, res)) return;
    const s = sessionOf(id, res, req);
    if (!s || !requireFields(body, res, { content: "text" }) || replayed("validate", body, res)) return;
    const b = (body ?? {}) as { content?: string; request_id?: string };
    answerOnce("validate", body, res, 200, saveCheck(null, checkResult(String(b.content ?? ""), b.request_id, s.projectId)));
  });

  route("validate.unit", "POST", `${S}/{}/validate:unit`, (req, res, [id], body) => {
    if (!authorized(req, res)) return;
    const s = sessionOf(id, res, req);
    if (!s || !requireFields(body, res, { content: "text", source_unit: "text" }) || replayed("validate.unit", body, res)) return;
    const b = (body ?? {}) as { content?: string; source_unit?: string; request_id?: string };
    const unit = b.source_unit ?? null;
    answerOnce("validate.unit", body, res, 200, { source_unit: unit, result: saveCheck(unit, checkResult(String(b.content ?? ""), b.request_id, s.projectId)) });
  });

  route("validations", "GET", `${S}/{}/validations`, (req, res, [id]) => {
    if (!authorized(req, res) || !sessionOf(id, res, req)) return;
    // Each saved check is listed with its coverage, as the page shows it beside each prior check.
    const coverage = (result: Record<string, unknown>) =>
      Object.fromEntries(
        ["checked_at", "total_issues", "rules_checked", "rules_unexamined", "units_checked", "check_families_run", "check_families_not_run"]
          .filter((k) => k in result)
          .map((k) => [k, result[k]]),
      );
    json(res, 200, { validations: savedChecks.map(({ id: checkId, source_unit, result }) => ({ id: checkId, source_unit, ...coverage(result) })) });
  });
  route("validation", "GET", `${S}/{}/validations/{}`, (req, res, [id, checkId]) => {
    if (!authorized(req, res) || !sessionOf(id, res, req)) return;
    const saved = savedChecks.find((c) => c.id === checkId);
    if (saved) json(res, 200, saved);
    else json(res, 404, { detail: "validation not found" });
  });

  const lookups: { entities?: unknown[]; search?: unknown; timeline?: unknown } = {};
  const entities = [
    { id: "ent-anna", name: "Anna", entity_type: "character", relations: [{ relation_type: "sibling_of", target_name: "Boris" }] },
    { id: "ent-boris", name: "Boris", entity_type: "character", relations: [] },
    { id: "ent-keep", name: "The Keep", entity_type: "place", relations: [] },
  ];
  route("entities", "GET", `${S}/{}/entities`, (req, res, [id], _b, url) => {
    if (!authorized(req, res) || !sessionOf(id, res, req)) return;
    if (lookups.entities) {
      json(res, 200, { entities: lookups.entities });
      return;
    }
    const types = url.searchParams.getAll("entity_types");
    const list = entities.filter((e) => types.length === 0 || types.includes(e.entity_type));
    json(res, 200, { entities: list, total: list.length });
  });
  route("entity", "GET", `${S}/{}/entities/{}`, (req, res, [id, entityId]) => {
    if (!authorized(req, res) || !sessionOf(id, res, req)) return;
    const e = entities.find((x) => x.id === entityId);
    json(res, e ? 200 : 404, e ?? { detail: "Entity not found" });
  });
  route("search", "GET", `${S}/{}/search`, (req, res, [id], _b, url) => {
    if (!authorized(req, res) || !sessionOf(id, res, req)) return;
    const q = (url.searchParams.get("q") ?? "").toLowerCase();
    if (lookups.search) {
      json(res, 200, lookups.search);
      return;
    }
    json(res, 200, { results: entities.filter((e) => e.name.toLowerCase().includes(q)).map((e) => ({ id: e.id, title: e.name, type: e.entity_type })) });
  });
  route("timeline", "GET", `${S}/{}/timeline`, (req, res, [id]) => {
    if (!authorized(req, res) || !sessionOf(id, res, req)) return;
    if (lookups.timeline) {
      json(res, 200, lookups.timeline);
      return;
    }
    json(res, 200, { events: [{ id: "ev-1", title: "Anna leaves the Keep", story_position_ordinal: 1 }] });
  });
  route("classify", "POST", `${S}/{}/findings/classify`, (req, res, [id], body) => {
    if (!authorized(req, res) || !sessionOf(id, res, req)) return;
    const b = (body ?? {}) as { rule_id?: string; classification?: string };
    if (!b.rule_id || !b.classification) {
      json(res, 400, { detail: "rule_id and classification are required" });
      return;
    }
    classifications.push(b as Record<string, unknown>);
    json(res, 200, { classified: true });
  });

  registerCaptureRoutes(route, json);
  // What the Loremark, search and timeline answer once a test seeds them, each as the whole answer
  // (the entity list, the search answer, the timeline answer); unseeded ones keep the built-in data.
  route("control.lookups", "POST", "/__double/lookups", (_req, res, _p, body) => {
    Object.assign(lookups, body ?? {});
    json(res, 200, { seeded: Object.keys(lookups) });
  });
  // Control routes for tests and for trying the interface by hand.
  route("control.fault", "POST", "/__double/fault", (_req, res, _p, body) => {
    const { route: id, ...fault } = (body ?? {}) as Fault & { route?: string };
    if (!id) {
      json(res, 400, { detail: "route is required" });
      return;
    }
    if (fault.status || fault.delayMs || fault.hangUp || fault.stall || fault.cutBody) faults.set(id, fault);
    else faults.delete(id);
    json(res, 200, { faults: Object.fromEntries(faults) });
  });
  route("control.switches", "POST", "/__double/switches", (_req, res, _p, body) => {
    Object.assign(switches, body ?? {});
    json(res, 200, switches);
  });
  route("control.token", "POST", "/__double/token", (_req, res) => {
    json(res, 200, { access_token: issueToken() });
  });
  // `route` keeps the requests of one route; `bodies=1` adds what each request carried.
  route("control.requests", "GET", "/__double/requests", (_req, res, _p, _b, url) => {
    const only = url.searchParams.get("route");
    const withBodies = url.searchParams.get("bodies") === "1";
    const kept = requests.filter((r) => only === null || r.route === only);
    json(res, 200, {
      requests: kept.map(({ route: r, method, path, headers, body }) => ({ route: r, method, path, origin: headers.origin ?? null, ...(withBodies ? { body } : {}) })),
    });
  });
  route("control.accepted", "GET", "/__double/accepted", (_req, res) => {
    json(res, 200, { accepted });
  });
  route("control.classifications", "GET", "/__double/classifications", (_req, res) => {
    json(res, 200, { classifications });
  });
  // Every document the double holds, for counting what a run made.
  route("control.documents", "GET", "/__double/documents", (_req, res) => {
    json(res, 200, { documents: [...documents.values()].map((d) => ({ id: d.id, project_id: d.projectId, name: d.name, version: d.version, platform_metadata: d.platformMetadata })) });
  });
  route("control.document", "GET", "/__double/documents/{}", (_req, res, [docId]) => {
    const d = documents.get(docId);
    json(res, d ? 200 : 404, d ? { content: d.content, version: d.version } : { detail: "Document not found" });
  });
  route("control.event", "POST", "/__double/event", (_req, res, _p, body) => {
    let n = 0;
    for (const s of sessions.values())
      for (const r of s.streams) {
        r.write(`data: ${JSON.stringify(body)}\n\n`);
        n += 1;
      }
    json(res, 200, { delivered: n });
  });

  const server: Server = createServer(async (req, res) => {
    const url = new URL(req.url ?? "/", "http://double.invalid");
    cors(req, res);
    if (req.method === "OPTIONS") {
      res.writeHead(204);
      res.end();
      return;
    }
    const match = routes
      .filter(([, method]) => method === req.method)
      .map(([id, , pattern, handler]) => [id, pattern.exec(url.pathname), handler] as const)
      .find(([, m]) => m !== null);
    const body = await readBody(req).catch(() => null);
    const routeId = match ? match[0] : "unknown";
    requests.push({ route: routeId, method: req.method ?? "GET", path: url.pathname + url.search, headers: req.headers, body });
    if (!match) {
      json(res, 404, { detail: "Not found" });
      return;
    }
    if (!routeId.startsWith("control.")) {
      if (switches.frozen) return;
      if (switches.down) {
        req.socket.destroy();
        return;
      }
      if (switches.failStatus !== null) {
        json(res, switches.failStatus, { detail: `fault ${switches.failStatus}` });
        return;
      }
    }
    const fault = faults.get(routeId);
    if (fault) {
      if (fault.times !== undefined) {
        fault.times -= 1;
        if (fault.times <= 0) faults.delete(routeId);
      }
      if (fault.delayMs) await new Promise((r) => setTimeout(r, fault.delayMs));
      if (fault.stall) return;
      if (fault.hangUp) {
        req.socket.destroy();
        return;
      }
      if (fault.cutBody) {
        const text = JSON.stringify({ detail: "x".repeat(4096) });
        res.writeHead(200, { "Content-Type": "application/json", "Content-Length": String(text.length) });
        res.write(text.slice(0, 64), () => req.socket.destroy());
        return;
      }
      if (fault.status) {
        const headers: Record<string, string> = fault.retryAfter !== undefined ? { "Retry-After": fault.retryAfter } : {};
        if (typeof fault.body === "string") {
          res.writeHead(fault.status, { "Content-Type": "text/plain", ...headers });
          res.end(fault.body);
        } else {
          json(res, fault.status, fault.body ?? { detail: `fault ${fault.status}` }, headers);
        }
        return;
      }
    }
    try {
      await match[2](req, res, (match[1] as RegExpExecArray).slice(1).map(decodeURIComponent), body, url);
    } catch (error) {
      json(res, 500, { detail: String(error) });
    }
  });

  await new Promise<void>((resolve, reject) => {
    server.once("error", reject);
    server.listen(options.port ?? 0, host, () => resolve());
  });
  const port = (server.address() as AddressInfo).port;
  baseUrl = `http://${host === "::1" ? "[::1]" : host}:${port}`;

  return {
    url: baseUrl,
    port,
    switches,
    faults,
    requests,
    accepted,
    pushEvent(event, sessionId) {
      for (const s of sessions.values()) {
        if (sessionId && s.id !== sessionId) continue;
        for (const r of s.streams) r.write(`data: ${JSON.stringify(event)}\n\n`);
      }
    },
    issueToken,
    document(id) {
      const d = documents.get(id);
      return d ? { content: d.content, version: d.version } : undefined;
    },
    close: () =>
      new Promise<void>((resolve) => {
        clearInterval(expirySweep);
        for (const s of sessions.values()) s.streams.forEach((r) => r.end());
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}

// Started by hand or by the end-to-end test: one double on the given loopback port until stopped.
const isMain = process.argv[1] && import.meta.url === new URL(`file://${process.argv[1]}`).href;
if (isMain) {
  const arg = (name: string) => {
    const i = process.argv.indexOf(name);
    return i >= 0 ? process.argv[i + 1] : undefined;
  };
  const double = await startDouble({
    port: Number(arg("--port") ?? 47615),
    host: arg("--host") ?? "127.0.0.1",
    switches: { sseHeartbeatMs: Number(arg("--sse-heartbeat-ms") ?? 15000) },
  });
  console.log(`service double listening on ${double.url}`);
  // The end-to-end test pushes a stream event through this control line on standard input.
  process.stdin.setEncoding("utf8");
  process.stdin.on("data", (line: string) => {
    for (const l of line.split("\n").filter(Boolean)) {
      try {
        double.pushEvent(JSON.parse(l) as Record<string, unknown>);
      } catch {
        // not an event
      }
    }
  });
  const stop = () => void double.close().then(() => process.exit(0));
  process.on("SIGTERM", stop);
  process.on("SIGINT", stop);
}
