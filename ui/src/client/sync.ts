// Document sync of the service client: uploads, deletions and source-unit reports.
import { withoutSignal, type ClientState } from "./clientState";
import { assertContentWithinLimit, NetworkError, RateLimitError, retryWithBackoff } from "./errors";
import { RETRY_WAIT_CAP_MS, type RequestCore } from "./requestCore";
import type { SourceUnitReport, SyncRequest } from "./requests";

// A document is its service id once it has one; before its first upload, its name.
function documentKey(request: Pick<SyncRequest, "documentId" | "documentName">): string {
  return request.documentId ? `id:${request.documentId}` : `name:${request.documentName}`;
}

export class Uploads {
  readonly #state: ClientState;
  readonly #core: RequestCore;
  // A changed document makes every remembered check result stale.
  readonly #forgetCheckedTexts: () => void;
  // Per document: when the newest upload that the service accepted was sent.
  #acceptedUploadIssuedAt = new Map<string, number>();
  // Per document: the upload under way (with those waiting behind it), and the newest text asked
  // for, so that a replay the service took over a newer text can be answered with it again.
  #uploadChain = new Map<string, Promise<unknown>>();
  #newest = new Map<string, SyncRequest & { issuedAt: number }>();
  #resends = 0;

  constructor(deps: { state: ClientState; core: RequestCore; forgetCheckedTexts: () => void }) {
    this.#state = deps.state;
    this.#core = deps.core;
    this.#forgetCheckedTexts = deps.forgetCheckedTexts;
  }

  // A save queued while offline must never land over a newer save of the same document.
  #overtaken(request: SyncRequest, issuedAt: number): boolean {
    return (this.#acceptedUploadIssuedAt.get(documentKey(request)) ?? -Infinity) >= issuedAt;
  }

  // The newest text is kept only until the service took it or a newer one: no answer can ask for
  // it again after that, and a day of saves would otherwise keep every document's last text.
  #releaseTaken(key: string): void {
    const newest = this.#newest.get(key);
    if (newest && newest.issuedAt <= (this.#acceptedUploadIssuedAt.get(key) ?? -Infinity)) this.#newest.delete(key);
  }

  async syncDocument(request: SyncRequest): Promise<Record<string, unknown>> {
    const session = this.#core.requireSession();
    assertContentWithinLimit(request.content, session.config?.max_content_length);
    return this.execute(request, false);
  }

  // One upload per document at a time: two in flight could land in either order at the service,
  // and the older text would win when it lands last.
  execute(request: SyncRequest, bypassLimiter: boolean): Promise<Record<string, unknown>> {
    const issuedAt = request.issuedAt ?? Date.now();
    const key = documentKey(request);
    const newest = this.#newest.get(key);
    if (!newest || newest.issuedAt <= issuedAt) this.#newest.set(key, { ...withoutSignal(request), issuedAt });
    const before = this.#uploadChain.get(key) ?? Promise.resolve();
    const run = before.catch(() => {}).then(() => this.#upload(request, issuedAt, key, bypassLimiter));
    const tail = run.catch(() => {});
    this.#uploadChain.set(key, tail);
    void tail.then(() => {
      if (this.#uploadChain.get(key) === tail) this.#uploadChain.delete(key);
    });
    return run;
  }

  async #upload(request: SyncRequest, issuedAt: number, key: string, bypassLimiter: boolean, resend = false): Promise<Record<string, unknown>> {
    if (!resend && this.#state.isDraining && this.#overtaken(request, issuedAt)) {
      this.#releaseTaken(key);
      return { document_id: request.documentId ?? null, processing_status: "superseded" };
    }
    const body = {
      document_id: request.documentId ?? null,
      document_name: request.documentName,
      content: request.content,
      base_version: request.baseVersion ?? null,
      sync_type: request.syncType ?? "full",
      platform_metadata: request.platformMetadata ?? {},
      idempotency_key: request.idempotencyKey ?? null,
      lineage: request.lineage ?? false,
      base_etag: request.baseEtag ?? null,
      force: request.force ?? false,
      force_etag: request.forceEtag ?? null,
    };
    let answer: Record<string, unknown>;
    try {
      answer = await retryWithBackoff(
        async () => {
          if (!bypassLimiter) this.#state.rateLimiter?.acquire();
          return this.#core.httpRequest<Record<string, unknown>>(this.#core.sessionPath("/sync"), { method: "PUT", body, signal: request.signal });
        },
        {
          maxAttempts: 5,
          initialDelayMs: 500,
          backoffMultiplier: 2,
          maxDelayMs: RETRY_WAIT_CAP_MS,
          jitterFactor: 0.25,
          operationName: "PUT sync",
          events: this.#state.events,
          shouldRetry: (e) => e instanceof RateLimitError && !e.quota,
        },
      );
    } catch (error) {
      if (error instanceof NetworkError) {
        this.#state.wasOffline = true;
        if (!this.#state.isDraining && request.idempotencyKey && !this.#overtaken(request, issuedAt)) {
          this.#state.offlineQueue.enqueue("sync", { ...withoutSignal(request), issuedAt });
        }
        this.#state.config.onError?.(error);
      }
      throw error;
    }
    this.#acceptedUploadIssuedAt.set(key, Math.max(issuedAt, this.#acceptedUploadIssuedAt.get(key) ?? -Infinity));
    this.#releaseTaken(key);
    this.#state.offlineQueue.drop((e) => {
      if (e.type !== "sync") return false;
      const queued = e.params as SyncRequest;
      return documentKey(queued) === key && (queued.issuedAt ?? e.timestamp) < issuedAt;
    });
    this.#state.cache.clear();
    this.#forgetCheckedTexts();
    this.#core.emitCanonVersion(answer?.canon_version, "sync");
    if (answer?.conflict === true) await this.#resendNewer(key, issuedAt);
    return answer;
  }

  // A conflict means the service held another version than this upload was based on; when a
  // newer text of the document was asked for, it goes up again so the service ends with it. Its
  // key is new, since the service answers a repeated key with its first answer and writes nothing.
  async #resendNewer(key: string, issuedAt: number): Promise<void> {
    const newest = this.#newest.get(key);
    if (!newest || newest.issuedAt <= issuedAt || !newest.idempotencyKey) return;
    this.#resends += 1;
    const again = { ...newest, baseVersion: null, idempotencyKey: `${newest.idempotencyKey}:resend-${this.#resends}` };
    await this.#upload(again, newest.issuedAt, key, true, true).catch(() => {});
  }

  // How many documents' texts are kept to be sent again after a conflict.
  get textsKept(): number {
    return this.#newest.size;
  }

  async deleteDocument(documentId: string): Promise<unknown> {
    const answer = await this.#core.httpRequest(this.#core.sessionPath(`/documents/${documentId}`), { method: "DELETE" });
    this.#state.cache.clear();
    this.#forgetCheckedTexts();
    return answer;
  }

  async reportSourceUnits(units: SourceUnitReport[]): Promise<unknown> {
    return this.#core.httpRequest(this.#core.sessionPath("/source-units"), { method: "PUT", body: { units } });
  }
}
