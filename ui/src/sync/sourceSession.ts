// One integration session per linked manuscript with a project: its service client, its
// connection state in the store, the answer to a rejected token, canon-version events, and the
// sync that brings the service's copy of the manuscript up to date before every check.
import { ServiceClient } from "../client/serviceClient";
import type { ClientConfig } from "../client/requests";
import { ClientUpdateRequiredError, SessionError, ValidationError } from "../client/errors";
import { errorText, invoke, isIdentityChoiceRequired, recordDiagnosticEvent } from "../native/bridge";
import { clearFallbackDocumentId, getOrCreateFallbackDocumentId, newUuid, pathFingerprint, platformOfPath, readFallbackDocumentId, type Platform } from "../model/ids";
import { fdxSceneIdentityChanges } from "../model/sceneIdentity";
import { IdentityChoiceRequiredError, SyncInFlightError, syncsInFlight, UnitsWaitingError } from "../model/syncGuard";
import { NoticeCatalogue } from "../notices/catalogue";
import { codePageCaveatsOf, effectiveSourceSettings, focusedSourcePath, markValidationStale, sourceIdsOf, syncStateOf, validationStateOf, type AppStore } from "../store/appStore";
import type { CodePageCaveat } from "../store/records";
import { accountSource } from "./accountSource";
import { contentDigest } from "./digest";
import { OfflineQueueStorage } from "./offlineQueueStorage";
import { SourceAdapter, type ParsedProject, type SourceScope, type SourceUnitEntry, type SyncResult, type SyncUnit } from "./sourceAdapter";
import { captureEvent, logCode } from "../diagnostics/telemetry";
import { findUnitDocuments, unitDocumentMetadata, type UnitDocument } from "./unitDocuments";
import { offerUnitRead, scopeKey } from "./unitReads";

export type IngestionState = "ready" | "queued" | "pending_publish";

export interface SyncedDocument {
  content: string;
  ingestion: IngestionState;
  documentIds: string[];
}

export interface SyncCallbacks {
  onChangedUnits?: (units: { id: string; title: string; content: string }[] | null) => void;
  onSourceUnits?: (units: SourceUnitEntry[]) => void;
  // The writer asked for this sync: what waits after a failed upload is sent now.
  retryNow?: boolean;
}

export interface SourceSession {
  client: ServiceClient | null;
  isReady: boolean;
  sessionError: string | null;
  syncDocument: (callbacks?: SyncCallbacks) => Promise<SyncedDocument>;
  lastSyncedAt: string | null;
}

export const ACCOUNT_CHANGED = "Account changed during sync";
export const NOT_CONNECTED = "Not connected";
export const FILE_CHANGED = "The saved file changed during sync. Check the saved file again.";
export const STALE_READ = "The manuscript was read again while this sync ran; nothing was sent. It will be sent on the next sync.";
export const SAVED_DURING_READ = "The manuscript was saved again while this sync read it; the newer text will be sent by the next sync.";
// Outcomes of a read overtaken by a newer one: nothing failed at the service, so nothing is held back.
const OVERTAKEN_READS = new Set([STALE_READ, SAVED_DURING_READ]);
const END_SESSION_FAILED = "Quenbrix couldn't safely end the expired session. Retry sign-in.";
const NOT_PERSISTED = "unit mapping was not persisted";
const STALE_TRANSITION = "stale account transition";
const BATCH = 4;

// Canon versions seen for the life of the page, by path and project; forgotten at sign-out.
const canonVersions = new Map<string, string>();
export function forgetCanonVersions(): void {
  canonVersions.clear();
}

export function ingestionStateOf(statuses: readonly unknown[]): IngestionState {
  if (statuses.includes("queue_failed")) return "pending_publish";
  if (statuses.includes("queued")) return "queued";
  if (statuses.every((s) => s === "unchanged")) return "ready";
  return "queued";
}

export function isSettled(answer: SyncResult): boolean {
  return answer.status?.syncing === false && (answer.changed_units ?? []).length === 0 && answer.status?.last_synced_at != null;
}

export function transportFallbackReason(reason: unknown): "timeout" | "closed" | "unauthorized" | "connection_failed" {
  const text = String(reason ?? "").toLowerCase();
  if (text.includes("timeout")) return "timeout";
  if (text.includes("refused") || text.includes("closed")) return "closed";
  if (text.includes("unauthorized") || text.includes("401")) return "unauthorized";
  return "connection_failed";
}

// Runs the items in batches: each batch at the same time, the next only after all of it ended.
async function inBatches<T>(items: readonly T[], run: (item: T) => Promise<void>, failed: (item: T, reason: unknown) => void): Promise<void> {
  for (let i = 0; i < items.length; i += BATCH) {
    const batch = items.slice(i, i + BATCH);
    const outcomes = await Promise.allSettled(batch.map(run));
    outcomes.forEach((o, k) => {
      if (o.status === "rejected") failed(batch[k], o.reason);
    });
  }
}

function sha256Available(): boolean {
  return typeof globalThis.crypto?.subtle?.digest === "function";
}

async function textDigest(text: string): Promise<string> {
  if (sha256Available()) {
    const bytes = new Uint8Array(await globalThis.crypto.subtle.digest("SHA-256", new TextEncoder().encode(text)));
    return `sha256:${Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("")}`;
  }
  // pathFingerprint already writes "fnv:" and its two lanes.
  return pathFingerprint(text);
}

export interface ControllerOptions {
  store: AppStore;
  path: string;
  // Registers the session's record while it has a client, and forgets it (null) at teardown.
  register: (path: string, record: SourceSession | null) => void;
  // Seams for tests: the client's HTTP stack and the clock of the session expiry check.
  clientConfig?: Partial<ClientConfig>;
}

export class SourceSessionController {
  readonly #store: AppStore;
  readonly path: string;
  readonly #register: ControllerOptions["register"];
  readonly #clientConfig: Partial<ClientConfig>;
  #client: ServiceClient | null = null;
  #adapter: SourceAdapter | null = null;
  #ready = false;
  #sessionError: string | null = null;
  // The failure behind the session error, kept with its class for whoever shows it.
  #sessionFailure: unknown = null;
  #live = false;
  #generation = 0;
  #epoch = 0;
  #projectId: string | null = null;
  #platform: Platform;
  #scope: SourceScope = { includeResearch: false, includeNonCompile: false, excludedUnitIds: [] };
  #unsubscribe: (() => void)[] = [];

  constructor(options: ControllerOptions) {
    this.#store = options.store;
    this.path = options.path;
    this.#register = options.register;
    this.#clientConfig = options.clientConfig ?? {};
    this.#platform = platformOfPath(options.path);
  }

  get client(): ServiceClient | null {
    return this.#client;
  }
  get isReady(): boolean {
    return this.#ready;
  }
  get sessionError(): string | null {
    return this.#sessionError;
  }

  #isLive(generation: number): boolean {
    return this.#live && this.#generation === generation && this.#store.getState().authGeneration === generation;
  }

  #record(): SourceSession {
    return {
      client: this.#client,
      isReady: this.#ready,
      sessionError: this.#sessionError,
      syncDocument: (callbacks) => this.syncDocument(callbacks),
      lastSyncedAt: syncStateOf(this.#store.getState(), this.path).lastSyncedAt,
    };
  }

  #publish(): void {
    if (this.#client) this.#register(this.path, this.#record());
  }

  // Sets the session up under the store's current token, project and scope; resolves once the
  // service session was created or failed.
  setUp(): Promise<void> {
    this.tearDown();
    const state = this.#store.getState();
    const settings = effectiveSourceSettings(state, this.path);
    const projectId = settings.projectId ?? state.activeProjectId;
    if (!state.token || !projectId) return Promise.resolve();
    const g = state.authGeneration;
    this.#generation = g;
    this.#live = true;
    this.#epoch = accountSource().transitionEpoch();
    this.#projectId = projectId;
    this.#scope = { includeResearch: settings.includeResearch, includeNonCompile: settings.includeNonCompile, excludedUnitIds: [...settings.excludedUnitIds] };
    state.setConnectionFor(this.path, "connecting");
    this.#adapter = new SourceAdapter(this.#platform, this.path, this.#scope);
    const client = new ServiceClient({
      baseUrl: accountSource().apiBase(),
      token: state.token,
      platform: this.#platform,
      disableWebSocket: true,
      offlineStorage: new OfflineQueueStorage(this.path, this.#epoch),
      onConnectionChange: (connected) => {
        if (this.#isLive(g)) this.#store.getState().setConnectionFor(this.path, connected ? "connected" : "disconnected");
      },
      onAuthExpired: () => void this.#onAuthExpired(g),
      ...this.#clientConfig,
    });
    this.#client = client;
    this.#ready = false;
    this.#sessionError = null;
    state.setSessionFailureFor(this.path, null);
    this.#publish();
    this.#subscribe(client, g);
    return this.#start(client, g);
  }

  #subscribe(client: ServiceClient, g: number): void {
    const on = (name: string, handler: (payload: Record<string, unknown>) => void) => {
      const listener = (payload: Record<string, unknown>) => {
        if (this.#isLive(g)) handler(payload ?? {});
      };
      client.events.on(name, listener);
      this.#unsubscribe.push(() => client.events.off(name, listener));
    };
    const store = () => this.#store.getState();
    on("canon:version", ({ canonVersion }) => {
      if (typeof canonVersion !== "string" && typeof canonVersion !== "number") return;
      const key = `${this.path}|${this.#projectId}`;
      const before = canonVersions.get(key);
      const now = String(canonVersion);
      canonVersions.set(key, now);
      if (before !== undefined && before !== now) {
        markValidationStale(this.#store, this.path);
        this.#adapter?.markCanonVersionChanged(now, this.#epoch).catch(() => {});
      }
    });
    const connected = ({ transport }: Record<string, unknown>) => {
      if (transport !== "sse" && transport !== "polling") return;
      store().setTransportFor(this.path, transport);
      // An open stream or a polling start says nothing while the service fails requests.
      if (!client.requestsFailing) store().setConnectionFor(this.path, "connected");
    };
    on("connection:restored", () => this.#resendFailed(g));
    on("transport:connect", connected);
    on("transport:reconnect", connected);
    const gone = () => {
      store().setTransportFor(this.path, null);
      store().setConnectionFor(this.path, "disconnected");
    };
    on("transport:disconnect", gone);
    on("transport:dead", gone);
    on("transport:fallback", ({ from, to, reason }) => captureEvent("companion.transport_fallback", { from, to, reason: transportFallbackReason(reason) }));
    on("queue:drain:complete", ({ processed, failed, expired, durationMs }) =>
      captureEvent("companion.offline_queue_drained", { items: Number(processed ?? 0) + Number(failed ?? 0) + Number(expired ?? 0), duration_ms: durationMs }),
    );
  }

  async #appVersion(): Promise<string> {
    try {
      const v = await invoke<string>("plugin:app|version");
      return typeof v === "string" && v !== "" ? v : "unknown";
    } catch {
      return "unknown";
    }
  }

  async #start(client: ServiceClient, g: number): Promise<void> {
    try {
      await client.initOfflineQueue();
      const clientVersion = await this.#appVersion();
      await client.createSession({ projectId: this.#projectId as string, platform: this.#platform, clientVersion });
      if (!this.#isLive(g) || this.#client !== client) return;
      this.#ready = true;
      this.#sessionError = null;
    } catch (error) {
      if (!this.#isLive(g) || this.#client !== client) return;
      this.#ready = false;
      this.#sessionFailure = error;
      const state = this.#store.getState();
      if (error instanceof ClientUpdateRequiredError) {
        state.setSessionFailureFor(this.path, "update_required");
        this.#sessionError = NoticeCatalogue.update_required.detail;
        state.setConnectionFor(this.path, "disconnected");
      } else {
        this.#sessionError = errorText(error);
        state.setConnectionFor(this.path, "error");
      }
    }
    this.#publish();
  }

  async #onAuthExpired(g: number): Promise<void> {
    if (!this.#isLive(g)) return;
    const store = this.#store.getState();
    store.setConnectionFor(this.path, "error");
    const expected = store.accountId;
    const outcome = await accountSource().refreshSession(expected);
    if (!this.#isLive(g)) return;
    const now = this.#store.getState();
    if (outcome.kind === "refreshed") {
      if (now.accountId && outcome.userId && outcome.userId !== now.accountId) now.clearAuth();
      else now.setToken(outcome.accessToken);
      return;
    }
    if (outcome.kind === "identity_mismatch" || outcome.kind === "rejected") {
      try {
        await accountSource().invalidateSession();
      } catch {
        if (!this.#isLive(g)) return;
        this.#sessionError = END_SESSION_FAILED;
        this.#store.getState().setConnectionFor(this.path, "error");
        this.#publish();
      }
    }
  }

  tearDown(): void {
    this.#live = false;
    if (this.#retryTimer !== undefined) clearTimeout(this.#retryTimer);
    this.#retryTimer = undefined;
    for (const off of this.#unsubscribe.splice(0)) off();
    const client = this.#client;
    this.#client = null;
    this.#ready = false;
    if (client) {
      client.close().catch(() => {});
      this.#register(this.path, null);
    }
  }

  // The service is back: what failed while it was away is sent again without waiting for the
  // writer's next save. An automatic source is checked again (its check syncs first); any other
  // source is synced.
  #resendFailed(g: number): void {
    if (!this.#isLive(g)) return;
    const state = this.#store.getState();
    const failed = syncStateOf(state, this.path).status === "error" || validationStateOf(state, this.path).status === "error";
    if (!failed) return;
    this.#sendAgain(g);
  }

  #sendAgain(g: number): void {
    if (!this.#isLive(g)) return;
    const state = this.#store.getState();
    const settings = effectiveSourceSettings(state, this.path);
    if (settings.paused) return;
    if (settings.frequency !== "manual") state.requeueValidationFor(this.path, new Date().toISOString());
    else if (!syncsInFlight.has(this.path)) void this.syncDocument().catch(() => {});
  }

  // A unit's back-off ending is its sync's time: nothing else would send it before the next save.
  #retryTimer?: ReturnType<typeof setTimeout>;
  #sendAgainAt(g: number, atMs: number): void {
    if (this.#retryTimer !== undefined) clearTimeout(this.#retryTimer);
    // A second past the retry time, so the native side finds it passed.
    this.#retryTimer = setTimeout(
      () => {
        this.#retryTimer = undefined;
        this.#sendAgain(g);
      },
      Math.max(0, atMs - Date.now()) + 1000,
    );
  }

  // A session that ran out while the program sat idle is made again before anything is sent. Its
  // end is the client's, counted on the local clock from the lifetime the service granted.
  async #renewIfExpired(g: number): Promise<void> {
    const client = this.#client;
    const expiresAt = client?.expiresAtMs;
    if (!client || expiresAt === null || expiresAt === undefined || expiresAt > Date.now()) return;
    await this.#renewSession(client, g);
  }

  async #renewSession(client: ServiceClient, g: number): Promise<void> {
    this.#ready = false;
    await this.#start(client, g);
    if (!this.#isLive(g)) throw new Error(ACCOUNT_CHANGED);
    if (!this.#ready) throw this.#sessionFailure instanceof Error ? this.#sessionFailure : new Error(this.#sessionError ?? NOT_CONNECTED);
  }

  async syncDocument(callbacks: SyncCallbacks = {}): Promise<SyncedDocument> {
    if (!this.#client) throw new Error(NOT_CONNECTED);
    if (syncsInFlight.has(this.path)) throw new SyncInFlightError();
    if (!this.#ready) throw new Error(NOT_CONNECTED);
    const g = this.#generation;
    syncsInFlight.add(this.path);
    try {
      await this.#renewIfExpired(g);
      try {
        return await this.#sync(this.#client as ServiceClient, this.#adapter as SourceAdapter, g, callbacks);
      } catch (error) {
        // A session that expired on its way is made again at once, so the next sync can send.
        if (error instanceof SessionError && error.code === "SESSION_EXPIRED" && this.#client && this.#isLive(g)) {
          await this.#renewSession(this.#client, g).catch(() => {});
        }
        throw error;
      }
    } finally {
      syncsInFlight.delete(this.path);
    }
  }

  async #sync(client: ServiceClient, adapter: SourceAdapter, g: number, callbacks: SyncCallbacks): Promise<SyncedDocument> {
    const store = () => this.#store.getState();
    const path = this.path;
    const e = this.#epoch;
    const projectId = this.#projectId;
    const check = () => {
      if (store().authGeneration !== g) throw new Error(ACCOUNT_CHANGED);
    };
    const failedIds: string[] = [];
    let answer: SyncResult | null = null;
    let parsed: ParsedProject | null = null;
    const read = async () => {
      if (!parsed) {
        const revision = syncStateOf(store(), path).observedSaveRevision;
        parsed = await adapter.getParsedProject();
        check();
        // The views listing the shown manuscript's units take this read rather than make one.
        if (focusedSourcePath(store()) === path) offerUnitRead(path, { revision, scope: scopeKey(this.#scope), units: parsed.sourceUnits });
      }
      return parsed;
    };
    const uploaded = new Map<string, string>();
    const waiting = new Set<string>();
    // Told once the rest of the sync went through, with when the next automatic try is.
    const waitingFailure = (): UnitsWaitingError | null => {
      const units = answer?.waiting_units ?? [];
      if (units.length === 0) return null;
      const retryAt = Math.min(...units.map((u) => u.retry_at)) * 1000;
      this.#sendAgainAt(g, retryAt);
      return new UnitsWaitingError(units.length, retryAt);
    };
    // Verification runs before the sync is reported accepted: what went out, and what the native
    // side holds as accepted, must both be what is on disk now.
    const verify = async () => {
      if (!callbacks.onSourceUnits || !answer) return;
      const p = await read();
      for (const [id, text] of p.unitContents) {
        // What waits to be sent again is not at the service yet: not a change made meanwhile.
        if (waiting.has(id)) continue;
        const sent = uploaded.get(id);
        const ok = sent !== undefined ? sent === text : answer.accepted_unit_hashes?.[id] === contentDigest(text);
        if (!ok) throw new Error(FILE_CHANGED);
      }
      callbacks.onSourceUnits(p.sourceUnits);
    };

    try {
      check();
      store().setSyncStateFor(path, { status: "syncing" });
      try {
        answer = await adapter.syncChangedUnits(accountSource().apiBase(), e, projectId, callbacks.retryNow === true);
      } catch (error) {
        if (isIdentityChoiceRequired(error)) throw new IdentityChoiceRequiredError();
        // An answer that says nothing is not a manuscript without units: nothing is sent, least
        // of all under a session that no longer belongs to the account.
        if (errorText(error).includes(STALE_TRANSITION)) throw new Error(ACCOUNT_CHANGED);
        throw error;
      }
      check();
      const result = answer as SyncResult;
      for (const u of result.waiting_units ?? []) waiting.add(u.external_id);
      store().setSourceIdsByPath({ ...sourceIdsOf(store()), [path]: result.source_id });
      const { projectId: settingsProject, ...settings } = effectiveSourceSettings(store(), path);
      await invoke("update_source_settings", { path, projectId: settingsProject, settings, transitionEpoch: e });
      check();

      const setAside = result.set_aside_units ?? [];
      const unreadable = result.unreadable_units ?? [];
      store().setSyncStateFor(path, { setAside, unreadable });
      const coverage = [
        ...setAside.map((u) => ({ unit_key: u.external_id, unit_label: u.title || null, state: "skipped" as const, reason: null, source_signal: u.reason })),
        ...unreadable.map((u) => ({ unit_key: u.external_id, unit_label: null, state: "unreadable" as const, reason: null, source_signal: u.code })),
      ];
      if (coverage.length > 0) {
        try {
          await client.reportSourceUnits(coverage);
        } catch {
          console.warn("[Quenbrix] Failed to report source-unit coverage");
        }
        check();
      }
      const changed: SyncUnit[] = result.changed_units ?? [];
      store().setSceneIdentityChanges(path, fdxSceneIdentityChanges(changed));
      const caveats = new Map<string, CodePageCaveat>(codePageCaveatsOf(store(), path).map((c) => [c.externalId, c]));
      for (const u of changed) {
        if (u.operation === "delete" || u.code_page_warning == null) caveats.delete(u.external_id);
        else caveats.set(u.external_id, { externalId: u.external_id, title: u.title, codePage: u.code_page_warning });
      }
      store().setCodePageCaveats(path, [...caveats.values()]);

      if (isSettled(result)) {
        callbacks.onChangedUnits?.([]);
        const p = await read();
        await verify();
        await this.#retireFallbackDocument(client);
        const sync = syncStateOf(store(), path);
        const keep = sync.ingestion === "queued" || sync.ingestion === "pending_publish";
        const ingestion: IngestionState = keep ? (sync.ingestion as IngestionState) : "ready";
        const ids = keep ? sync.pendingDocumentIds : [];
        store().setSyncStateFor(path, { status: "idle", ingestion, pendingDocumentIds: ids });
        const held = waitingFailure();
        if (held) throw held;
        return { content: p.content, ingestion, documentIds: ids };
      }

      const statuses: unknown[] = [];
      const documentIds: string[] = [];
      let firstFailure: unknown = undefined;
      const noteFailure = (id: string, reason: unknown) => {
        failedIds.push(id);
        if (firstFailure === undefined) firstFailure = reason;
      };
      const missing: string[] = [];
      const savedMeanwhile: string[] = [];
      let content: string;
      if (changed.length > 0) {
        const toUpload = changed.filter((u) => u.operation !== "delete" && !adapter.isExcluded(u.external_id));
        const p = toUpload.length > 0 ? await read() : null;
        const creates = toUpload.filter((u) => !u.quenbrix_document_id).map((u) => u.external_id);
        // A unit without a mapping may still have its document at the service (the mappings
        // were lost); without the answer nothing is created, so the service never holds it twice.
        const existing = creates.length > 0 && projectId ? await findUnitDocuments(client, projectId, path, creates) : new Map<string, UnitDocument>();
        check();
        await inBatches(
          toUpload,
          async (u) => {
            const text = p?.unitContents.get(u.external_id);
            if (text === undefined) {
              console.warn(
                `[Quenbrix] Skipping sync of unit ${u.external_id} ("${u.title}"): content missing from re-parsed manuscript (parse desync). Not pushing empty content; will retry on the next sync.`,
              );
              missing.push(u.external_id);
              return;
            }
            // A save between the native read and this one: sent now, the newer text would be
            // taken as the older one's, and sent again by the next sync.
            if (contentDigest(text) !== u.content_hash) {
              savedMeanwhile.push(u.external_id);
              return;
            }
            uploaded.set(u.external_id, text);
            let documentId = u.quenbrix_document_id;
            let version = u.quenbrix_version;
            const hadDocument = documentId !== null && documentId !== "";
            if (!hadDocument) {
              const found = existing.get(u.external_id);
              documentId = found?.id ?? newUuid();
              version = found?.version != null ? String(found.version) : "pending";
              let stored: boolean;
              try {
                stored = await adapter.recordUnitMapping(u.external_id, documentId, version, e, projectId);
              } catch (error) {
                console.warn(`[Quenbrix] Failed to persist unit identity for ${u.external_id} before sync; refusing to create without a durable mapping.`);
                throw error;
              }
              if (stored !== true) throw new Error(NOT_PERSISTED);
              check();
            }
            const base = version !== null && version !== "pending" ? Number(version) : NaN;
            const reply = await client.syncDocument({
              documentId,
              documentName: u.title || "Untitled",
              content: text,
              baseVersion: Number.isFinite(base) ? base : null,
              platformMetadata: unitDocumentMetadata(path, u.external_id),
              idempotencyKey: u.idempotency_key,
            });
            check();
            statuses.push(reply.processing_status);
            const replyId = String(reply.document_id ?? documentId);
            documentIds.push(replyId);
            let recorded: boolean;
            try {
              recorded = await adapter.recordUnitMapping(u.external_id, replyId, String(reply.version), e, projectId);
            } catch (error) {
              console.warn(
                `[Quenbrix] Failed to record unit mapping for ${u.external_id} → document ${replyId}` +
                  (hadDocument ? "; the next edit may send a stale baseVersion and report conflict." : "; the next edit may mint a duplicate Quenbrix document."),
              );
              throw error;
            }
            if (recorded !== true) throw new Error(NOT_PERSISTED);
            if (reply.conflict) {
              console.warn(
                `[Quenbrix] Sync reported conflict for unit ${u.external_id} (document ${replyId}, version ${String(reply.version)}). Session-local base_version was stale; stored version refreshed. Write was kept — sync will accept so the content hash promotes. This is not a cross-session lock — lineage/etag policy is separate.`,
              );
            }
          },
          (u, reason) => noteFailure(u.external_id, reason),
        );
        check();
        const deletions = changed.filter((u) => u.operation === "delete" && u.quenbrix_document_id);
        await inBatches(
          deletions,
          async (u) => {
            await client.deleteDocument(u.quenbrix_document_id as string);
          },
          (u, reason) => noteFailure(u.external_id, reason),
        );
        check();
        if (firstFailure !== undefined) throw firstFailure instanceof Error ? firstFailure : new Error(errorText(firstFailure));
        if (savedMeanwhile.length > 0) throw new Error(SAVED_DURING_READ);
        if (missing.length > 0) {
          throw new Error(
            `Sync incomplete: ${missing.length} unit(s) had no content on re-parse (manuscript parse desync). Not committing to avoid overwriting Quenbrix canon with empty content; will retry.`,
          );
        }
        content = (p ?? (await read())).content;
      } else {
        // Units only waiting out their back-off are no stale read: they are said to wait, and sent
        // again when the back-off ends.
        const held = waitingFailure();
        if (held) throw held;
        // Only a manuscript that the native side read and found without units goes up whole; an
        // answer without changes over units it knows is one made stale by a newer read.
        const p = await read();
        if (Object.keys(result.accepted_unit_hashes ?? {}).length > 0 || p.unitContents.size > 0) throw new Error(STALE_READ);
        if (!projectId) throw new Error("No Quenbrix project selected for this source");
        content = p.content;
        const key = `companion:fallback:${await textDigest(path)}:${await textDigest(content)}`;
        check();
        const documentId = getOrCreateFallbackDocumentId(path, store().accountId, projectId);
        const reply = await client.syncDocument({ documentId, documentName: "Companion Document", content, idempotencyKey: key });
        check();
        statuses.push(reply.processing_status);
        documentIds.push(String(reply.document_id ?? documentId));
      }

      await verify();
      check();
      await invoke("mark_sync_complete", { projectPath: path, accepted: true, error: null, failedUnitIds: null, transitionEpoch: e });
      check();
      if (changed.length > 0) await this.#retireFallbackDocument(client);
      callbacks.onChangedUnits?.(
        changed.length > 0
          ? changed.filter((u) => u.operation !== "delete" && uploaded.has(u.external_id)).map((u) => ({ id: u.external_id, title: u.title, content: uploaded.get(u.external_id) as string }))
          : null,
      );
      const ingestion = ingestionStateOf(statuses);
      store().setSyncStateFor(path, {
        status: "idle",
        lastSyncedAt: new Date().toISOString(),
        ingestion,
        pendingDocumentIds: ingestion === "ready" ? [] : documentIds,
      });
      const p = await read();
      if (p.statedTitle && !effectiveSourceSettings(store(), path).title) store().updateSourceSettings(path, { title: p.statedTitle });
      this.#publish();
      const held = waitingFailure();
      if (held) throw held;
      return { content, ingestion, documentIds };
    } catch (error) {
      // Under another account the path's state is no longer this sync's to change.
      if (store().authGeneration !== g) throw error;
      if (errorText(error) === ACCOUNT_CHANGED) {
        store().setSyncStateFor(path, { status: "idle" });
        throw error;
      }
      if (error instanceof IdentityChoiceRequiredError) {
        store().setSyncStateFor(path, { status: "idle", identityChoicePending: true });
        throw error;
      }
      // The rest went through and is reported; what waits has its own retry time natively.
      if (error instanceof UnitsWaitingError) throw error;
      recordDiagnosticEvent("sync", "sync_failed");
      logCode("sync_failed");
      store().setSyncStateFor(path, { status: "error" });
      // Nothing to reject natively when the native read itself failed or was overtaken by a newer
      // read: rejecting would fail the newer read's operations.
      if (answer !== null && !OVERTAKEN_READS.has(errorText(error))) {
        await invoke("mark_sync_complete", { projectPath: path, accepted: false, error: errorText(error), failedUnitIds: failedIds.length > 0 ? failedIds : null, transitionEpoch: e });
      }
      throw error;
    }
  }

  // The whole-manuscript document is removed at the service once per-unit sync took over, so the
  // service does not hold the manuscript twice. It is forgotten locally only when it is gone.
  async #retireFallbackDocument(client: ServiceClient): Promise<void> {
    const state = this.#store.getState();
    const projectId = this.#projectId;
    const id = readFallbackDocumentId(this.path, state.accountId, projectId);
    if (!id) return;
    try {
      await client.deleteDocument(id);
    } catch (error) {
      // A refusal (the service has no such document) means it is gone; a failure to reach the
      // service keeps the id so the next sync tries again.
      if (!(error instanceof ValidationError)) return;
    }
    clearFallbackDocumentId(this.path, state.accountId, projectId);
  }
}
