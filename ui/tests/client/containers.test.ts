import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { DEFAULT_PARTITION, DebounceEngine, isCriticalChange, lengthFactor, similarTexts } from "../../src/client/debounce";
import { LRUCache } from "../../src/client/lru";
import { OfflineQueue, RateLimiter, type OfflineQueueEntry } from "../../src/client/offlineQueue";
import { EventEmitter } from "../../src/client/events";

const words = (n: number, word = "walk") => Array.from({ length: n }, () => word).join(" ");

describe("LRUCache", () => {
  it("a get moves an entry to most recently used; capacity pushes out the least", () => {
    const evicted: string[] = [];
    const c = new LRUCache<number>({ capacity: 2, onEvict: (k) => evicted.push(k) });
    c.set("a", 1);
    c.set("b", 2);
    c.get("a");
    c.set("c", 3);
    expect([c.has("a"), c.has("b"), c.has("c")]).toEqual([true, false, true]);
    expect(evicted).toEqual(["b"]);
    c.set("a", 9); // replacing an entry evicts nothing
    expect(evicted).toEqual(["b"]);
  });

  it("refuses values over maxValueSize or without a JSON form; expired entries are misses and removed", () => {
    let now = 0;
    const c = new LRUCache<unknown>({ capacity: 5, ttlMs: 300000, maxValueSize: 10, now: () => now });
    c.set("big", "x".repeat(20));
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    c.set("cyclic", cyclic);
    c.set("ok", "short");
    expect([c.has("big"), c.has("cyclic"), c.size]).toEqual([false, false, 1]);
    now = 300001;
    expect(c.get("ok")).toBeUndefined();
    expect(c.size).toBe(0);
    expect(() => new LRUCache({ capacity: 0 })).toThrow(expect.objectContaining({ code: "INVALID_CAPACITY", message: "LRUCache capacity must be at least 1" }));
  });
});

describe("text heuristics", () => {
  it.each([
    ["Anna walked home.", "Anna walked  home. ", true],
    ["Anna walked home.", "Anna walked home!", true],
    ["Anna walked home.", "Anna walked away.", false],
    // Same length, one letter changed, in scripts beyond A-Z: a real change.
    ["Анна пошла домой.", "Анна пошла домок.", false],
    ["Η Άννα πήγε σπίτι.", "Η Άννα πήγε σπίτα.", false],
    ["אנה הלכה הביתה.", "אנה הלכה הביתי.", false],
    ["Анна пошла домой.", "Анна  пошла домой!", true],
    // A vowel sign, a tone mark or a combining accent is part of the word it sits on.
    ["राम घर गया।", "राम घर गयी।", false],
    ["เขาไม่มา", "เขาไม้มา", false],
    ["Rene\u0301 left.", "Rene\u0300 left.", false],
    ["राम घर गया।", "राम  घर गया।", true],
  ])("similarTexts(%j, %j) is %s", (a, b, similar) => {
    expect(similarTexts(a, b)).toBe(similar);
  });

  it.each([
    ["Anna walked home.", "Anne walked home.", true],
    ["Anna's coat", "Anna coat", false],
    ["they walked home", "they never walked home", true],
    ["the iPhone rang", "the phone rang", true],
    [words(10), `${words(10)} ${words(11)}`, true],
    [words(10), `${words(10)} walk walk`, false],
  ])("isCriticalChange(%j, %j) is %s", (next, prev, critical) => {
    expect(isCriticalChange(next, prev)).toBe(critical);
  });

  it.each([
    [1001, 1.5],
    [1000, 1.2],
    [501, 1.2],
    [101, 1.0],
    [100, 0.8],
  ])("lengthFactor of %d words is %d", (n, factor) => {
    expect(lengthFactor(words(n))).toBe(factor);
  });
});

describe("DebounceEngine", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("the first text waits the base; an edit 200 ms later restarts the wait", () => {
    const e = new DebounceEngine({ baseDebounceMs: 1500 });
    const ran: string[] = [];
    expect(e.schedule("first draft", (t) => ran.push(t))).toBe("queued");
    vi.advanceTimersByTime(200);
    e.schedule("first draft, longer", (t) => ran.push(t));
    vi.advanceTimersByTime(1499);
    expect(ran).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(ran).toEqual(["first draft, longer"]);
  });

  it.each([
    // [base, previous, next, expected wait]
    [1000, words(600, "walk"), words(600, "talk"), 1000],
    [300, words(600, "walk"), words(600, "talk"), 360],
    [40, words(50, "walk"), words(50, "talk"), 50],
    [1500, "Anna walked home.", "Anne walked home.", 100],
    [1500, "they walked home", "they never walked home", 100],
  ])("base %d: wait after a change", (base, previous, next, wait) => {
    const e = new DebounceEngine({ baseDebounceMs: base });
    const ran: string[] = [];
    e.schedule(previous, (t) => e.remember(DEFAULT_PARTITION, t));
    vi.advanceTimersByTime(base);
    expect(e.schedule(next, (t) => ran.push(t))).toBe("queued");
    vi.advanceTimersByTime(wait - 1);
    expect(ran).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(ran).toEqual([next]);
  });

  it("a similar text is skipped and no timer starts", () => {
    const e = new DebounceEngine({ baseDebounceMs: 100 });
    e.schedule("Anna walked home.", (t) => e.remember(DEFAULT_PARTITION, t));
    vi.advanceTimersByTime(100);
    expect(e.schedule("Anna walked  home. ", () => {})).toBe("skipped");
    expect(e.pendingTimers.size).toBe(0);
  });

  it("only a remembered text makes a similar one skipped, and forgetting ends that", () => {
    const e = new DebounceEngine({ baseDebounceMs: 100 });
    const ran: string[] = [];
    // A fired timer whose check failed: nothing was remembered, so the same text runs again.
    e.schedule("Anna walked home.", (t) => ran.push(t));
    vi.advanceTimersByTime(100);
    expect(e.schedule("Anna walked home.", (t) => ran.push(t))).toBe("queued");
    vi.advanceTimersByTime(100);
    expect(ran).toEqual(["Anna walked home.", "Anna walked home."]);
    e.remember(DEFAULT_PARTITION, "Anna walked home.");
    // Similar texts are measured against the checked text, not against the last skipped one.
    expect(e.schedule("Anna walked  home.", () => {})).toBe("skipped");
    expect(e.schedule("Anna walked home. ", () => {})).toBe("skipped");
    e.forgetTexts();
    expect(e.schedule("Anna walked home.", (t) => ran.push(t))).toBe("queued");
  });

  it("a timer for a new partition beyond maxPartitions stops the oldest and forgets its text", () => {
    const e = new DebounceEngine({ baseDebounceMs: 100 }, 2);
    const ran: string[] = [];
    e.schedule("a", (t) => ran.push(t), "p1");
    e.schedule("b", (t) => ran.push(t), "p2");
    e.schedule("c", (t) => ran.push(t), "p3");
    vi.advanceTimersByTime(100);
    expect(ran).toEqual(["b", "c"]);
    expect(() => new DebounceEngine({ baseDebounceMs: 1 }, 0)).toThrow(expect.objectContaining({ code: "INVALID_MAX_PARTITIONS" }));
  });
});

describe("OfflineQueue", () => {
  const events = () => {
    const seen: [string, unknown][] = [];
    const e = new EventEmitter();
    e.on("queue:enqueue", (p) => seen.push(["queue:enqueue", p]));
    return { e, seen };
  };

  it("the 101st entry drops the oldest and reports size 100", () => {
    const { e, seen } = events();
    const q = new OfflineQueue({ events: e });
    for (let i = 0; i < 101; i += 1) q.enqueue("validate", { content: `t${i}` });
    expect(q.size()).toBe(100);
    expect((q.peek()?.params as { content: string }).content).toBe("t1");
    expect(seen.at(-1)?.[1]).toMatchObject({ operationType: "validate", queueSize: 100 });
  });

  it("a drain counts expired, processed and failed; a failing entry goes after three drains", async () => {
    vi.useFakeTimers();
    try {
      const q = new OfflineQueue({ ttlMs: 300000 });
      q.enqueue("sync", { content: "old" });
      vi.advanceTimersByTime(300001);
      q.enqueue("sync", { content: "good" });
      q.enqueue("validate", { content: "bad" });
      const run = async (entry: OfflineQueueEntry) => {
        if ((entry.params as { content: string }).content === "bad") throw new Error("offline");
      };
      expect(await q.drain(run)).toEqual({ processed: 1, failed: 1, expired: 1 });
      expect(q.queue.map((x) => [(x.params as { content: string }).content, x.retries])).toEqual([["bad", 1]]);
      await q.drain(run);
      await q.drain(run);
      expect(q.isEmpty()).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });

  it("init keeps the newest 100 stored entries, once; storage writes land in order and failures are dropped", async () => {
    const stored = Array.from({ length: 150 }, (_, i) => ({ id: `e${i}`, timestamp: Date.now(), type: "sync" as const, params: {}, retries: 0 }));
    const saves: number[] = [];
    const storage = {
      load: async () => stored,
      save: async (list: OfflineQueueEntry[]) => {
        await new Promise((r) => setTimeout(r, list.length % 2 === 0 ? 5 : 0));
        saves.push(list.length);
        if (list.length === 99) throw new Error("disk full");
      },
      clear: async () => void saves.push(-1),
    };
    const q = new OfflineQueue({ storage, maxSize: 100 });
    await q.init();
    await q.init();
    expect(q.size()).toBe(100);
    expect(q.peek()?.id).toBe("e50");
    q.dequeue();
    q.enqueue("validate", { content: "x" });
    q.enqueue("validate", { content: "y" });
    await q.flushed();
    expect(saves).toEqual([99, 100, 100]);
    await q.clear();
    expect(saves.at(-1)).toBe(-1);
  });
});

describe("RateLimiter", () => {
  it("warns at 80% and 100%, then refuses with a wait until the first request leaves the window", () => {
    vi.useFakeTimers();
    try {
      const e = new EventEmitter();
      const warnings: number[] = [];
      e.on("rate:warning", (p) => warnings.push(p.utilizationPct));
      const limiter = new RateLimiter(10, e);
      for (let i = 0; i < 10; i += 1) {
        limiter.acquire();
        vi.advanceTimersByTime(1000);
      }
      expect(warnings).toEqual([80, 90, 100]);
      let error: unknown;
      try {
        limiter.acquire();
      } catch (err) {
        error = err;
      }
      expect(error).toMatchObject({ code: "CLIENT_RATE_LIMITED", message: "Client rate limit exceeded: 10/10 requests in the last 60 s", retryAfterMs: 50000 });
      expect((error as { retryable: boolean }).retryable).toBe(true);
      vi.advanceTimersByTime(50000);
      expect(() => limiter.acquire()).not.toThrow();
      expect(() => new RateLimiter(0)).toThrow(expect.objectContaining({ code: "INVALID_RATE_LIMIT", message: "Rate limit must be a positive number, got 0" }));
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("EventEmitter", () => {
  it("a failing listener is logged once per emit and the others still run; changes during an emit apply next time", () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const e = new EventEmitter();
    const seen: string[] = [];
    const late = () => seen.push("late");
    e.on("x", () => {
      throw new Error("boom");
    });
    e.on("x", () => {
      seen.push("second");
      e.on("x", late);
    });
    e.emit("x");
    expect(seen).toEqual(["second"]);
    expect(error.mock.calls).toEqual([["Error in SDK event listener for event: x: Error: boom"]]);
    e.emit("x");
    expect(seen).toEqual(["second", "second", "late"]);
    e.off("x", late);
    expect(e.listenerCount("x")).toBe(2);
    error.mockRestore();
  });
});
