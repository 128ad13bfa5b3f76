// End-to-end builds only: the page opens an integration session with the service double through
// the service client, under the program's content security policy, and reports what arrived.
import { apiBase } from "../config/services";
import { ServiceClient } from "../client/serviceClient";
import type { ServiceMessage } from "../client/transport";

export interface ProbeReport {
  transport: string | null;
  pushed: ServiceMessage | null;
  checkIsValid: boolean | null;
  error: string | null;
}

function nextMessage(client: ServiceClient, type: string, limitMs: number): Promise<ServiceMessage | null> {
  return new Promise((resolve) => {
    const t = client.transport;
    if (!t) return resolve(null);
    const timer = setTimeout(() => resolve(null), limitMs);
    const on = (m: ServiceMessage) => {
      if (m.type !== type) return;
      clearTimeout(timer);
      t.off("message", on);
      resolve(m);
    };
    t.on("message", on);
  });
}

export async function probeService(token: string, pushEvent: () => Promise<unknown>): Promise<ProbeReport> {
  const client = new ServiceClient({ baseUrl: apiBase(), token, platform: "scrivener", disableWebSocket: true });
  const report: ProbeReport = { transport: null, pushed: null, checkIsValid: null, error: null };
  try {
    await client.createSession({ projectId: "proj-1", clientVersion: "e2e" });
    report.transport = client.getTransportName();
    // Pushed only once the stream is open, so its arrival shows the stream carries events.
    const pushed = nextMessage(client, "entity_update", 5000);
    await pushEvent();
    report.pushed = await pushed;
    const result = await client.validate({ content: "Anna walked home.", viaSyncHttp: true });
    report.checkIsValid = result.is_valid;
  } catch (error) {
    report.error = error instanceof Error ? `${error.name}: ${error.message}` : String(error);
  } finally {
    await client.close();
  }
  return report;
}

export interface RecoveryReport {
  transportBefore: string | null;
  // How long the upload sent to the silent service took to fail, and whether it was queued.
  uploadFailedAfterMs: number | null;
  uploadFailure: string | null;
  queuedAfterFailure: number;
  // How long the stream took to be given up for polling once the service fell silent.
  fellBackAfterMs: number | null;
  transportAfter: string | null;
  // What the service holds for the document once it answers again and the queue was drained.
  contentAtService: string | null;
  queuedAtEnd: number;
  error: string | null;
}

export const RECOVERY_LIMITS = { requestTimeoutMs: 1000, streamHandshakeTimeoutMs: 500, sseHeartbeatTimeoutMs: 1000 };

// A session whose stream only sends heartbeats, then a service that stops answering: the client
// must queue the upload within its time limit and give the stream up for polling; once the service
// answers again, a newer upload lands and the queued older one never replaces it.
export async function probeRecovery(token: string, doubleBase: string, baseUrl: string = apiBase()): Promise<RecoveryReport> {
  const control = async (method: string, path: string, body?: unknown) => {
    const r = await fetch(`${doubleBase}${path}`, {
      method,
      headers: { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return (await r.json()) as Record<string, unknown>;
  };
  const report: RecoveryReport = {
    transportBefore: null,
    uploadFailedAfterMs: null,
    uploadFailure: null,
    queuedAfterFailure: 0,
    fellBackAfterMs: null,
    transportAfter: null,
    contentAtService: null,
    queuedAtEnd: 0,
    error: null,
  };
  await control("POST", "/__double/switches", { sseMode: "heartbeat-only", sseHeartbeatMs: 200 });
  const client = new ServiceClient({ baseUrl, token, platform: "scrivener", disableWebSocket: true, ...RECOVERY_LIMITS });
  try {
    await client.createSession({ projectId: "proj-1", clientVersion: "e2e" });
    report.transportBefore = client.getTransportName();
    const first = await client.syncDocument({ documentName: "Ch 1", content: "Draft one.", idempotencyKey: "recovery-1" });
    const documentId = first.document_id as string;
    const fellBack = new Promise<void>((resolve) => client.events.on("transport:fallback", () => resolve()));
    await control("POST", "/__double/switches", { frozen: true });
    const silentFrom = Date.now();
    try {
      await client.syncDocument({ documentId, documentName: "Ch 1", content: "Draft two.", idempotencyKey: "recovery-2" });
    } catch (error) {
      report.uploadFailedAfterMs = Date.now() - silentFrom;
      report.uploadFailure = error instanceof Error ? `${error.name}: ${error.message}` : String(error);
    }
    report.queuedAfterFailure = client.offlineQueue.size();
    await Promise.race([fellBack, new Promise((resolve) => setTimeout(resolve, 30000))]);
    report.fellBackAfterMs = Date.now() - silentFrom;
    report.transportAfter = client.getTransportName();
    await control("POST", "/__double/switches", { frozen: false });
    await client.syncDocument({ documentId, documentName: "Ch 1", content: "Draft three.", idempotencyKey: "recovery-3" });
    // As when the stream opens again: whatever is still queued is replayed now.
    client.wasOffline = true;
    await client.drainOfflineQueueIfNeeded();
    report.contentAtService = (await control("GET", `/__double/documents/${documentId}`)).content as string;
    report.queuedAtEnd = client.offlineQueue.size();
  } catch (error) {
    report.error = error instanceof Error ? `${error.name}: ${error.message}` : String(error);
  } finally {
    await control("POST", "/__double/switches", { frozen: false, sseMode: "normal", sseHeartbeatMs: 15000 });
    await client.close();
  }
  return report;
}
