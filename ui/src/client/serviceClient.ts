// The interface's only road to the web service's integration interface: one client per linked
// manuscript, one integration session at a time, and every upload, check and lookup inside it.
// Each concern is one layer: request core, sessions, sync, checks, and here the lookups.
import { CheckClient } from "./checkRequests";


export class ServiceClient extends CheckClient {
  #get<T>(path: string, query: [string, string | number | boolean | undefined | null][] = []): Promise<T> {
    const params = new URLSearchParams();
    for (const [k, v] of query) if (v !== undefined && v !== null) params.append(k, String(v));
    const q = params.toString();
    return this.httpRequest<T>(q ? `${path}?${q}` : path);
  }

  listValidations() {
    return this.#get<{ validations: unknown[] }>(this.sessionPath("/validations"));
  }
  getValidation(id: string) {
    return this.#get(this.sessionPath(`/validations/${id}`));
  }
  getRun(runId: string) {
    return this.#get(this.sessionPath(`/runs/${encodeURIComponent(runId)}`));
  }
  getEntities(options: { contextText?: string; entityTypes?: string[]; limit?: number; offset?: number } = {}) {
    const q: [string, string | number | undefined][] = [];
    if (options.contextText) q.push(["context_text", options.contextText]);
    for (const t of options.entityTypes ?? []) q.push(["entity_types", t]);
    q.push(["limit", options.limit], ["offset", options.offset]);
    return this.#get(this.sessionPath("/entities"), q);
  }
  async getEntity(entityId: string) {
    const path = this.sessionPath(`/entities/${entityId}`);
    if (this.entityMemo.has(entityId)) return this.entityMemo.get(entityId);
    const entity = await this.#get(path);
    this.entityMemo.set(entityId, entity);
    return entity;
  }
  async updateEntity(entityId: string, changes: Record<string, unknown>) {
    await this.httpRequest(this.sessionPath(`/entities/${entityId}`), { method: "PATCH", body: changes });
    this.entityMemo.delete(entityId);
    return this.getEntity(entityId);
  }
  search(options: { query: string; types?: string[]; limit?: number; offset?: number; crossProject?: boolean }) {
    const q: [string, string | number | undefined][] = [["q", options.query]];
    for (const t of options.types ?? []) q.push(["types", t]);
    q.push(["limit", options.limit], ["offset", options.offset]);
    if (options.crossProject) q.push(["cross_project", "true"]);
    return this.#get(this.sessionPath("/search"), q);
  }
  getTimeline(options: { orderBy?: string; documentId?: string; limit?: number; offset?: number } = {}) {
    return this.#get(this.sessionPath("/timeline"), [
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
    return this.httpRequest(this.sessionPath("/findings/classify"), { method: "POST", body });
  }
  async listProjectDocumentReadiness(projectId: string): Promise<{ id: string; canon_pending: boolean | null }[]> {
    this.requireSession();
    const answer = await this.httpRequest<{ documents?: { id: string; canon_pending?: boolean | null }[] }>(
      `/api/v1/documents/projects/${projectId}/documents?limit=200`,
    );
    return (answer?.documents ?? []).map((d) => ({ id: d.id, canon_pending: d.canon_pending ?? null }));
  }
  // The project's documents with what their uploads stored in `platform_metadata` (the service
  // lists up to 200).
  async listProjectDocuments(projectId: string): Promise<{ id: string; version: number | null; platformMetadata: Record<string, unknown> }[]> {
    this.requireSession();
    const answer = await this.httpRequest<{ documents?: { id: string; version?: number | null; platform_metadata?: Record<string, unknown> | null }[] }>(
      `/api/v1/documents/projects/${projectId}/documents?limit=200`,
    );
    return (answer?.documents ?? []).map((d) => ({
      id: d.id,
      version: typeof d.version === "number" ? d.version : null,
      platformMetadata: d.platform_metadata && typeof d.platform_metadata === "object" ? d.platform_metadata : {},
    }));
  }
  getProjectSourceCoverage(projectId: string) {
    this.requireSession();
    return this.httpRequest(`/api/v1/documents/projects/${projectId}/source-coverage`);
  }
  getDocument(documentId: string) {
    return this.#get(this.sessionPath(`/documents/${documentId}`));
  }
  getDocumentUpdates(documentId: string, sinceVersion?: number | string) {
    return this.#get(this.sessionPath(`/documents/${documentId}/updates`), [["since_version", sinceVersion]]);
  }
  uploadDiagnostics(bundle: unknown, consent: boolean) {
    return this.httpRequest(this.sessionPath("/diagnostics"), { method: "POST", body: { bundle, consent } });
  }
  listProjects() {
    return this.httpRequest("/api/v1/projects");
  }
  createProject(name: string) {
    return this.httpRequest<{ id: string; name: string }>("/api/v1/projects", { method: "POST", body: { name } });
  }
}
