import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";

import { startDouble, type ServiceDouble } from "../../double/server";
import { ANONYMOUS_ID, CAPTURE_LIMIT_MS, captureEvent, captureUrl, DISTINCT_ID_KEY, startAnalytics, type AnalyticsEnvironment } from "../../src/analytics/capture";
import { flush } from "../native";

type Sent = { url: string; init: RequestInit; body: Record<string, unknown> };

function memoryStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return { getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v), data };
}

let stopAnalytics = () => {};

function start(overrides: Partial<AnalyticsEnvironment> = {}) {
  const sent: Sent[] = [];
  let answerVersion!: (v: unknown) => void;
  let failVersion!: (e: unknown) => void;
  const version = new Promise((resolve, reject) => ((answerVersion = resolve), (failVersion = reject)));
  stopAnalytics = startAnalytics({
    captureBase: "https://capture.example.test/",
    projectKey: "qca_key",
    storage: memoryStorage(),
    randomUuid: () => "0b8c1f1e-2f53-4d43-9a0c-7d5f8b8b9a11",
    userAgent: "Mozilla/5.0 (X11; Linux x86_64)",
    appVersion: () => version,
    fetch: async (url, init) => {
      sent.push({ url, init, body: JSON.parse(String(init.body)) });
      return {};
    },
    now: () => new Date(Date.UTC(2026, 11, 16, 9, 30, 0, 7)),
    unloading: () => false,
    ...overrides,
  });
  return { sent, answerVersion, failVersion };
}

afterEach(() => stopAnalytics());

describe("capture requests", () => {
  it("posts one JSON body per event with its keys in order, with keep-alive only while the page unloads", async () => {
    let unloading = false;
    const { sent, answerVersion } = start({ unloading: () => unloading });
    answerVersion("0.1.24");
    await flush();
    captureEvent("companion.app_started", { first_run: true, title: "My Novel" });
    await flush();
    expect(sent).toHaveLength(1);
    const [{ url, init, body }] = sent;
    expect(url).toBe("https://capture.example.test/capture/");
    expect(init.method).toBe("POST");
    expect(init.keepalive).toBe(false);
    expect(init.headers).toEqual({ "Content-Type": "application/json" });
    expect(Object.keys(body)).toEqual(["api_key", "event", "distinct_id", "properties", "timestamp"]);
    expect(body).toEqual({
      api_key: "qca_key",
      event: "companion.app_started",
      distinct_id: "0b8c1f1e-2f53-4d43-9a0c-7d5f8b8b9a11",
      properties: {
        os: "linux",
        app_version: "0.1.24",
        release_channel: "stable",
        schema_version: 1,
        redaction_version: "2026-06-29",
        manuscript_text_included: false,
        first_run: true,
      },
      timestamp: "2026-12-16T09:30:00.007Z",
    });
    unloading = true;
    captureEvent("companion.app_started", { first_run: false });
    await flush();
    expect(sent[1].init.keepalive).toBe(true);
  });

  it("lacks the version before its answer and for good after its failure", async () => {
    const early = start();
    captureEvent("companion.app_started", { first_run: false });
    await flush();
    expect(early.sent[0].body.properties).not.toHaveProperty("app_version");
    expect(early.sent[0].body.properties).not.toHaveProperty("release_channel");
    early.answerVersion("2.0.0-beta.1");
    await flush();
    captureEvent("companion.app_started", { first_run: false });
    await flush();
    expect(early.sent[1].body.properties).toMatchObject({ app_version: "2.0.0-beta.1", release_channel: "beta" });

    const failed = start();
    failed.failVersion("no version");
    await flush();
    captureEvent("companion.app_started");
    await flush();
    expect(failed.sent.at(-1)?.body.properties).not.toHaveProperty("app_version");
  });

  it("keeps one distinct id across starts, and is anonymous without storage", async () => {
    const storage = memoryStorage();
    const first = start({ storage });
    captureEvent("companion.app_started");
    await flush();
    const second = start({ storage, randomUuid: () => "another" });
    captureEvent("companion.app_started");
    await flush();
    expect(first.sent[0].body.distinct_id).toBe(second.sent[0].body.distinct_id);
    expect(storage.data.get(DISTINCT_ID_KEY)).toBe(first.sent[0].body.distinct_id);

    const broken = {
      getItem: () => {
        throw new Error("denied");
      },
      setItem: () => {},
    };
    for (const env of [
      { storage: null },
      { storage: broken },
      {
        randomUuid: (): string => {
          throw new Error("no uuid");
        },
      },
    ]) {
      const run = start(env);
      captureEvent("companion.app_started");
      await flush();
      expect(run.sent[0].body.distinct_id).toBe(ANONYMOUS_ID);
    }
  });

  it("drops events before the start and sends nothing without a capture base", async () => {
    const sent: unknown[] = [];
    captureEvent("companion.app_started");
    start({ captureBase: "", fetch: async (...args) => void sent.push(args) });
    captureEvent("companion.app_started");
    await flush();
    expect(sent).toEqual([]);
  });

  it("never lets a failing or throwing sender reach the caller", async () => {
    start({ fetch: () => Promise.reject(new TypeError("network down")) });
    expect(() => captureEvent("companion.app_started")).not.toThrow();
    start({
      fetch: () => {
        throw new TypeError("refused");
      },
    });
    expect(() => captureEvent("companion.app_started")).not.toThrow();
    await flush();
  });

  it("takes the page as going away from its pagehide until a pageshow", async () => {
    const keepalive: unknown[] = [];
    startAnalytics({
      captureBase: "https://capture.example.test",
      projectKey: "qca_key",
      storage: null,
      appVersion: async () => "1.0.0",
      fetch: async (_url, init) => void keepalive.push(init.keepalive),
    });
    const sendOne = async () => {
      captureEvent("companion.app_started");
      await flush();
    };
    await sendOne();
    window.dispatchEvent(new Event("pagehide"));
    await sendOne();
    window.dispatchEvent(new Event("pageshow"));
    await sendOne();
    expect(keepalive).toEqual([false, true, false]);
  });

  const untilAborted = (signal: AbortSignal) => new Promise<never>((_resolve, reject) => signal.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError"))));
  it.each<[string, (signal: AbortSignal) => Promise<unknown>]>([
    ["never answers", (signal) => untilAborted(signal)],
    ["answers without ever ending the body", async (signal) => ({ ok: true, status: 200, text: () => untilAborted(signal) })],
  ])("gives up a request the capture service %s at its time limit, so its connection is freed", async (_name, answer) => {
    vi.useFakeTimers();
    try {
      const signals: AbortSignal[] = [];
      start({
        fetch: (_url, init) => {
          const signal = init.signal as AbortSignal;
          signals.push(signal);
          return answer(signal);
        },
      });
      captureEvent("companion.app_started");
      await vi.advanceTimersByTimeAsync(0);
      expect(signals).toHaveLength(1);
      await vi.advanceTimersByTimeAsync(CAPTURE_LIMIT_MS - 1);
      expect(signals[0].aborted).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect(signals[0].aborted).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    ["https://c.example", "https://c.example/capture/"],
    ["https://c.example/", "https://c.example/capture/"],
    ["https://c.example//", "https://c.example/capture/"],
  ])("address from base %s", (base, url) => expect(captureUrl(base)).toBe(url));
});

describe("capture route of the service double", () => {
  let double: ServiceDouble;
  beforeAll(async () => {
    double = await startDouble();
  });
  afterAll(() => double.close());

  it("keeps every body it receives for the tests to read back", async () => {
    start({ captureBase: double.url, fetch: (url, init) => fetch(url, init) });
    captureEvent("companion.error", { last_error_code: "TypeError", path: "/data/Novel.scriv" });
    await vi.waitFor(() => expect(double.requests.filter((r) => r.route === "capture")).not.toHaveLength(0), { timeout: 30_000, interval: 20 });
    const read = (await (await fetch(`${double.url}/__double/captures`)).json()) as { captures: Record<string, unknown>[] };
    expect(read.captures).toHaveLength(1);
    expect(read.captures[0]).toMatchObject({ event: "companion.error", properties: { last_error_code: "TypeError" } });
    expect(JSON.stringify(read.captures)).not.toContain("Novel");
    await fetch(`${double.url}/__double/captures`, { method: "DELETE" });
    const cleared = (await (await fetch(`${double.url}/__double/captures`)).json()) as { captures: unknown[] };
    expect(cleared.captures).toEqual([]);
  });
});
