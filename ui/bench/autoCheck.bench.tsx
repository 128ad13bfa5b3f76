// The page's cost per automatic check of one changed chapter of a project of 5,000 documents, after
// its first sync: the page's own sessions, schedulers and dashboard, against a native side and a
// service answered in memory. Each check must cost about the same as the one before, and none
// may walk every unit more than the sync itself needs. Prints, per check, the milliseconds from
// the save to the check's end, the dashboard's commits and render time, the store's changes, and
// how many unit texts were hashed.
// Run in ui/: `npx vitest bench --run bench/autoCheck.bench.tsx`.
import { bench, describe, vi } from "vitest";

import { createAppStore } from "../src/store/appStore";
import * as digest from "../src/sync/digest";
import { scrivenerProject, type ScrivenerParseResult, type SyncResult } from "../src/sync/sourceAdapter";
import * as screenplay from "../src/model/screenplay";
import { runningSourceSessions } from "../src/sync/sourceSessions";
import { SourceEventListeners } from "../src/watch/SourceEventListeners";
import { PublishDesktopStatus, FindingsNotices } from "../src/status/DesktopStatus";
import { fakeNative, fakeService, json, mountDashboard, until } from "./pageHarness";

const PATH = "/m/Page.scriv";
const DOCUMENTS = 5000;
const CHECKS = 4;

const uuidOf = (i: number) => `${i.toString(16).toUpperCase().padStart(8, "0")}-0000-4000-8000-${String(i).padStart(12, "0")}`;

function project(chapterText: string): ScrivenerParseResult {
  const documents = [];
  for (let i = 0; i < DOCUMENTS; i += 1) {
    const content = i === 0 ? chapterText : `Chapter ${i}. ` + "The lantern keeper walked the shore at dusk, counting the boats. ".repeat(30);
    documents.push({ title: `Chapter ${i}`, uuid: uuidOf(i), item_type: "Text", include_in_compile: true, content, children: [] });
  }
  return { title: "Page", documents: [{ title: "Manuscript", uuid: "DRAFT", item_type: "DraftFolder", content: null, children: documents }] };
}

// The native side's own hashing, which the counts leave out.
const hashText = digest.contentDigest;

async function checks(): Promise<string[]> {
  let parse = project("Chapter one, first draft.");
  let saves = 0;
  const hashes = (p: ScrivenerParseResult) => {
    const parsed = scrivenerProject(p, { includeResearch: false, includeNonCompile: false, excludedUnitIds: [] });
    return Object.fromEntries([...parsed.unitContents].map(([id, text]) => [id, hashText(text)]));
  };
  let accepted = hashes(parse);
  fakeNative((cmd) => {
    switch (cmd) {
      case "parse_scrivener_project":
        return parse;
      case "sync_to_quenbrix": {
        const now = hashes(parse);
        const changed: SyncResult["changed_units"] = Object.keys(now)
          .filter((id) => now[id] !== accepted[id])
          .map((id, i) => ({
            external_id: id,
            title: `Chapter ${i}`,
            order_index: i,
            content_hash: now[id],
            quenbrix_document_id: `doc-${id}`,
            quenbrix_version: "1",
            operation: "update",
            idempotency_key: `key-${id}-${saves}`,
          }));
        const answer: SyncResult = {
          source_id: "src-1",
          accepted_unit_hashes: { ...accepted },
          status: { syncing: changed.length > 0, last_synced_at: "2026-01-01T00:00:00Z", error: null },
          changed_units: changed,
        };
        return answer;
      }
      case "mark_sync_complete":
        accepted = hashes(parse);
        return { syncing: false, last_synced_at: "2026-01-01T00:00:00Z", error: null };
      default:
        return undefined;
    }
  });
  const validations: unknown[] = [];
  fakeService((url, method, init) => {
    if (method === "PUT" && url.endsWith("/sync")) {
      const body = JSON.parse(String(init?.body)) as { document_id: string };
      return json({ document_id: body.document_id, version: 2, processing_status: "unchanged", conflict: false });
    }
    if (method === "POST" && url.endsWith("/validate:unit")) {
      const body = JSON.parse(String(init?.body)) as { source_unit: string };
      const result = { is_valid: true, errors: [], warnings: [], info: [], rules_checked: 12, rules_unexamined: 0, total_issues: 0, validation_ms: 3, cached: false, units_checked: 1 };
      validations.push({ id: `v-${validations.length}`, source_unit: body.source_unit, rules_checked: 12 });
      return json({ source_unit: body.source_unit, result });
    }
    if (url.includes("/documents?")) return json({ documents: [] });
    if (url.endsWith("/validations")) return json({ validations });
    return null;
  });
  const store = createAppStore({ storage: null, writes: false });
  store.getState().setToken("token-1");
  store.getState().setAccountId("user-1");
  store.getState().addWatchedPath(PATH);
  store.getState().updateSourceSettings(PATH, { projectId: "proj-1", frequency: "on_save" });
  let storeChanges = 0;
  store.subscribe(() => void (storeChanges += 1));
  const page = mountDashboard(
    store,
    <>
      <SourceEventListeners />
      <PublishDesktopStatus />
      <FindingsNotices />
    </>,
  );
  const figures = page.figures;
  await until(() => runningSourceSessions()?.contextFor(PATH) != null && store.getState().manuscripts[PATH]?.connection === "connected");
  await new Promise((r) => setTimeout(r, 200));
  const hashed = vi.spyOn(digest, "contentDigest");
  const titles = vi.spyOn(screenplay, "sceneTitleShown");
  const lines: string[] = [];
  for (let n = 0; n < CHECKS; n += 1) {
    saves += 1;
    parse = project(`Chapter one, save ${n}: the lantern keeper came back.`);
    const before = { ...figures, storeChanges, hashed: hashed.mock.calls.length, titles: titles.mock.calls.length, at: performance.now() };
    store.getState().setLastChangeDetectedAtFor(PATH, new Date().toISOString());
    const revision = store.getState().manuscripts[PATH]?.sync?.observedSaveRevision ?? 0;
    await until(() => {
      const v = store.getState().manuscripts[PATH]?.validation;
      return (v?.status === "complete" || v?.status === "error") && (v?.completedSaveRevision ?? 0) >= revision;
    });
    await new Promise((r) => setTimeout(r, 100));
    const v = store.getState().manuscripts[PATH]?.validation;
    lines.push(
      `check ${n + 1} (${v?.status}${v?.error ? `: ${v.error}` : ""}): ${(performance.now() - before.at).toFixed(0)} ms, ${figures.commits - before.commits} dashboard commits ` +
        `(${(figures.renderMs - before.renderMs).toFixed(1)} ms), ${storeChanges - before.storeChanges} store changes, ${hashed.mock.calls.length - before.hashed} texts hashed, ${titles.mock.calls.length - before.titles} unit titles drawn`,
    );
  }
  hashed.mockRestore();
  titles.mockRestore();
  page.unmount();
  return lines;
}

describe(`automatic checks of a ${DOCUMENTS}-document project`, () => {
  bench(
    "one changed chapter, checked again and again",
    async () => {
      for (const line of await checks()) console.log(line);
    },
    { iterations: 1, warmupIterations: 0, time: 0 },
  );
});
