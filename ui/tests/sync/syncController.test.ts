// @vitest-environment node
// The sync controller against the live service double, with a scripted native side: what goes to
// the service, in which order, and what is reported back to the native store.
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { startDouble, type ServiceDouble } from "../../double/server";
import { createAppStore, validationStateOf, type AppStore } from "../../src/store/appStore";
import { setAccountSource } from "../../src/sync/accountSource";
import { contentDigest } from "../../src/sync/digest";
import { ACCOUNT_CHANGED, FILE_CHANGED, forgetCanonVersions, SAVED_DURING_READ, STALE_READ, SourceSessionController, type SourceSession } from "../../src/sync/sourceSession";
import type { SyncResult, SyncUnit } from "../../src/sync/sourceAdapter";
import { SourceSessions } from "../../src/sync/sourceSessions";
import { forgetUnitReads, subscribeUnitReads, waitingUnitReads } from "../../src/sync/unitReads";
import { recordingNative, type NativeCall } from "../native";

const PATH = "/books/Novel.scriv";
const EPOCH = 7;

// A memory local storage: the fallback document ids live there.
const memory = new Map<string, string>();
(globalThis as { localStorage?: unknown }).localStorage = {
  getItem: (k: string) => memory.get(k) ?? null,
  setItem: (k: string, v: string) => void memory.set(k, v),
  removeItem: (k: string) => void memory.delete(k),
};

let double: ServiceDouble;
let store: AppStore;
let log: string[];
let calls: NativeCall[];
let native: Record<string, (args: Record<string, unknown>) => unknown>;
let controller: SourceSessionController;
let records: Map<string, SourceSession | null>;

// The binder the native parse answers with: one Text item per unit id.
function binder(texts: Record<string, string>) {
  return { title: "Novel", documents: Object.entries(texts).map(([uuid, content]) => ({ uuid, title: `Title ${uuid}`, content, item_type: "Text", include_in_compile: true, children: [] })) };
}
const unit = (id: string, extra: Partial<SyncUnit> = {}): SyncUnit => ({
  external_id: id,
  title: `Title ${id}`,
  order_index: 0,
  content_hash: "0",
  quenbrix_document_id: null,
  quenbrix_version: null,
  operation: "create",
  idempotency_key: `key-${id}`,
  code_page_warning: null,
  ...extra,
});
// A unit left at the default hash is hashed as the native side read it: the text the parse
// answers at that moment.
function hashedAsRead(result: SyncResult): SyncResult {
  if (!result?.changed_units) return result;
  const docs = (native.parse_scrivener_project?.({}) as ReturnType<typeof binder> | undefined)?.documents ?? [];
  const texts = new Map(docs.map((d) => [d.uuid, d.content]));
  const hashed = (u: SyncUnit) => (u.content_hash === "0" && texts.has(u.external_id) ? { ...u, content_hash: contentDigest(texts.get(u.external_id) as string) } : u);
  return { ...result, changed_units: result.changed_units.map(hashed) };
}
const answer = (changed: SyncUnit[], extra: Partial<SyncResult> = {}): SyncResult => ({
  source_id: "src-1",
  accepted_unit_hashes: {},
  status: { syncing: changed.length > 0, last_synced_at: null, error: null },
  changed_units: changed,
  ...extra,
});

beforeEach(async () => {
  double = await startDouble({ switches: { canonPendingMs: 10 } });
  memory.clear();
  forgetCanonVersions();
  log = [];
  records = new Map();
  native = {
    "plugin:app|version": () => "0.1.24",
    update_source_settings: () => "src-1",
    record_unit_mapping: (a) => {
      log.push(`map ${a.externalId} ${a.version}`);
      return true;
    },
    mark_sync_complete: () => ({ syncing: false, last_synced_at: "2026-01-01T00:00:00Z", error: null }),
    record_diagnostic_event: () => null,
    save_offline_queue: () => null,
    load_offline_queue: () => null,
    clear_offline_queue: () => null,
  };
  calls = recordingNative(async (cmd, _args, call) => {
    const handler = native[cmd];
    if (!handler) throw `no fake for ${cmd}`;
    const result = await handler(call.args);
    return cmd === "sync_to_quenbrix" ? hashedAsRead(result as SyncResult) : result;
  });
  setAccountSource({ transitionEpoch: () => EPOCH, apiBase: () => `${double.url}/api`, refreshSession: async () => ({ kind: "unavailable" }), invalidateSession: async () => {} });
  store = createAppStore({ storage: null });
  store.getState().setToken(double.issueToken());
  store.getState().setAccountId("user-1");
  store.getState().addWatchedPath(PATH);
  store.getState().updateSourceSettings(PATH, { projectId: "proj-1" });
  controller = new SourceSessionController({
    store,
    path: PATH,
    register: (p, r) => void records.set(p, r),
    clientConfig: {
      // Every upload is logged where it starts and where its answer came.
      fetch: async (input, init) => {
        const body = typeof init?.body === "string" ? (JSON.parse(init.body) as Record<string, unknown>) : null;
        const upload = init?.method === "PUT" && String(input).endsWith("/sync");
        if (upload) log.push(`upload> ${body?.document_name}`);
        const r = await fetch(input, init);
        if (upload) log.push(`upload< ${body?.document_name}`);
        return r;
      },
    },
  });
});
afterEach(async () => {
  controller.tearDown();
  setAccountSource(null);
  await double.close();
});

const served = (route: string) => double.requests.filter((r) => r.route === route);
const until = async (check: () => boolean, ms = 30_000) => {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error("timed out");
    await new Promise((r) => setTimeout(r, 20));
  }
};
const nativeCalls = (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args);

describe("session set-up", () => {
  it("creates the session for the source's project and registers a ready record", async () => {
    await controller.setUp();
    expect(controller.isReady).toBe(true);
    expect(served("sessions.create")[0].body).toMatchObject({ project_id: "proj-1", platform: "scrivener", client_version: "0.1.24", capabilities: [], device_info: null });
    expect(records.get(PATH)?.isReady).toBe(true);
    controller.tearDown();
    expect(records.get(PATH)).toBeNull();
  });

  it("without a project nothing is set up, and a sync is refused as not connected", async () => {
    store.getState().updateSourceSettings(PATH, { projectId: null });
    await controller.setUp();
    expect(served("sessions.create")).toHaveLength(0);
    await expect(controller.syncDocument()).rejects.toThrow("Not connected");
  });
});

describe("sending changed units", () => {
  const nine = ["u1", "u2", "u3", "u4", "u5", "u6", "u7", "u8", "u9"];

  it("nine changed units go out as 4, 4 and 1, each new one mapped as pending before its upload and with the service's version after", async () => {
    native.sync_to_quenbrix = () => answer(nine.map((id) => unit(id)));
    native.parse_scrivener_project = () => binder(Object.fromEntries(nine.map((id) => [id, `text ${id}`])));
    await controller.setUp();
    const changed: unknown[] = [];
    const result = await controller.syncDocument({ onChangedUnits: (u) => changed.push(u) });

    const uploads = served("sync");
    expect(uploads.map((r) => (r.body as { idempotency_key: string }).idempotency_key)).toEqual(expect.arrayContaining(nine.map((id) => `key-${id}`)));
    expect(uploads).toHaveLength(9);
    // Batches: an upload of the next batch starts only after every answer of the one before.
    const starts = log.filter((l) => l.startsWith("upload>"));
    expect(starts).toHaveLength(9);
    const batchOf = (id: string) => Math.floor(nine.indexOf(id) / 4);
    for (const [i, line] of log.entries()) {
      if (!line.startsWith("upload>")) continue;
      const id = line.split("Title ")[1];
      const earlier = log.slice(0, i);
      for (const other of nine.filter((o) => batchOf(o) < batchOf(id))) expect(earlier, `${id} after ${other}`).toContain(`upload< Title ${other}`);
      expect(earlier, `pending mapping before ${id}`).toContain(`map ${id} pending`);
    }
    const inFlight = log.reduce(
      (acc, l) => {
        const now = acc.now + (l.startsWith("upload>") ? 1 : l.startsWith("upload<") ? -1 : 0);
        return { now, max: Math.max(acc.max, now) };
      },
      { now: 0, max: 0 },
    );
    expect(inFlight.max).toBe(4);
    for (const id of nine) expect(log).toContain(`map ${id} 1`);

    expect(nativeCalls("mark_sync_complete")).toEqual([{ projectPath: PATH, accepted: true, error: null, failedUnitIds: null, transitionEpoch: EPOCH }]);
    expect(nativeCalls("sync_to_quenbrix")[0]).toMatchObject({ projectPath: PATH, destinationProjectId: "proj-1", transitionEpoch: EPOCH });
    expect(result.ingestion).toBe("queued");
    expect(result.documentIds).toHaveLength(9);
    expect(changed[0]).toHaveLength(9);
    expect(store.getState().manuscripts[PATH]?.sync).toMatchObject({ status: "idle", ingestion: "queued" });
  });

  // The double answers every upload with a new canon version, as the service does. Each change of
  // the store draws the views of the manuscript again, every unit of it in its lists: a change per
  // upload made a first sync's cost grow with the square of the manuscript's size.
  it("however many units go up, the store changes the same number of times; the shown results are made stale once", async () => {
    await controller.setUp();
    const changesOver = async (tag: string, count: number) => {
      const ids = Array.from({ length: count }, (_, i) => `${tag}${i}`);
      native.sync_to_quenbrix = () => answer(ids.map((id) => unit(id)));
      native.parse_scrivener_project = () => binder(Object.fromEntries(ids.map((id) => [id, `text ${id}`])));
      let told = 0;
      const off = store.subscribe(() => void (told += 1));
      await controller.syncDocument();
      off();
      expect(served("sync").filter((r) => String((r.body as { document_name: string }).document_name).startsWith(`Title ${tag}`))).toHaveLength(count);
      return told;
    };
    await changesOver("first", 3);
    expect(validationStateOf(store.getState(), PATH).stale).toBe(true);
    const few = await changesOver("few", 2);
    const many = await changesOver("many", 13);
    expect(many).toBe(few);
  });

  it("a unit with a document and a stored version uploads against it; one pending is sent without a base version; a deletion without a document sends nothing", async () => {
    await controller.setUp();
    native.sync_to_quenbrix = () => answer([unit("a")]);
    native.parse_scrivener_project = () => binder({ a: "first" });
    await controller.syncDocument();
    const docId = (served("sync")[0].body as { document_id: string }).document_id;
    native.sync_to_quenbrix = () =>
      answer([
        unit("a", { quenbrix_document_id: docId, quenbrix_version: "1", operation: "update", idempotency_key: "k2" }),
        unit("b", { quenbrix_document_id: docId, quenbrix_version: "pending", idempotency_key: "k3", title: "B" }),
        unit("gone", { operation: "delete" }),
      ]);
    native.parse_scrivener_project = () => binder({ a: "second", b: "b text" });
    await controller.syncDocument();
    const bodies = served("sync")
      .slice(1)
      .map((r) => r.body as Record<string, unknown>);
    expect(bodies.find((b) => b.idempotency_key === "k2")).toMatchObject({ document_id: docId, base_version: 1, content: "second" });
    expect(bodies.find((b) => b.idempotency_key === "k3")).toMatchObject({ base_version: null });
    expect(served("documents.delete")).toHaveLength(0);
  });

  it("a manuscript linked again after its mappings were lost finds its documents at the service instead of making new ones", async () => {
    const ids = ["a", "b", "c"];
    native.sync_to_quenbrix = () => answer(ids.map((id) => unit(id)));
    native.parse_scrivener_project = () => binder({ a: "one", b: "two", c: "three" });
    await controller.setUp();
    await controller.syncDocument();
    const first = new Map(served("sync").map((r) => [(r.body as { platform_metadata: { unit_key: string } }).platform_metadata.unit_key, (r.body as { document_id: string }).document_id]));
    expect([...first.keys()].sort()).toEqual(ids);

    // The store was emptied: the native side knows the units again only as new ones; one chapter
    // was written meanwhile, and one is new.
    log.length = 0;
    native.sync_to_quenbrix = () => answer([...ids, "d"].map((id) => unit(id, { idempotency_key: `again-${id}` })));
    native.parse_scrivener_project = () => binder({ a: "one", b: "two, rewritten", c: "three", d: "four" });
    await controller.syncDocument();
    const again = served("sync")
      .slice(3)
      .map((r) => r.body as { document_id: string; base_version: number | null; platform_metadata: { unit_key: string } });
    for (const id of ids) {
      expect(again.find((b) => b.platform_metadata.unit_key === id)).toMatchObject({ document_id: first.get(id), base_version: 1 });
      // Mapped to the found document before its upload, with the version the service holds.
      expect(log).toContain(`map ${id} 1`);
      expect(log).not.toContain(`map ${id} pending`);
    }
    const fresh = again.find((b) => b.platform_metadata.unit_key === "d");
    expect([...first.values()]).not.toContain(fresh?.document_id);
    const held = (await (await fetch(`${double.url}/__double/documents`)).json()) as { documents: { id: string }[] };
    expect(held.documents).toHaveLength(4);
    expect(double.document(first.get("b") as string)).toMatchObject({ content: "two, rewritten", version: 2 });
  });

  it("another manuscript of the project with the same unit keys gets documents of its own", async () => {
    native.sync_to_quenbrix = () => answer([unit("scene-1")]);
    native.parse_scrivener_project = () => binder({ "scene-1": "first script" });
    await controller.setUp();
    await controller.syncDocument();
    const other = "/books/Other.scriv";
    store.getState().addWatchedPath(other);
    store.getState().updateSourceSettings(other, { projectId: "proj-1" });
    const second = new SourceSessionController({ store, path: other, register: () => {} });
    try {
      native.parse_scrivener_project = () => binder({ "scene-1": "second script" });
      await second.setUp();
      await second.syncDocument();
    } finally {
      second.tearDown();
    }
    const docs = served("sync").map((r) => (r.body as { document_id: string }).document_id);
    expect(new Set(docs).size).toBe(2);
  });

  it("when the service cannot say which documents it holds, nothing new is created", async () => {
    native.sync_to_quenbrix = () => answer([unit("a")]);
    native.parse_scrivener_project = () => binder({ a: "one" });
    await controller.setUp();
    await fetch(`${double.url}/__double/fault`, { method: "POST", body: JSON.stringify({ route: "readiness", status: 400, times: 1 }) });
    await expect(controller.syncDocument()).rejects.toThrow();
    expect(served("sync")).toHaveLength(0);
    expect(nativeCalls("mark_sync_complete")[0]).toMatchObject({ accepted: false });
  });

  it("the coverage of set-aside and unreadable units is reported to the service", async () => {
    native.sync_to_quenbrix = () =>
      answer([unit("a")], { set_aside_units: [{ external_id: "r1", title: "Notes", reason: "research" }], unreadable_units: [{ external_id: "x1", code: "missing_content_rtf" }] });
    native.parse_scrivener_project = () => binder({ a: "text" });
    await controller.setUp();
    await controller.syncDocument();
    expect(served("source-units").map((r) => r.body)).toEqual([
      {
        units: [
          { unit_key: "r1", unit_label: "Notes", state: "skipped", reason: null, source_signal: "research" },
          { unit_key: "x1", unit_label: null, state: "unreadable", reason: null, source_signal: "missing_content_rtf" },
        ],
      },
    ]);
    expect(store.getState().manuscripts[PATH]?.sync).toMatchObject({ setAside: [{ external_id: "r1" }], unreadable: [{ external_id: "x1" }] });
  });

  it("a deleted unit's document is deleted; two failed uploads are both reported and the first reason fails the sync", async () => {
    await controller.setUp();
    native.sync_to_quenbrix = () => answer([unit("a"), unit("b")]);
    native.parse_scrivener_project = () => binder({ a: "a", b: "b" });
    await controller.syncDocument();
    const [docA] = served("sync").map((r) => (r.body as { document_id: string }).document_id);
    native.sync_to_quenbrix = () => answer([unit("a", { operation: "delete", quenbrix_document_id: docA }), unit("c"), unit("d")]);
    native.parse_scrivener_project = () => binder({ b: "b", c: "c", d: "d" });
    double.faults.set("sync", { status: 400, body: { detail: "refused" }, times: 2 });
    await expect(controller.syncDocument()).rejects.toThrow("HTTP 400");
    expect(served("documents.delete").map((r) => r.path)).toEqual([expect.stringContaining(docA)]);
    const rejected = nativeCalls("mark_sync_complete").at(-1);
    expect(rejected).toMatchObject({ accepted: false, transitionEpoch: EPOCH });
    expect([...(rejected?.failedUnitIds as string[])].sort()).toEqual(["c", "d"]);
    expect(store.getState().manuscripts[PATH]?.sync?.status).toBe("error");
  });

  it("a unit missing from the re-read is not uploaded; the others are, and the sync fails as incomplete", async () => {
    native.sync_to_quenbrix = () => answer([unit("a"), unit("lost")]);
    native.parse_scrivener_project = () => binder({ a: "a" });
    await controller.setUp();
    await expect(controller.syncDocument()).rejects.toThrow("Sync incomplete: 1 unit(s) had no content on re-parse");
    expect(served("sync")).toHaveLength(1);
    expect(nativeCalls("mark_sync_complete").at(-1)).toMatchObject({ accepted: false });
  });
});

describe("nothing to send and native failures", () => {
  it("a settled answer sends nothing, reports nothing and keeps a queued ingestion", async () => {
    native.sync_to_quenbrix = () => answer([], { status: { syncing: false, last_synced_at: "2026-01-01T00:00:00Z", error: null }, accepted_unit_hashes: { a: contentDigest("a") } });
    native.parse_scrivener_project = () => binder({ a: "a" });
    store.getState().setSyncStateFor(PATH, { ingestion: "queued", pendingDocumentIds: ["d1"] });
    await controller.setUp();
    const changed: unknown[] = [];
    const result = await controller.syncDocument({ onChangedUnits: (u) => changed.push(u) });
    expect(served("sync")).toHaveLength(0);
    expect(nativeCalls("mark_sync_complete")).toHaveLength(0);
    expect(changed).toEqual([[]]);
    expect(result).toEqual({ content: "a", ingestion: "queued", documentIds: ["d1"] });
  });

  it.each([
    ["local metadata store is unavailable", "local metadata store is unavailable", 0],
    ["Failed to read /books/Novel.scriv: denied", "Failed to read /books/Novel.scriv: denied", 0],
    ["stale account transition", ACCOUNT_CHANGED, 0],
  ])("the native failure %j uploads nothing", async (nativeError, message) => {
    native.sync_to_quenbrix = () => {
      throw nativeError;
    };
    native.parse_scrivener_project = () => binder({});
    await controller.setUp();
    await expect(controller.syncDocument()).rejects.toThrow(message);
    expect(served("sync")).toHaveLength(0);
    expect(nativeCalls("mark_sync_complete")).toHaveLength(0);
    expect(nativeCalls("record_diagnostic_event")).toHaveLength(message === ACCOUNT_CHANGED ? 0 : 1);
  });

  it("a stale answer over known units uploads nothing and rejects nothing natively", async () => {
    native.sync_to_quenbrix = () => answer([], { status: { syncing: true, last_synced_at: "2026-01-01T00:00:00Z", error: null }, accepted_unit_hashes: { a: contentDigest("a") } });
    native.parse_scrivener_project = () => binder({ a: "a" });
    await controller.setUp();
    await expect(controller.syncDocument()).rejects.toThrow(STALE_READ);
    expect(served("sync")).toHaveLength(0);
    expect(nativeCalls("mark_sync_complete")).toHaveLength(0);
  });

  it("a manuscript without units goes up whole; once units take over, that document is deleted at the service", async () => {
    native.sync_to_quenbrix = () => answer([]);
    native.parse_scrivener_project = () => ({ title: "Novel", documents: [{ uuid: null, title: "Loose", content: "all of it", item_type: "Text", children: [] }] });
    await controller.setUp();
    const whole = await controller.syncDocument();
    const first = served("sync")[0].body as Record<string, unknown>;
    expect(first).toMatchObject({ document_name: "Companion Document", content: "all of it" });
    expect(String(first.idempotency_key)).toMatch(/^companion:fallback:sha256:[0-9a-f]{64}:sha256:[0-9a-f]{64}$/);
    expect(whole.documentIds).toEqual([first.document_id]);
    native.sync_to_quenbrix = () => answer([unit("a")]);
    native.parse_scrivener_project = () => binder({ a: "a" });
    await controller.syncDocument();
    expect(served("documents.delete").map((r) => r.path)).toEqual([expect.stringContaining(String(first.document_id))]);
    expect(double.document(String(first.document_id))).toBeUndefined();
    expect([...memory.keys()].filter((k) => k.startsWith("quenbrix.fallbackDocumentId"))).toEqual([]);
  });

  it("an account change during the sync stops it before anything is sent", async () => {
    native.sync_to_quenbrix = () => {
      store.getState().bumpAuthGeneration();
      return answer([unit("a")]);
    };
    native.parse_scrivener_project = () => binder({ a: "a" });
    await controller.setUp();
    await expect(controller.syncDocument()).rejects.toThrow(ACCOUNT_CHANGED);
    expect(served("sync")).toHaveLength(0);
    expect(nativeCalls("mark_sync_complete")).toHaveLength(0);
  });
});

describe("verification and sessions", () => {
  it("a sync of the shown manuscript leaves its own read for the views listing units, of the save it saw; of another, or with no view listening, none", async () => {
    native.sync_to_quenbrix = () => answer([unit("a")]);
    native.parse_scrivener_project = () => binder({ a: "text a", b: "text b" });
    store.getState().setLastChangeDetectedAtFor(PATH, "2026-01-01T00:00:00Z");
    await controller.setUp();
    // No view lists units: nothing would take the read, and it would hold every text.
    await controller.syncDocument();
    expect(waitingUnitReads().size).toBe(0);
    const stopListening = subscribeUnitReads(() => {});
    await controller.syncDocument();
    const read = waitingUnitReads().get(PATH);
    expect(read?.revision).toBe(1);
    expect(read?.units.map((u) => [u.id, u.content])).toEqual([
      ["a", "text a"],
      ["b", "text b"],
    ]);
    forgetUnitReads();
    store.getState().addWatchedPath("/books/Other.scriv");
    store.getState().setFocusedPath("/books/Other.scriv");
    await controller.syncDocument();
    expect(waitingUnitReads().size).toBe(0);
    // A read waiting when the last view stops listening goes with it.
    store.getState().setFocusedPath(PATH);
    await controller.syncDocument();
    expect(waitingUnitReads().size).toBe(1);
    stopListening();
    await Promise.resolve();
    expect(waitingUnitReads().size).toBe(0);
  });

  it("a unit whose text on disk differs from its accepted hash leaves the sync unaccepted", async () => {
    native.sync_to_quenbrix = () => answer([unit("a")], { accepted_unit_hashes: { b: contentDigest("old b") } });
    native.parse_scrivener_project = () => binder({ a: "a", b: "new b" });
    await controller.setUp();
    let seen = false;
    await expect(controller.syncDocument({ onSourceUnits: () => (seen = true) })).rejects.toThrow(FILE_CHANGED);
    expect(seen).toBe(false);
    expect(nativeCalls("mark_sync_complete")).toEqual([expect.objectContaining({ accepted: false, error: FILE_CHANGED })]);
  });

  it("a save between the native read and the page's: nothing of that unit goes up nor is held back, and the next sync sends the newer text once", async () => {
    // The native side read and hashed "first"; the file says "second" by the time the page reads it.
    native.sync_to_quenbrix = () => answer([unit("a", { content_hash: contentDigest("first"), idempotency_key: "k-first" }), unit("b")]);
    native.parse_scrivener_project = () => binder({ a: "second", b: "b text" });
    await controller.setUp();
    await expect(controller.syncDocument()).rejects.toThrow(SAVED_DURING_READ);
    expect(served("sync").map((r) => (r.body as { content: string }).content)).toEqual(["b text"]);
    expect(nativeCalls("mark_sync_complete")).toEqual([]);
    native.sync_to_quenbrix = () => answer([unit("a", { idempotency_key: "k-second" }), unit("b")]);
    await controller.syncDocument();
    const sent = served("sync").map((r) => (r.body as { content: string }).content);
    expect(sent.filter((t) => t === "second")).toEqual(["second"]);
    expect(nativeCalls("mark_sync_complete")).toEqual([expect.objectContaining({ accepted: true })]);
  });

  it("a unit held back after a failed upload is not a changed file: the sync says when it is tried again, and a retry the writer asks for is sent", async () => {
    const retryAt = Math.floor(Date.now() / 1000) + 45;
    // Settled: the held-back unit has no operation, and its text on disk is not the accepted one.
    native.sync_to_quenbrix = (args) =>
      args.retryNow
        ? answer([unit("b", { operation: "update", idempotency_key: "key-b2" })], { accepted_unit_hashes: { a: contentDigest("a"), b: contentDigest("old b") } })
        : answer([], {
            accepted_unit_hashes: { a: contentDigest("a"), b: contentDigest("old b") },
            status: { syncing: false, last_synced_at: "2026-01-01T00:00:00Z", error: "sync_rejected" },
            waiting_units: [{ external_id: "b", retry_at: retryAt }],
          });
    native.parse_scrivener_project = () => binder({ a: "a", b: "new b" });
    await controller.setUp();
    const waiting = await controller.syncDocument({ onSourceUnits: () => {} }).catch((e: Error) => e);
    expect(waiting).toMatchObject({ name: "UnitsWaitingError" });
    expect((waiting as Error).message).toMatch(/^One change of your saved file could not be sent yet\. Quenbrix tries again in 4\d seconds; choose Try again to send now\.$/);
    expect(nativeCalls("mark_sync_complete")).toHaveLength(0);
    expect(served("sync")).toHaveLength(0);
    await controller.syncDocument({ onSourceUnits: () => {}, retryNow: true });
    expect(nativeCalls("sync_to_quenbrix").map((a) => a.retryNow)).toEqual([false, true]);
    expect(served("sync").map((r) => (r.body as { content: string }).content)).toEqual(["new b"]);
    expect(nativeCalls("mark_sync_complete").at(-1)).toMatchObject({ accepted: true });
  });

  it("verified units reach onSourceUnits before the sync is reported accepted", async () => {
    native.sync_to_quenbrix = () => answer([unit("a")], { accepted_unit_hashes: { b: contentDigest("b") } });
    native.parse_scrivener_project = () => binder({ a: "a", b: "b" });
    await controller.setUp();
    const order: string[] = [];
    native.mark_sync_complete = () => void order.push("complete");
    await controller.syncDocument({ onSourceUnits: (u) => order.push(`units ${u.length}`) });
    expect(order).toEqual(["units 2", "complete"]);
  });

  it("a session that expired while idle is set up again and the sync succeeds", async () => {
    double.switches.sessionExpiryMs = 400;
    native.sync_to_quenbrix = () => answer([unit("a")]);
    native.parse_scrivener_project = () => binder({ a: "a" });
    await controller.setUp();
    await new Promise((r) => setTimeout(r, 600));
    const result = await controller.syncDocument();
    expect(result.documentIds).toHaveLength(1);
    expect(served("sessions.create")).toHaveLength(2);
    expect(served("sync")).toHaveLength(1);
    expect(nativeCalls("mark_sync_complete").at(-1)).toMatchObject({ accepted: true });
  });

  it("a sync that failed while the service was down runs again by itself once the service answers", async () => {
    store.getState().updateSourceSettings(PATH, { frequency: "manual" });
    native.sync_to_quenbrix = () => answer([unit("a")]);
    native.parse_scrivener_project = () => binder({ a: "Written while the service was down." });
    await controller.setUp();
    double.switches.down = true;
    await expect(controller.syncDocument()).rejects.toMatchObject({ name: "NetworkError" });
    expect(store.getState().manuscripts[PATH]?.sync).toMatchObject({ status: "error" });
    expect(store.getState().manuscripts[PATH]?.connection).toBe("disconnected");
    double.switches.down = false;
    await until(() => store.getState().manuscripts[PATH]?.sync?.status === "idle", 15000);
    expect(nativeCalls("sync_to_quenbrix")).toHaveLength(2);
    expect(nativeCalls("mark_sync_complete").at(-1)).toMatchObject({ accepted: true });
    expect(
      served("sync")
        .map((r) => (r.body as { content: string }).content)
        .at(-1),
    ).toBe("Written while the service was down.");
    expect(store.getState().manuscripts[PATH]?.connection).toBe("connected");
  }, 30000);

  it("an upload that cannot reach the service is queued, and the queue's stored form holds no text", async () => {
    native.sync_to_quenbrix = () => answer([unit("a")]);
    native.parse_scrivener_project = () => binder({ a: "The secret of chapter one" });
    await controller.setUp();
    double.faults.set("sync", { hangUp: true });
    await expect(controller.syncDocument()).rejects.toThrow();
    await controller.client?.offlineQueue.flushed();
    const saved = nativeCalls("save_offline_queue");
    expect(saved.length).toBeGreaterThan(0);
    for (const s of saved) {
      expect(s).toMatchObject({ key: PATH, transitionEpoch: EPOCH });
      expect(String(s.queueJson)).not.toContain("secret");
    }
    expect(JSON.parse(String(saved.at(-1)?.queueJson))[0].params).toMatchObject({ contentHash: contentDigest("The secret of chapter one"), contentOmitted: true });
  });
});

describe("the page's source sessions", () => {
  const until = async (check: () => boolean, ms = 30_000) => {
    const end = Date.now() + ms;
    while (!check()) {
      if (Date.now() > end) throw new Error("timed out");
      await new Promise((r) => setTimeout(r, 10));
    }
  };

  it("a new project id closes the session and opens one for the new project; the focused source is mirrored", async () => {
    const sessions = new SourceSessions(store);
    sessions.start();
    try {
      await until(() => sessions.contextFor(PATH) !== null);
      expect(store.getState().connectionStatus).not.toBe("connecting");
      const first = sessions.controllerFor(PATH);
      store.getState().updateSourceSettings(PATH, { projectId: "proj-2" });
      await until(() => served("sessions.create").length === 2 && sessions.contextFor(PATH) !== null);
      expect(served("sessions.create").map((r) => (r.body as { project_id: string }).project_id)).toEqual(["proj-1", "proj-2"]);
      await until(() => served("sessions.delete").length === 1);
      expect(sessions.controllerFor(PATH)).not.toBe(first);
      expect(sessions.integrationContext()?.isReady).toBe(true);
    } finally {
      sessions.stop();
    }
  });

  it("the same canon version twice marks nothing stale, a new one marks the path stale once, and after sign-out the first one marks nothing", async () => {
    native.mark_canon_version_changed = () => 1;
    const sessions = new SourceSessions(store);
    sessions.start();
    try {
      await until(() => sessions.contextFor(PATH) !== null);
      const emit = (v: string) => sessions.controllerFor(PATH)?.client?.events.emit("canon:version", { canonVersion: v });
      const stale = () => store.getState().manuscripts[PATH]?.validation?.stale === true;
      const base = sessions.controllerFor(PATH)?.client?.getCanonVersion() ?? "3";
      emit(base);
      emit(base);
      expect(stale()).toBe(false);
      emit(`${base}4`);
      expect(stale()).toBe(true);
      expect(nativeCalls("mark_canon_version_changed")).toEqual([{ canonVersion: `${base}4`, transitionEpoch: EPOCH }]);
      store.getState().setValidationStateFor(PATH, { stale: false });
      store.getState().setToken(null);
      store.getState().setToken(double.issueToken());
      await until(() => sessions.contextFor(PATH) !== null);
      emit("99");
      expect(stale()).toBe(false);
      expect(nativeCalls("mark_canon_version_changed")).toHaveLength(1);
    } finally {
      sessions.stop();
    }
  });
});
