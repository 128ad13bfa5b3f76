// The page's cost per upload of a first sync, as the manuscript grows: a screenplay of 500 and of
// 5,000 scenes, every scene new, synced through the page's own source session with the dashboard
// drawn (its check panel lists every scene), against a native side and a service answered in
// memory; the service answers each upload with a new canon version, as the real one does. Each
// upload's cost must not grow with the manuscript: before, every upload made the store tell the
// views of a stale result, and the panel drew its list of every scene again (16 ms per upload at
// 500 scenes, 107 ms at 5,000, here). Prints, per size, the milliseconds per upload, the
// dashboard's commits and render time per upload and the store's changes per upload.
// Run in ui/: `npx vitest bench --run bench/firstSync.bench.tsx`.
import { bench, describe } from "vitest";

import { createAppStore } from "../src/store/appStore";
import { contentDigest } from "../src/sync/digest";
import { fdxProject, type FdxParseResult, type SyncResult } from "../src/sync/sourceAdapter";
import { runningSourceSessions } from "../src/sync/sourceSessions";
import { fakeNative, fakeService, json, mountDashboard, until } from "./pageHarness";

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
  fakeNative((cmd) => {
    switch (cmd) {
      case "parse_fdx_file":
        return parse;
      case "sync_to_quenbrix":
        return { source_id: "src-1", accepted_unit_hashes: {}, status: { syncing: true, last_synced_at: null, error: null }, changed_units: changed };
      case "mark_sync_complete":
        return { syncing: false, last_synced_at: "2026-01-01T00:00:00Z", error: null };
      default:
        return undefined;
    }
  });
  let canon = 1;
  let uploads = 0;
  let storeChanges = 0;
  let atFirst = { commits: 0, renderMs: 0, storeChanges: 0 };
  let firstUploadAt = 0;
  let lastUploadAt = 0;
  const store = createAppStore({ storage: null, writes: false });
  // Mounted below, before the first upload.
  let figures = { commits: 0, renderMs: 0 };
  fakeService((url, method, init) => {
    if (method === "PUT" && url.endsWith("/sync")) {
      uploads += 1;
      if (uploads === 1) {
        firstUploadAt = performance.now();
        atFirst = { ...figures, storeChanges };
      }
      lastUploadAt = performance.now();
      const body = JSON.parse(String(init?.body)) as { document_id: string };
      canon += 1;
      return json({ document_id: body.document_id, version: 1, processing_status: "queued", conflict: false, canon_version: String(canon) });
    }
    if (url.includes("/documents?")) return json({ documents: [] });
    if (url.endsWith("/validations")) return json({ validations: [] });
    return null;
  });
  store.getState().setToken("token-1");
  store.getState().setAccountId("user-1");
  store.getState().addWatchedPath(PATH);
  store.getState().updateSourceSettings(PATH, { projectId: "proj-1", frequency: "manual" });
  store.subscribe(() => void (storeChanges += 1));
  const page = mountDashboard(store);
  figures = page.figures;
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
  const out: Figures = {
    units: ids.length,
    uploads,
    msPerUpload: (lastUploadAt - firstUploadAt) / span,
    commitsPerUpload: (figures.commits - atFirst.commits) / span,
    renderMsPerUpload: (figures.renderMs - atFirst.renderMs) / span,
    storeChangesPerUpload: (storeChanges - atFirst.storeChanges) / span,
  };
  page.unmount();
  return out;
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
