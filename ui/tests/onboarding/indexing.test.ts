import { describe, expect, it, vi } from "vitest";

import { SessionError } from "../../src/client/errors";
import { INDEXING_FAILED_TEXT, IndexingRun, type IndexingState } from "../../src/onboarding/indexing";
import { deferred } from "../deferred";

const units = (n: number) => Array.from({ length: n }, (_, i) => ({ id: `u${i}`, title: `Section ${i + 1}` }));
const synced = (ingestion: string) => ({ content: "text", ingestion, documentIds: ["d1"] });

function watch(run: IndexingRun): Pick<IndexingState, "completed" | "currentTitle">[] {
  const seen: Pick<IndexingState, "completed" | "currentTitle">[] = [];
  run.subscribe(() => {
    const s = run.getState();
    const last = seen[seen.length - 1];
    if (!last || last.completed !== s.completed || last.currentTitle !== s.currentTitle) seen.push({ completed: s.completed, currentTitle: s.currentTitle });
  });
  return seen;
}

const never = { waitUntilReady: async () => false };

describe("the indexing run", () => {
  it("walks the sections one short of the end until the upload answers", async () => {
    const run = new IndexingRun();
    const seen = watch(run);
    const upload = deferred();
    const going = run.run(units(3), () => upload.promise, never);
    // The walk steps between macrotasks, so a loaded machine may take a while to reach its stop.
    await vi.waitFor(() => expect(run.getState()).toMatchObject({ status: "indexing", total: 3, completed: 2 }), { timeout: 30_000, interval: 10 });
    upload.resolve(synced("ready"));
    await going;
    expect(seen).toEqual([
      { completed: 0, currentTitle: null },
      { completed: 0, currentTitle: "Section 1" },
      { completed: 1, currentTitle: "Section 1" },
      { completed: 1, currentTitle: "Section 2" },
      { completed: 2, currentTitle: "Section 2" },
      { completed: 2, currentTitle: "Section 3" },
      { completed: 3, currentTitle: null },
    ]);
    expect(run.getState()).toMatchObject({ status: "done", completed: 3, ingestion: "ready" });
  });

  it("stays at 0 of 1 for a single section until the upload ends", async () => {
    const run = new IndexingRun();
    const upload = deferred();
    const going = run.run(units(1), () => upload.promise, never);
    await new Promise((r) => setTimeout(r, 10));
    expect(run.getState()).toMatchObject({ completed: 0, total: 1, status: "indexing" });
    upload.resolve(synced("pending_publish"));
    await going;
    expect(run.getState()).toMatchObject({ completed: 1, status: "pending", ingestion: "pending_publish" });
  });

  it.each([
    ["queued and read in time", synced("queued"), true, { status: "done", ingestion: "ready" }],
    ["queued and not read", synced("queued"), false, { status: "processing", ingestion: "queued" }],
    ["an answer of another shape", { ok: true }, true, { status: "processing", ingestion: "queued" }],
  ])("follows the service's reading: %s", async (_name, answer, ready, wanted) => {
    const run = new IndexingRun();
    const asked: unknown[] = [];
    await run.run(units(2), async () => answer, { waitUntilReady: async (a) => (asked.push(a), ready) });
    expect(run.getState()).toMatchObject(wanted);
    expect(asked).toEqual(Object.hasOwn(answer, "documentIds") ? [answer] : []);
  });

  it("counts a failed readiness wait as not read", async () => {
    const run = new IndexingRun();
    await run.run(units(1), async () => synced("queued"), { waitUntilReady: () => Promise.reject(new Error("offline")) });
    expect(run.getState().status).toBe("processing");
  });

  it("ends a failed upload in the error state with its notice code, and can run again", async () => {
    const run = new IndexingRun();
    await run.run(units(2), () => Promise.reject(new SessionError("No Quenbrix session: sign in and connect before indexing.")), never);
    expect(run.getState()).toMatchObject({ status: "error", error: INDEXING_FAILED_TEXT, failureCode: "expired_session", completed: 1 });
    await run.run(units(2), async () => synced("ready"), never);
    expect(run.getState()).toMatchObject({ status: "done", error: null, failureCode: null });
  });

  it("starts no second run while one is going, and none without sections", async () => {
    const run = new IndexingRun();
    let commits = 0;
    const upload = deferred();
    const first = run.run(units(1), () => (commits++, upload.promise), never);
    await run.run(units(1), async () => (commits++, synced("ready")), never);
    await run.run([], async () => (commits++, synced("ready")), never);
    upload.resolve(synced("ready"));
    await first;
    expect(commits).toBe(1);
  });
});
