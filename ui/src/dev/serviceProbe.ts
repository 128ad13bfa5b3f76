// End-to-end builds only: the page opens an integration session with the service double through
// the service client, under the program's content security policy, and reports what arrived.
import { apiBase } from "../config/services";
import { ServiceClient } from "../client/serviceClient";
import type { ServiceMessage } from "../client/transports";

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
