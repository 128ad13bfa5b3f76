// Document sync of the service client: uploads, deletions and source-unit reports.
import { assertContentWithinLimit, NetworkError, RateLimitError, retryWithBackoff } from "./errors";
import { withoutSignal } from "./requestCore";
import { SessionClient } from "./sessions";

export interface SyncRequest {
  documentId?: string | null;
  documentName: string;
  content: string;
  baseVersion?: number | null;
  syncType?: string;
  platformMetadata?: Record<string, unknown>;
  idempotencyKey?: string | null;
  lineage?: boolean;
  baseEtag?: string | null;
  force?: boolean;
  forceEtag?: string | null;
  signal?: AbortSignal;
}

export interface SourceUnitReport {
  unit_key: string;
  unit_label: string | null;
  state: "skipped" | "unreadable";
  reason: null;
  source_signal: string;
}

export abstract class SyncClient extends SessionClient {
  async syncDocument(request: SyncRequest): Promise<Record<string, unknown>> {
    const session = this.requireSession();
    assertContentWithinLimit(request.content, session.config?.max_content_length);
    return this.executeSync(request, false);
  }

  protected async executeSync(request: SyncRequest, bypassLimiter: boolean): Promise<Record<string, unknown>> {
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
          if (!bypassLimiter) this.rateLimiter?.acquire();
          return this.httpRequest<Record<string, unknown>>(this.sessionPath("/sync"), { method: "PUT", body, signal: request.signal });
        },
        {
          maxAttempts: 5,
          initialDelayMs: 500,
          backoffMultiplier: 2,
          maxDelayMs: 60000,
          jitterFactor: 0.25,
          operationName: "PUT sync",
          events: this.events,
          shouldRetry: (e) => e instanceof RateLimitError && !e.quota,
        },
      );
    } catch (error) {
      if (error instanceof NetworkError) {
        this.wasOffline = true;
        if (!this.isDraining && request.idempotencyKey) this.offlineQueue.enqueue("sync", withoutSignal(request));
        this.config.onError?.(error);
      }
      throw error;
    }
    this.cache.clear();
    this.forgetCheckedTexts();
    this.emitCanonVersion(answer?.canon_version, "sync");
    return answer;
  }

  async deleteDocument(documentId: string): Promise<unknown> {
    const answer = await this.httpRequest(this.sessionPath(`/documents/${documentId}`), { method: "DELETE" });
    this.cache.clear();
    this.forgetCheckedTexts();
    return answer;
  }

  async reportSourceUnits(units: SourceUnitReport[]): Promise<unknown> {
    return this.httpRequest(this.sessionPath("/source-units"), { method: "PUT", body: { units } });
  }

}
