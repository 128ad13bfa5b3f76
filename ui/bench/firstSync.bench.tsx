// The page's cost per upload of a first sync, as the manuscript grows: a screenplay of 500 and of
// 5,000 scenes, every scene new, synced through the page's own source session with the dashboard
// drawn (its check panel lists every scene), against a native side and a service answered in
// memory; the service answers each upload with a new canon version, as the real one does. Each
// upload's cost must not grow with the manuscript: before, every upload made the store tell the
// views of a stale result, and the panel drew its list of every scene again (16 ms per upload at
// 500 scenes, 107 ms at 5,000, here). Prints, per size, the milliseconds per upload, the
// dashboard's commits and render time per upload and the store's changes per upload.
// Run in ui/: `npx vitest bench --run bench/firstSync.bench.tsx`.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { Profiler } from "react";
import { bench, describe } from "vitest";
import { createRoot } from "react-dom/client";

import { CheckPortsConnection } from "../src/entry/CheckPortsConnection";
import { Dashboard } from "../src/dashboard/Dashboard";
import { setNativeWire } from "../src/native/bridge";
import { createAppStore } from "../src/store/appStore";
import { StoreProvider } from "../src/store/context";
import { setAccountSource } from "../src/sync/accountSource";
import { contentDigest } from "../src/sync/digest";
import { fdxProject, type FdxParseResult, type SyncResult } from "../src/sync/sourceAdapter";
import { runningSourceSessions, SourceSessionsProvider } from "../src/sync/sourceSessions";

const PATH = "/m/Long.fdx";

function screenplay(scenes: number): FdxParseResult {
  const paragraphs: FdxParseResult["paragraphs"] = [];
  for (let i = 1; i <= scenes; i += 1) {
    paragraphs.push({ paragraph_type: "SceneHeading", text: `INT. CAFÉ NUMBER ${i} - NIGHT`, scene_number: String(i) });
    for (let k = 0; k < 8; k += 1) {
      paragraphs.push({ paragraph_type: "Action", text: `The door swings open in scene ${i}. Wind scatters the papers across the floor; a lamp flickers.` });
      paragraphs.push({ paragraph_type: "Character", text: "MARGUERITE" });
      paragraphs.push({ paragraph_type: "Dialogue", text: "I told you the rain would come & it did. We waited by the window, and nobody spoke." });
    }
  }
  return { title: "Long", paragraphs };
}

interface Figures {
  units: number;
  uploads: number;
  msPerUpload: number;
  commitsPerUpload: number;
  renderMsPerUpload: number;
  storeChangesPerUpload: number;
}

async function firstSync(scenes: number): Promise<Figures> {
  const parse = screenplay(scenes);
  const project = fdxProject(parse);
  const ids = [...project.unitContents.keys()];
  const changed: SyncResult["changed_units"] = ids.map((id, i) => ({
    external_id: id,
    title: id,
    order_index: i,
    content_hash: contentDigest(project.unitContents.get(id) as string),
    quenbrix_document_id: null,
    quenbrix_version: null,
    operation: "create",
    idempotency_key: `key-${id}`,
  }));
  setNativeWire({
    post: async (cmd, args) => {
      // The real wire sends one JSON text per call and reads one back.
      JSON.stringify({ cmd, args });
      switch (cmd) {
        case "parse_fdx_file":
          return JSON.parse(JSON.stringify(parse));
        case "sync_to_quenbrix":
          return { source_id: "src-1", accepted_unit_hashes: {}, status: { syncing: true, last_synced_at: null, error: null }, changed_units: changed };
        case "record_unit_mapping":
          return true;
        case "plugin:app|version":
          return "0.1.24";
        case "mark_sync_complete":
          return { syncing: false, last_synced_at: "2026-01-01T00:00:00Z", error: null };
        case "plugin:event|listen":
          return 1;
        default:
          return null;
      }
    },
  });
  let canon = 1;
  let uploads = 0;
  let commits = 0;
  let renderMs = 0;
  let storeChanges = 0;
  let atFirst = { commits: 0, renderMs: 0, storeChanges: 0 };
  let firstUploadAt = 0;
  let lastUploadAt = 0;
  const json = (value: unknown, status = 200) => new Response(JSON.stringify(value), { status, headers: { "Content-Type": "application/json" } });
  globalThis.fetch = (async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = String(input);
    const method = init?.method ?? "GET";
    if (method === "POST" && url.endsWith("/integrations/sessions")) {
      return json({ session_id: "sess-1", expires_at: new Date(Date.now() + 3600_000).toISOString(), config: { rate_limit_rpm: 100000, max_content_length: 1_000_000 } }, 201);
    }
    if (method === "PUT" && url.endsWith("/sync")) {
      uploads += 1;
      if (uploads === 1) {
        firstUploadAt = performance.now();
        atFirst = { commits, renderMs, storeChanges };
      }
      lastUploadAt = performance.now();
      const body = JSON.parse(String(init?.body)) as { document_id: string };
      canon += 1;
      return json({ document_id: body.document_id, version: 1, processing_status: "queued", conflict: false, canon_version: String(canon) });
    }
    if (url.includes("/documents?")) return json({ documents: [] });
    if (url.endsWith("/validations")) return json({ validations: [] });
    return json({});
  }) as typeof fetch;
  setAccountSource({ transitionEpoch: () => 1, apiBase: () => "http://service.test/api", refreshSession: async () => ({ kind: "unavailable" }), invalidateSession: async () => {} });
  const store = createAppStore({ storage: null, writes: false });
  store.getState().setToken("token-1");
  store.getState().setAccountId("user-1");
  store.getState().addWatchedPath(PATH);
  store.getState().updateSourceSettings(PATH, { projectId: "proj-1", frequency: "manual" });
  store.subscribe(() => void (storeChanges += 1));
  const host = document.createElement("div");
  document.body.append(host);
  const root = createRoot(host);
  const queries = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  root.render(
    <QueryClientProvider client={queries}>
      <StoreProvider store={store}>
        <SourceSessionsProvider enabled>
          <CheckPortsConnection />
          <Profiler
            id="dashboard"
            onRender={(_id, _phase, actual) => {
              commits += 1;
              renderMs += actual;
            }}
          >
            <Dashboard onOpenSettings={() => {}} />
          </Profiler>
        </SourceSessionsProvider>
      </StoreProvider>
    </QueryClientProvider>,
  );
  const until = async (ok: () => boolean) => {
    const end = Date.now() + 600_000;
    while (!ok()) {
      if (Date.now() > end) throw new Error("timed out");
      await new Promise((r) => setTimeout(r, 5));
    }
  };
  await until(() => runningSourceSessions()?.contextFor(PATH) != null);
  const session = runningSourceSessions()?.contextFor(PATH);
  await new Promise((r) => setTimeout(r, 50));
  let done = false;
  let failure: unknown = null;
  void session?.syncDocument({ onSourceUnits: () => {} }).then(
    () => void (done = true),
    (e) => {
      failure = e;
      done = true;
    },
  );
  await until(() => done);
  if (failure) throw failure;
  const span = uploads > 1 ? uploads - 1 : 1;
  const figures: Figures = {
    units: ids.length,
    uploads,
    msPerUpload: (lastUploadAt - firstUploadAt) / span,
    commitsPerUpload: (commits - atFirst.commits) / span,
    renderMsPerUpload: (renderMs - atFirst.renderMs) / span,
    storeChangesPerUpload: (storeChanges - atFirst.storeChanges) / span,
  };
  root.unmount();
  host.remove();
  return figures;
}

for (const scenes of [500, 5000]) {
  describe(`first sync of a ${scenes}-scene screenplay`, () => {
    bench(
      "the whole sync",
      async () => {
        const f = await firstSync(scenes);
        console.log(
          `${scenes} scenes: ${f.uploads} uploads, ${f.msPerUpload.toFixed(2)} ms per upload, ${f.commitsPerUpload.toFixed(2)} dashboard commits ` +
            `(${f.renderMsPerUpload.toFixed(2)} ms) and ${f.storeChangesPerUpload.toFixed(2)} store changes per upload`,
        );
      },
      { iterations: 1, warmupIterations: 0, time: 0 },
    );
  });
}
