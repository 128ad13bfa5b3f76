// @vitest-environment node
// The service client through the service's outages, against the live double with its fault
// switches: a service that refuses connections, answers 500, stops answering, a replay that is slow
// at the service, and a local clock far from the service's.
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { startDouble, type ServiceDouble } from "../../double/server";
import { ServiceClient } from "../../src/client/serviceClient";
import type { ClientConfig } from "../../src/client/requests";

let double: ServiceDouble;
const clients: ServiceClient[] = [];

beforeEach(async () => {
  double = await startDouble({ switches: { canonPendingMs: 10 } });
});
afterEach(async () => {
  for (const c of clients.splice(0)) await c.close();
  await double.close();
});

const connection: boolean[] = [];
function client(extra: Partial<ClientConfig> = {}): ServiceClient {
  connection.length = 0;
  const c = new ServiceClient({
    baseUrl: `${double.url}/api`,
    token: double.issueToken(),
    platform: "scrivener",
    disableWebSocket: true,
    requestTimeoutMs: 2000,
    onConnectionChange: (up) => void connection.push(up),
    ...extra,
  });
  clients.push(c);
  return c;
}
const session = (c: ServiceClient) => c.createSession({ projectId: "proj-1", clientVersion: "0.1.24" });
const served = (route: string) => double.requests.filter((r) => r.route === route);
const until = async (check: () => boolean, ms = 30_000) => {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error("timed out");
    await new Promise((r) => setTimeout(r, 20));
  }
};

describe("a service that goes away and comes back", () => {
  // Each outage as the switch that makes it, and how the failed upload reaches the caller.
  const outages: [string, Partial<ServiceDouble["switches"]>, string][] = [
    ["refuses connections", { down: true }, "NetworkError"],
    ["answers 500", { failStatus: 500 }, "ServerError"],
    ["stops answering", { frozen: true }, "NetworkError"],
  ];

  it.each(outages)(
    "a service that %s: the status is not connected meanwhile, and its first answer is told without a save",
    async (_name, fault, failure) => {
      const c = client();
      await session(c);
      const restored: unknown[] = [];
      c.events.on("connection:restored", (p) => void restored.push(p));
      Object.assign(double.switches, fault);
      await expect(c.syncDocument({ documentName: "Ch 1", content: "Written in the outage.", idempotencyKey: "k1" })).rejects.toMatchObject({ name: failure });
      expect(connection.at(-1)).toBe(false);
      Object.assign(double.switches, { down: false, failStatus: null, frozen: false });
      // Nothing but the client's own probe asks the service now.
      await until(() => restored.length === 1);
      expect(connection.at(-1)).toBe(true);
    },
    30000,
  );

  it("an upload refused while the service was down goes up by itself once the service answers", async () => {
    const c = client();
    await session(c);
    double.switches.down = true;
    await expect(c.syncDocument({ documentName: "Ch 1", content: "Saved while the service was down.", idempotencyKey: "k1" })).rejects.toMatchObject({ name: "NetworkError" });
    expect(c.offlineQueue.size()).toBe(1);
    double.switches.down = false;
    await until(() => c.offlineQueue.isEmpty() && !c.isDraining);
    const uploads = served("sync").map((r) => (r.body as { content: string }).content);
    expect(uploads.at(-1)).toBe("Saved while the service was down.");
  }, 30000);

  it("after a stall every request has its connection back: a search answers, the stream is open again", async () => {
    const c = client();
    await session(c);
    double.switches.frozen = true;
    // More requests than a web view keeps connections per host: none may hold its own.
    const stalled = await Promise.allSettled(Array.from({ length: 8 }, () => c.search({ query: "anna" })));
    expect(stalled.every((s) => s.status === "rejected")).toBe(true);
    double.switches.frozen = false;
    const hits = (await c.search({ query: "anna" })) as { results: { title: string }[] };
    expect(hits.results.map((h) => h.title)).toEqual(["Anna"]);
  }, 30000);
});

describe("uploads of one document", () => {
  it("a replay slow at the service and a newer save: the service ends with the newer text", async () => {
    const c = client({ requestTimeoutMs: 5000 });
    await session(c);
    const first = await c.syncDocument({ documentName: "Ch 1", content: "Draft one.", idempotencyKey: "k1" });
    const documentId = first.document_id as string;
    double.faults.set("sync", { hangUp: true, times: 1 });
    await expect(c.syncDocument({ documentId, documentName: "Ch 1", content: "Draft two.", baseVersion: 1, idempotencyKey: "k2" })).rejects.toMatchObject({ name: "NetworkError" });
    // The replay is held at the service long after the newer save was sent.
    double.faults.set("sync", { delayMs: 800, times: 1 });
    const drain = c.drainOfflineQueueIfNeeded();
    await until(() => served("sync").length === 3);
    await c.syncDocument({ documentId, documentName: "Ch 1", content: "Draft three.", baseVersion: 1, idempotencyKey: "k3" });
    await drain;
    expect(double.document(documentId)?.content).toBe("Draft three.");
  });

  it("a replay answered with a conflict sends the newest text again, under a key of its own", async () => {
    const c = client({ requestTimeoutMs: 1000 });
    await session(c);
    const first = await c.syncDocument({ documentName: "Ch 1", content: "Draft one.", idempotencyKey: "k1" });
    const documentId = first.document_id as string;
    // The service stays away for the client's probe until the test lets it back.
    double.faults.set("sessions.heartbeat", { status: 500 });
    double.faults.set("sync", { hangUp: true, times: 1 });
    await expect(c.syncDocument({ documentId, documentName: "Ch 1", content: "Draft two.", baseVersion: 1, idempotencyKey: "k2" })).rejects.toMatchObject({ name: "NetworkError" });
    // The newer save lands at the service after the client gave up on it, so both are queued.
    double.faults.set("sync", { delayMs: 2000, times: 1 });
    await expect(c.syncDocument({ documentId, documentName: "Ch 1", content: "Draft three.", baseVersion: 1, idempotencyKey: "k3" })).rejects.toMatchObject({ name: "NetworkError" });
    await until(() => double.document(documentId)?.content === "Draft three.");
    expect(c.offlineQueue.size()).toBe(2);
    double.faults.delete("sessions.heartbeat");
    // The older replay lands over the newer text and is told so; the newer one's own replay is
    // answered by its first answer, which writes nothing.
    void c.drainOfflineQueueIfNeeded();
    await until(() => c.offlineQueue.isEmpty() && !c.isDraining);
    expect(double.document(documentId)?.content).toBe("Draft three.");
    const last = served("sync").at(-1)?.body as { content: string; idempotency_key: string };
    expect(last.content).toBe("Draft three.");
    expect(last.idempotency_key).not.toBe("k3");
    // Once the service took the newest text, nothing of it is kept.
    expect(c.uploadTextsKept).toBe(0);
  }, 30000);

  it("keeps a document's newest text until the service took it, and no longer", async () => {
    const c = client({ requestTimeoutMs: 1000 });
    await session(c);
    const first = await c.syncDocument({ documentName: "Ch 1", content: "Draft one.", idempotencyKey: "k1" });
    expect(c.uploadTextsKept).toBe(0);
    const documentId = first.document_id as string;
    double.faults.set("sessions.heartbeat", { status: 500 });
    // Not confirmed, whether the service was not reached or failed it: an older replay's conflict
    // may still need it.
    double.faults.set("sync", { hangUp: true, times: 1 });
    await expect(c.syncDocument({ documentId, documentName: "Ch 1", content: "Draft two.", baseVersion: 1, idempotencyKey: "k2" })).rejects.toMatchObject({ name: "NetworkError" });
    expect(c.uploadTextsKept).toBe(1);
    double.switches.failStatus = 500;
    await expect(c.syncDocument({ documentId, documentName: "Ch 1", content: "Draft three.", baseVersion: 1, idempotencyKey: "k3" })).rejects.toMatchObject({ name: "ServerError" });
    double.switches.failStatus = null;
    expect(c.uploadTextsKept).toBe(1);
    double.faults.delete("sessions.heartbeat");
    void c.drainOfflineQueueIfNeeded();
    await until(() => c.offlineQueue.isEmpty() && !c.isDraining);
    await c.syncDocument({ documentId, documentName: "Ch 1", content: "Draft four.", idempotencyKey: "k4" });
    expect(double.document(documentId)?.content).toBe("Draft four.");
    expect(c.uploadTextsKept).toBe(0);
  }, 30000);
});

describe("a local clock far from the service's", () => {
  it.each([
    ["two hours ahead", -2 * 3600000],
    ["two hours behind", 2 * 3600000],
  ])("a clock %s: uploads go up under one session, which ends after the lifetime granted", async (_name, offset) => {
    double.switches.clockOffsetMs = offset;
    double.switches.sessionExpiryMs = 3600000;
    const c = client();
    await session(c);
    await c.syncDocument({ documentName: "Ch 1", content: "One.", idempotencyKey: "k1" });
    await c.syncDocument({ documentName: "Ch 2", content: "Two.", idempotencyKey: "k2" });
    expect(served("sync")).toHaveLength(2);
    expect(served("sessions.create")).toHaveLength(1);
    const remaining = (c.expiresAtMs as number) - Date.now();
    expect(remaining).toBeGreaterThan(3600000 - 5000);
    expect(remaining).toBeLessThanOrEqual(3600000);
  });
});
