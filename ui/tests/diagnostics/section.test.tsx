import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { BUILD_ERROR, DiagnosticsSection, SEND_ERROR, SEND_HINT, SEND_TIMEOUT_ERROR, SIGNED_OUT_HINT, type DiagnosticsPorts } from "../../src/diagnostics/DiagnosticsSection";
import { SEND_LIMIT_MS } from "../../src/diagnostics/uploadClient";
import { createAppStore, type AppStore } from "../../src/store/appStore";
import { mountTestRoot } from "../dom";
import { fakeNative, flush, type NativeAnswer } from "../native";
import { StoreProvider } from "../../src/store/context";

// Keys as the native side sends them (ascending), with a nested object and a text with a multibyte
// character, so the shown text and the byte count both have something to get wrong.
const BUNDLE = { app_version: "0.1.24", events: [{ code: "sync_failed", subsystem: "sync" }], platform: "linux", schema: 1, note: "café" };

async function settle() {
  for (let i = 0; i < 8; i += 1) await act(flush);
}

describe("the Diagnostics section", () => {
  const view = mountTestRoot();
  let store: AppStore;
  let posts: { url: string; init: RequestInit }[];
  let events: [string, Record<string, unknown>][];
  let answer: () => Promise<{ ok: boolean; status: number; json: () => Promise<unknown> }>;
  let ports: Partial<DiagnosticsPorts>;

  beforeEach(() => {
    store = createAppStore({ storage: null, writes: false });
    store.getState().setToken("tok-1");
    posts = [];
    events = [];
    answer = async () => ({ ok: true, status: 200, json: async () => ({ reference_id: "diag-7f3a" }) });
    ports = {
      apiBase: "http://service.test/api/",
      capture: (e, p) => void events.push([e, p]),
      fetch: async (url, init) => {
        posts.push({ url, init });
        return answer();
      },
    };
  });

  function native(extra: Record<string, NativeAnswer | unknown> = {}) {
    return fakeNative({
      debug_log_enabled: false,
      debug_log_persisted_enabled: false,
      create_diagnostic_bundle: { bundle: BUNDLE, exportId: "exp-1" },
      prepare_diagnostic_upload: (args: Record<string, unknown>) => args.bundle,
      acknowledge_diagnostic_export: null,
      record_diagnostic_event: null,
      ...extra,
    });
  }
  const button = (label: string) => [...view.host.querySelectorAll("button")].find((b) => b.textContent?.includes(label)) as HTMLButtonElement;
  const text = () => view.host.textContent ?? "";
  const press = async (label: string) => {
    act(() => button(label).click());
    await settle();
  };
  const mountSection = async () => {
    view.render(
      <StoreProvider store={store}>
        <DiagnosticsSection ports={ports} />
      </StoreProvider>,
    );
    await settle();
  };
  const bundleCmds = (calls: { cmd: string }[]) => calls.map((c) => c.cmd).filter((c) => !c.startsWith("debug_log"));

  it("exports into the read-only text area, sends that same document and shows the reference", async () => {
    const calls = native();
    await mountSection();
    expect(view.host.querySelector("h3")?.id).toBe("settings-diagnostics");
    expect(view.host.querySelector("#diagnostics-bundle")).toBeNull();
    await press("Export diagnostics");
    const area = view.host.querySelector<HTMLTextAreaElement>("#diagnostics-bundle")!;
    expect(area.readOnly).toBe(true);
    expect(area.rows).toBe(8);
    expect(area.value).toBe(JSON.stringify(BUNDLE, null, 2));
    expect(area.value.split("\n")[1]).toBe('  "app_version": "0.1.24",');
    expect(view.host.querySelector('label[for="diagnostics-bundle"]')?.textContent).toBe("Diagnostics bundle (copy this into your support message)");
    expect(calls.find((c) => c.cmd === "create_diagnostic_bundle")?.args).toEqual({ userConfirmed: true, includeFullPaths: false });
    expect(events).toEqual([["companion.diagnostic_bundle_created", { size_bytes: new TextEncoder().encode(JSON.stringify(BUNDLE)).length }]]);
    expect(events[0][1].size_bytes).toBe(JSON.stringify(BUNDLE).length + 1);
    expect(text()).toContain(SEND_HINT);

    await press("Send to support");
    expect(bundleCmds(calls)).toEqual(["create_diagnostic_bundle", "prepare_diagnostic_upload", "acknowledge_diagnostic_export"]);
    expect(calls.find((c) => c.cmd === "prepare_diagnostic_upload")?.args).toEqual({ bundle: BUNDLE, userConfirmed: true });
    expect(calls.find((c) => c.cmd === "acknowledge_diagnostic_export")?.args).toEqual({ exportId: "exp-1", bundle: BUNDLE });
    expect(posts).toHaveLength(1);
    expect(posts[0].url).toBe("http://service.test/api/v1/integrations/diagnostics");
    expect(posts[0].init.method).toBe("POST");
    expect(posts[0].init.headers).toEqual({ Authorization: "Bearer tok-1", "Content-Type": "application/json" });
    expect(JSON.parse(String(posts[0].init.body))).toEqual({ bundle: BUNDLE, consent: true });
    expect(view.host.querySelector(".qb-diagnostics-reference")?.textContent).toBe("Sent. Your support reference is diag-7f3a — include it in your message.");
    expect(view.host.querySelector("#diagnostics-bundle")).not.toBeNull();
  });

  it("sends the bundle the native check answered, and acknowledges with that one", async () => {
    const checked = { ...BUNDLE, events: [] };
    const calls = native({ prepare_diagnostic_upload: checked });
    await mountSection();
    await press("Export diagnostics");
    await press("Send to support");
    expect(JSON.parse(String(posts[0].init.body)).bundle).toEqual(checked);
    expect(calls.find((c) => c.cmd === "acknowledge_diagnostic_export")?.args.bundle).toEqual(checked);
  });

  it("without an export id sends without an acknowledgement", async () => {
    const calls = native({ create_diagnostic_bundle: { bundle: BUNDLE, exportId: null } });
    await mountSection();
    await press("Export diagnostics");
    await press("Send to support");
    expect(bundleCmds(calls)).toEqual(["create_diagnostic_bundle", "prepare_diagnostic_upload"]);
    expect(text()).toContain("diag-7f3a");
  });

  it.each<[string, Record<string, NativeAnswer | unknown>, (() => Promise<never>) | number | null, number]>([
    ["the native check refuses the bundle", { prepare_diagnostic_upload: () => Promise.reject("bundle_too_large") }, null, 0],
    ["the service cannot be reached", {}, () => Promise.reject(new TypeError("Failed to fetch")), 1],
    ["the service answers 500", {}, 500, 1],
    ["the answer carries no reference", {}, 200, 1],
  ])("when %s it records one event, shows the send error and keeps the bundle", async (_name, extra, service, postCount) => {
    const calls = native(extra);
    if (typeof service === "function") answer = service;
    else if (typeof service === "number") answer = async () => ({ ok: service < 300, status: service, json: async () => ({}) });
    await mountSection();
    await press("Export diagnostics");
    await press("Send to support");
    expect(posts).toHaveLength(postCount);
    expect(calls.filter((c) => c.cmd === "record_diagnostic_event").map((c) => c.args)).toEqual([{ subsystem: "diagnostics", code: "diagnostics_upload_failed" }]);
    expect(calls.map((c) => c.cmd)).not.toContain("acknowledge_diagnostic_export");
    expect(view.host.querySelector('[role="alert"]')?.textContent).toBe(SEND_ERROR);
    expect(view.host.querySelector("#diagnostics-bundle")).not.toBeNull();
    expect(view.host.querySelector(".qb-diagnostics-reference")).toBeNull();
  });

  describe("under the send time limit", () => {
    afterEach(() => {
      vi.useRealTimers();
    });

    // A request that ends only when aborted, as the web view's does.
    const untilAborted = (signal: AbortSignal | null | undefined) =>
      new Promise<never>((_resolve, reject) => signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError"))));

    // Exported with the real clock; sent with the fake one, so the test moves time to the limit.
    const sendUnderFakeTimers = async (fetch: DiagnosticsPorts["fetch"]) => {
      ports.fetch = fetch;
      await mountSection();
      await press("Export diagnostics");
      vi.useFakeTimers();
      act(() => button("Send to support").click());
    };

    it.each<[string, (init: RequestInit) => Promise<{ ok: boolean; status: number; json: () => Promise<unknown> }>]>([
      ["support never answers", (init) => untilAborted(init.signal)],
      ["the answer's body never comes", async (init) => ({ ok: true, status: 200, json: () => untilAborted(init.signal) })],
      // A body that does not end when the request is aborted still ends the wait.
      ["the answer's body never comes nor fails", async () => ({ ok: true, status: 200, json: () => new Promise<never>(() => {}) })],
    ])("when %s the request is aborted at 30 seconds and the section says so", async (_name, service) => {
      const calls = native();
      let signal: AbortSignal | null | undefined;
      await sendUnderFakeTimers((url, init) => {
        posts.push({ url, init });
        signal = init.signal;
        return service(init);
      });
      await act(() => vi.advanceTimersByTimeAsync(SEND_LIMIT_MS - 1));
      expect(posts).toHaveLength(1);
      expect(signal?.aborted).toBe(false);
      expect(button("Send to support").disabled).toBe(true);
      expect(view.host.querySelector('[role="alert"]')).toBeNull();
      await act(() => vi.advanceTimersByTimeAsync(1));
      expect(signal?.aborted).toBe(true);
      expect(view.host.querySelector('[role="alert"]')?.textContent).toBe(SEND_TIMEOUT_ERROR);
      expect(SEND_TIMEOUT_ERROR).toBe("Support did not answer within 30 seconds, so the diagnostics bundle was not sent. Try again later, or copy it into your support message.");
      expect(button("Send to support").disabled).toBe(false);
      expect(view.host.querySelector("#diagnostics-bundle")).not.toBeNull();
      expect(calls.map((c) => c.cmd)).not.toContain("acknowledge_diagnostic_export");
      expect(calls.filter((c) => c.cmd === "record_diagnostic_event").map((c) => c.args)).toEqual([{ subsystem: "diagnostics", code: "diagnostics_upload_failed" }]);
    });

    it("an answer just inside the limit is taken, and nothing is aborted after it", async () => {
      native();
      let signal: AbortSignal | null | undefined;
      await sendUnderFakeTimers((url, init) => {
        posts.push({ url, init });
        signal = init.signal;
        return new Promise((resolve) => setTimeout(() => resolve({ ok: true, status: 200, json: async () => ({ reference_id: "diag-late" }) }), SEND_LIMIT_MS - 1));
      });
      await act(() => vi.advanceTimersByTimeAsync(SEND_LIMIT_MS * 2));
      expect(text()).toContain("diag-late");
      expect(signal?.aborted).toBe(false);
      expect(view.host.querySelector('[role="alert"]')).toBeNull();
    });
  });

  it("a failed acknowledgement still shows the reference", async () => {
    native({ acknowledge_diagnostic_export: () => Promise.reject("export_not_found") });
    await mountSection();
    await press("Export diagnostics");
    await press("Send to support");
    expect(text()).toContain("diag-7f3a");
    expect(view.host.querySelector('[role="alert"]')).toBeNull();
  });

  it("signed out: export works, sending is disabled with the sign-in hint", async () => {
    store.getState().setToken(null);
    const calls = native();
    await mountSection();
    await press("Export diagnostics");
    expect(view.host.querySelector("#diagnostics-bundle")).not.toBeNull();
    expect(button("Send to support").disabled).toBe(true);
    expect(text()).toContain(SIGNED_OUT_HINT);
    await press("Send to support");
    expect(posts).toEqual([]);
    expect(calls.map((c) => c.cmd)).not.toContain("prepare_diagnostic_upload");
  });

  it("a failing export after a good one removes the shown bundle and the old reference", async () => {
    let fail = false;
    native({ create_diagnostic_bundle: () => (fail ? Promise.reject("store unavailable") : { bundle: BUNDLE, exportId: "exp-1" }) });
    await mountSection();
    await press("Export diagnostics");
    await press("Send to support");
    fail = true;
    await press("Export diagnostics");
    expect(view.host.querySelector("#diagnostics-bundle")).toBeNull();
    expect(view.host.querySelector(".qb-diagnostics-reference")).toBeNull();
    expect(view.host.querySelector('[role="alert"]')?.textContent).toBe(BUILD_ERROR);
  });

  it("holds the debug-log controls, with the restart button beside the export button", async () => {
    native();
    await mountSection();
    const row = button("Export diagnostics").parentElement!;
    expect([...row.querySelectorAll("button")].map((b) => b.textContent)).toEqual(["Export diagnostics", "Restart Companion"]);
    expect(text()).toContain("Local debug log");
    expect(text()).toContain("Builds a redacted support bundle: app version, platform, recent error codes and crash location. No manuscript text and no full file paths.");
  });
});
