import { describe, expect, it } from "vitest";

import { createClientState, type ClientState } from "../../src/client/clientState";
import { offlineDrain } from "../../src/client/offlineDrain";
import type { OfflineOperationType, OfflineQueueEntry } from "../../src/client/offlineQueue";

function drained(entries: { type: string; content: string }[]) {
  const state: ClientState = createClientState({ baseUrl: "http://service.invalid", token: "t", platform: "scrivener" });
  state.session = { session_id: "s1", config: { max_content_length: 10 } };
  state.wasOffline = true;
  for (const e of entries) state.offlineQueue.enqueue(e.type as OfflineOperationType, { content: e.content });
  const sent: [string, string][] = [];
  const counts: unknown[] = [];
  state.events.on("queue:drain:complete", (p: { processed: number; failed: number }) => counts.push({ processed: p.processed, failed: p.failed }));
  const handler = (kind: string) => async (entry: OfflineQueueEntry) => void sent.push([kind, (entry.params as { content: string }).content]);
  const drain = offlineDrain(state, { sync: handler("sync"), validate: handler("validate") });
  return { state, sent, counts, drain };
}

describe("the offline drain", () => {
  it.each([
    [
      "each kind reaches its own handler, in queued order",
      [
        { type: "validate", content: "a" },
        { type: "sync", content: "b" },
      ],
      [
        ["validate", "a"],
        ["sync", "b"],
      ],
      { processed: 2, failed: 0 },
    ],
    [
      "a kind no handler takes fails, and is not sent as a check",
      [
        { type: "toString", content: "c" },
        { type: "export", content: "d" },
      ],
      [],
      { processed: 0, failed: 2 },
    ],
    [
      "a text past the session's limit fails without being sent",
      [
        { type: "sync", content: "far too long here" },
        { type: "sync", content: "ok" },
      ],
      [["sync", "ok"]],
      { processed: 1, failed: 1 },
    ],
  ])("%s", async (_name, entries, sent, counts) => {
    const d = drained(entries);
    await d.drain();
    expect(d.sent).toEqual(sent);
    expect(d.counts).toEqual([counts]);
    expect(d.state.isDraining).toBe(false);
  });

  it("does nothing unless requests failed since the last drain, and never runs two at once", async () => {
    const d = drained([{ type: "sync", content: "a" }]);
    d.state.wasOffline = false;
    await d.drain();
    expect(d.sent).toEqual([]);
    d.state.wasOffline = true;
    const first = d.drain();
    d.state.wasOffline = true;
    await d.drain();
    await first;
    expect(d.sent).toEqual([["sync", "a"]]);
    expect(d.counts).toHaveLength(1);
  });
});
