import { afterEach, expect, it, vi } from "vitest";

import { fetchProjects, setProjectsFetch } from "../../src/projects/projects";

afterEach(() => {
  vi.useRealTimers();
  setProjectsFetch(null);
});

it("a service that stops answering: the project list gives up after its limit and lets its connection go", async () => {
  vi.useFakeTimers();
  let signal: AbortSignal | undefined;
  // A request that is answered only by its own abort, as a stalled connection is.
  setProjectsFetch((_input, init) => {
    signal = init?.signal ?? undefined;
    return new Promise((_resolve, reject) => signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError"))));
  });
  const list = fetchProjects("token").catch((e: unknown) => e);
  await vi.advanceTimersByTimeAsync(30000);
  expect(signal?.aborted).toBe(true);
  expect(await list).toMatchObject({ kind: "connectivity" });
});
