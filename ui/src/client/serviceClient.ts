// The interface's only road to the web service's integration interface: one client per linked
// manuscript, one integration session at a time, and every upload, check and lookup inside it.
// The client is built from parts that share one state and reach each other only through what they
// are given here: the request core, the session with its live connection, the uploads, the checks,
// and the offline drain with a handler per kind of queued work. The lookups are its own.
import { Checks } from "./checkRequests";
import { createClientState, type ClientState } from "./clientState";
import { LiveConnection } from "./connection";
import { offlineDrain } from "./offlineDrain";
import type { OfflineQueue } from "./offlineQueue";
import { RequestCore } from "./requestCore";
import type { CheckRequest, CheckResult, ClientConfig, ParagraphMap, SessionAnswer, SourceUnitReport, SyncRequest } from "./requests";
import { Sessions } from "./sessions";
import { Uploads } from "./sync";
import type { Transport, TransportName } from "./transport";

export class ServiceClient {
  readonly #state: ClientState;
  readonly #core: RequestCore;
  readonly #checks: Checks;
  readonly #uploads: Uploads;
  readonly #sessions: Sessions;
  readonly drainOfflineQueueIfNeeded: () => Promise<void>;

  constructor(config: ClientConfig) {
    const state = createClientState(config);
    this.#state = state;
    // The hooks are called only once the client is built, so each may name a part built after it.
    this.#core = new RequestCore(state, {
      heartbeat: () => this.#sessions.heartbeat(),
      serviceLost: () => this.#sessions.serviceLost(),
      drainOfflineQueue: () => this.drainOfflineQueueIfNeeded(),
      forgetCheckedTexts: () => this.#checks.forgetCheckedTexts(),
      stopHeartbeat: () => this.#sessions.stopHeartbeat(),
    });
    this.#checks = new Checks(state, this.#core);
    this.#uploads = new Uploads({ state, core: this.#core, forgetCheckedTexts: () => this.#checks.forgetCheckedTexts() });
    this.drainOfflineQueueIfNeeded = offlineDrain(state, {
      // An entry queued before uploads carried their send time counts from its queueing.
      sync: (entry) => this.#uploads.execute({ issuedAt: entry.timestamp, ...(entry.params as SyncRequest) }, true),
      validate: (entry) => this.#checks.execute(entry.params as CheckRequest, { bypassLimiter: true }),
    });
    const connection = new LiveConnection(state, this.#core, () => this.drainOfflineQueueIfNeeded());
    this.#sessions = new Sessions({ state, core: this.#core, connection, cancelSocketChecks: () => this.#checks.cancelSocketChecks() });
  }

  // ---- state the program and its tests read ------------------------------------------------------

  get config(): ClientConfig {
    return this.#state.config;
  }
  get events() {
    return this.#state.events;
  }
  get session(): SessionAnswer | null {
    return this.#state.session;
  }
  get expiresAtMs(): number | null {
    return this.#state.expiresAtMs;
  }
  set expiresAtMs(at: number | null) {
    this.#state.expiresAtMs = at;
  }
  get token(): string {
    return this.#state.accessToken;
  }
  get transport(): Transport | null {
    return this.#state.transport;
  }
  get offlineQueue(): OfflineQueue {
    return this.#state.offlineQueue;
  }
  get wasOffline(): boolean {
    return this.#state.wasOffline;
  }
  set wasOffline(offline: boolean) {
    this.#state.wasOffline = offline;
  }
  get isDraining(): boolean {
    return this.#state.isDraining;
  }
  get requestsFailing(): boolean {
    return this.#state.requestsFailing;
  }
  get lastCanonVersion(): string | null {
    return this.#state.lastCanonVersion;
  }
  set lastCanonVersion(version: string | null) {
    this.#state.lastCanonVersion = version;
  }
  getCanonVersion(): string | null {
    return this.#state.lastCanonVersion;
  }
  hasFeature(feature: string): boolean {
    return this.#state.session?.config?.features?.includes(feature) ?? false;
  }
  getTransportName(): TransportName | null {
    return this.#state.transport?.name ?? null;
  }

  // ---- sessions, uploads, checks -------------------------------------------------------------------

  createSession(options: Parameters<Sessions["createSession"]>[0]): Promise<SessionAnswer> {
    return this.#sessions.createSession(options);
  }
  heartbeat() {
    return this.#sessions.heartbeat();
  }
  close(): Promise<void> {
    return this.#sessions.close();
  }
  refreshAccessToken(): Promise<string | undefined> {
    return this.#core.tokens.forCaller();
  }
  async initOfflineQueue(): Promise<void> {
    await this.#state.offlineQueue.init();
  }
  async clearQueue(): Promise<void> {
    await this.#state.offlineQueue.clear();
  }
  syncDocument(request: SyncRequest): Promise<Record<string, unknown>> {
    return this.#uploads.syncDocument(request);
  }
  // Documents whose newest text waits to be confirmed by the service (kept for a conflict's resend).
  get uploadTextsKept(): number {
    return this.#uploads.textsKept;
  }
  deleteDocument(documentId: string): Promise<unknown> {
    return this.#uploads.deleteDocument(documentId);
  }
  reportSourceUnits(units: SourceUnitReport[]): Promise<unknown> {
    return this.#uploads.reportSourceUnits(units);
  }
  validate(request: CheckRequest): Promise<CheckResult> {
    return this.#checks.validate(request);
  }
  validateUnit(request: { content: string; sourceUnit: string; paragraphMap?: ParagraphMap; requestId?: string; signal?: AbortSignal }) {
    return this.#checks.validateUnit(request);
  }

  // ---- lookups -------------------------------------------------------------------------------------

  #get<T>(path: string, query: [string, string | number | boolean | undefined | null][] = []): Promise<T> {
    const params = new URLSearchParams();
    for (const [k, v] of query) if (v !== undefined && v !== null) params.append(k, String(v));
    const q = params.toString();
    return this.#core.httpRequest<T>(q ? `${path}?${q}` : path);
  }

  listValidations() {
    return this.#get<{ validations: unknown[] }>(this.#core.sessionPath("/validations"));
  }
  getValidation(id: string) {
    return this.#get(this.#core.sessionPath(`/validations/${id}`));
  }
  getRun(runId: string) {
    return this.#get(this.#core.sessionPath(`/runs/${encodeURIComponent(runId)}`));
  }
  getEntities(options: { contextText?: string; entityTypes?: string[]; limit?: number; offset?: number } = {}) {
    const q: [string, string | number | undefined][] = [];
    if (options.contextText) q.push(["context_text", options.contextText]);
    for (const t of options.entityTypes ?? []) q.push(["entity_types", t]);
    q.push(["limit", options.limit], ["offset", options.offset]);
    return this.#get(this.#core.sessionPath("/entities"), q);
  }
  async getEntity(entityId: string) {
    const path = this.#core.sessionPath(`/entities/${entityId}`);
    if (this.#state.entityMemo.has(entityId)) return this.#state.entityMemo.get(entityId);
    const entity = await this.#get(path);
    this.#state.entityMemo.set(entityId, entity);
    return entity;
  }
  async updateEntity(entityId: string, changes: Record<string, unknown>) {
    await this.#core.httpRequest(this.#core.sessionPath(`/entities/${entityId}`), { method: "PATCH", body: changes });
    this.#state.entityMemo.delete(entityId);
    return this.getEntity(entityId);
  }
  search(options: { query: string; types?: string[]; limit?: number; offset?: number; crossProject?: boolean }) {
    const q: [string, string | number | undefined][] = [["q", options.query]];
    for (const t of options.types ?? []) q.push(["types", t]);
    q.push(["limit", options.limit], ["offset", options.offset]);
    if (options.crossProject) q.push(["cross_project", "true"]);
    return this.#get(this.#core.sessionPath("/search"), q);
  }
  getTimeline(options: { orderBy?: string; documentId?: string; limit?: number; offset?: number } = {}) {
    return this.#get(this.#core.sessionPath("/timeline"), [
      ["order_by", options.orderBy],
      ["document_id", options.documentId || undefined],
      ["limit", options.limit],
      ["offset", options.offset],
    ]);
  }
  classifyFinding(options: {
    ruleId: string;
    classification: string;
    conflictingText?: string | null;
    povCharacterId?: string;
    factEntityId?: string;
    conflictType?: string;
    storyPositionOrdinal?: number;
    beliefStatus?: string;
  }) {
    const body: Record<string, unknown> = { rule_id: options.ruleId, classification: options.classification, conflicting_text: options.conflictingText ?? null };
    if (options.povCharacterId !== undefined) body.pov_character_id = options.povCharacterId;
    if (options.factEntityId !== undefined) body.fact_entity_id = options.factEntityId;
    if (options.conflictType !== undefined) body.conflict_type = options.conflictType;
    if (options.storyPositionOrdinal !== undefined) body.story_position_ordinal = options.storyPositionOrdinal;
    if (options.beliefStatus !== undefined) body.belief_status = options.beliefStatus;
    return this.#core.httpRequest(this.#core.sessionPath("/findings/classify"), { method: "POST", body });
  }
  async listProjectDocumentReadiness(projectId: string): Promise<{ id: string; canon_pending: boolean | null }[]> {
    this.#core.requireSession();
    const answer = await this.#core.httpRequest<{ documents?: { id: string; canon_pending?: boolean | null }[] }>(`/api/v1/documents/projects/${projectId}/documents?limit=200`);
    return (answer?.documents ?? []).map((d) => ({ id: d.id, canon_pending: d.canon_pending ?? null }));
  }
  // The project's documents with what their uploads stored in `platform_metadata` (the service
  // lists up to 200).
  async listProjectDocuments(projectId: string): Promise<{ id: string; version: number | null; platformMetadata: Record<string, unknown> }[]> {
    this.#core.requireSession();
    const answer = await this.#core.httpRequest<{ documents?: { id: string; version?: number | null; platform_metadata?: Record<string, unknown> | null }[] }>(
      `/api/v1/documents/projects/${projectId}/documents?limit=200`,
    );
    return (answer?.documents ?? []).map((d) => ({
      id: d.id,
      version: typeof d.version === "number" ? d.version : null,
      platformMetadata: d.platform_metadata && typeof d.platform_metadata === "object" ? d.platform_metadata : {},
    }));
  }
  getProjectSourceCoverage(projectId: string) {
    this.#core.requireSession();
    return this.#core.httpRequest(`/api/v1/documents/projects/${projectId}/source-coverage`);
  }
  getDocument(documentId: string) {
    return this.#get(this.#core.sessionPath(`/documents/${documentId}`));
  }
  getDocumentUpdates(documentId: string, sinceVersion?: number | string) {
    return this.#get(this.#core.sessionPath(`/documents/${documentId}/updates`), [["since_version", sinceVersion]]);
  }
  uploadDiagnostics(bundle: unknown, consent: boolean) {
    return this.#core.httpRequest(this.#core.sessionPath("/diagnostics"), { method: "POST", body: { bundle, consent } });
  }
  listProjects() {
    return this.#core.httpRequest("/api/v1/projects");
  }
  createProject(name: string) {
    return this.#core.httpRequest<{ id: string; name: string }>("/api/v1/projects", { method: "POST", body: { name } });
  }
}
