import { readFileSync } from "node:fs";
import { join } from "node:path";

import { act } from "react";
import { describe, expect, it } from "vitest";

import { DebugLogControls, RESTART_ERROR, RESTART_NOTE, SAVE_ERROR } from "../../src/diagnostics/DebugLogControls";
import { FRONTEND_LOG_CODES, installConsoleCapture, logFrontendCode } from "../../src/native/frontendLog";
import { mountTestRoot } from "../dom";
import { fakeNative, flush } from "../native";

describe("logFrontendCode", () => {
  it.each<[string, number | undefined, Record<string, unknown> | null]>([
    ["console.log", undefined, { level: "DEBUG", code: "console.log" }],
    ["console.info", undefined, { level: "INFO", code: "console.info" }],
    ["console.warn", undefined, { level: "WARN", code: "console.warn" }],
    ["console.error", undefined, { level: "ERROR", code: "console.error" }],
    ["window.error", undefined, { level: "ERROR", code: "window.error" }],
    ["window.unhandledrejection", undefined, { level: "ERROR", code: "window.unhandledrejection" }],
    ["debug_log.started", undefined, { level: "DEBUG", code: "debug_log.started" }],
    ["ui.error_boundary", undefined, { level: "DEBUG", code: "ui.error_boundary" }],
    ["oauth.token_exchange", 401.7, { level: "DEBUG", code: "oauth.token_exchange", num: 401 }],
    ["oauth.token_refresh", -3.9, { level: "DEBUG", code: "oauth.token_refresh", num: -3 }],
    ["oauth.token_refresh", Number.NaN, { level: "DEBUG", code: "oauth.token_refresh" }],
    ["oauth.token_refresh", Number.POSITIVE_INFINITY, { level: "DEBUG", code: "oauth.token_refresh" }],
    ["oauth.signed_in_as_ann@example.com", undefined, null],
    ["console.debug", undefined, null],
    ["ui.search_items_left_out", 2, { level: "WARN", code: "ui.search_items_left_out", num: 2 }],
  ])("%s (%s) sends %j", async (code, num, entry) => {
    const calls = fakeNative({ append_frontend_log: null });
    logFrontendCode(code, num);
    await flush();
    expect(calls).toEqual(entry ? [{ cmd: "append_frontend_log", args: entry }] : []);
  });

  it("holds the codes of the native intake, the views' left-out counts last", () => {
    expect(FRONTEND_LOG_CODES).toHaveLength(20);
    expect(FRONTEND_LOG_CODES[0]).toBe("console.log");
    expect(FRONTEND_LOG_CODES[15]).toBe("ui.error_boundary");
    expect(FRONTEND_LOG_CODES.slice(16)).toEqual(["ui.loremark_items_left_out", "ui.search_items_left_out", "ui.timeline_items_left_out", "ui.check_history_items_left_out"]);
  });

  it("holds the native intake's table of codes, in its order", () => {
    // The native side refuses every code outside its own table, so a code added on one side only
    // would be dropped without a word; the order is kept the same so the two read side by side.
    const source = readFileSync(join(__dirname, "..", "..", "..", "src", "diagnostics", "debug_log.cpp"), "utf8");
    const table = /kFrontendLogCodes\s*=\s*\{([^}]*)\}/.exec(source);
    expect(table).not.toBeNull();
    const native = [...(table?.[1] ?? "").matchAll(/"([^"]*)"/g)].map((m) => m[1]);
    expect(native).toEqual([...FRONTEND_LOG_CODES]);
  });

  it("swallows a refused intake and never waits for it", async () => {
    fakeNative({ append_frontend_log: () => Promise.reject("nope") });
    expect(() => logFrontendCode("console.warn")).not.toThrow();
    await flush();
  });
});

describe("installConsoleCapture", () => {
  function pageWindow() {
    const target = new EventTarget();
    const seen: unknown[][] = [];
    const console = {
      log: (...a: unknown[]) => seen.push(["log", ...a]),
      info: (...a: unknown[]) => seen.push(["info", ...a]),
      warn: (...a: unknown[]) => seen.push(["warn", ...a]),
      error: (...a: unknown[]) => seen.push(["error", ...a]),
    };
    const win = Object.assign(target, { console }) as unknown as Window & typeof globalThis;
    return { win, console, seen, fire: (type: string) => target.dispatchEvent(new Event(type)) };
  }

  it("wraps nothing while the debug log is off or its question fails", async () => {
    for (const answer of [false, () => Promise.reject("no"), "yes"]) {
      const calls = fakeNative({ debug_log_enabled: answer, append_frontend_log: null });
      const page = pageWindow();
      const own = page.console.warn;
      await installConsoleCapture(page.win);
      expect(page.console.warn).toBe(own);
      page.fire("error");
      page.console.warn("secret text");
      await flush();
      expect(calls.filter((c) => c.cmd === "append_frontend_log")).toEqual([]);
      expect(page.seen).toEqual([["warn", "secret text"]]);
    }
  });

  it("with the log on sends each console call and window failure as a bare code", async () => {
    const calls = fakeNative({ debug_log_enabled: true, append_frontend_log: null });
    const page = pageWindow();
    await installConsoleCapture(page.win);
    page.console.warn("draft of chapter 3", { path: "/home/ann/Novel.scriv" });
    page.console.log("x");
    page.fire("error");
    page.fire("unhandledrejection");
    await flush();
    const sent = calls.filter((c) => c.cmd === "append_frontend_log").map((c) => c.args);
    expect(sent).toEqual([
      { level: "DEBUG", code: "debug_log.started" },
      { level: "WARN", code: "console.warn" },
      { level: "DEBUG", code: "console.log" },
      { level: "ERROR", code: "window.error" },
      { level: "ERROR", code: "window.unhandledrejection" },
    ]);
    // The console still shows what it was given; nothing of it went to the native side.
    expect(page.seen).toEqual([
      ["warn", "draft of chapter 3", { path: "/home/ann/Novel.scriv" }],
      ["log", "x"],
    ]);
    expect(JSON.stringify(calls)).not.toContain("chapter");
  });
});

describe("debug-log controls", () => {
  const view = mountTestRoot();

  const box = () => view.host.querySelector('input[type="checkbox"]') as HTMLInputElement;
  const text = () => view.host.textContent ?? "";
  async function show(answers: Record<string, unknown>, relaunch?: () => Promise<unknown>) {
    const calls = fakeNative(answers);
    await act(async () => {
      view.render(<DebugLogControls relaunch={relaunch} />);
      await flush();
    });
    return calls;
  }

  it("shows the path while the log is on and asks the three questions in order", async () => {
    const calls = await show({ debug_log_enabled: true, debug_log_path: "/home/ann/.local/share/com.quenbrix.companion/debug.log", debug_log_persisted_enabled: true });
    expect(calls.map((c) => c.cmd)).toEqual(["debug_log_enabled", "debug_log_path", "debug_log_persisted_enabled"]);
    expect(text()).toContain("Local debug log");
    expect(text()).toContain("Log file: /home/ann/.local/share/com.quenbrix.companion/debug.log");
    expect(view.host.querySelector("code")?.textContent).toBe("/home/ann/.local/share/com.quenbrix.companion/debug.log");
    expect(box().checked).toBe(true);
    expect(box().disabled).toBe(false);
    expect(text()).not.toContain(RESTART_NOTE);
  });

  it("turning it on while inactive shows the restart note, and off again hides it", async () => {
    const calls = await show({ debug_log_enabled: false, debug_log_persisted_enabled: false, set_debug_log_enabled: null });
    expect(text()).not.toContain("Log file:");
    await act(async () => {
      box().click();
      await flush();
    });
    expect(box().checked).toBe(true);
    expect(text()).toContain("Takes effect after you restart Quenbrix.");
    await act(async () => {
      box().click();
      await flush();
    });
    expect(text()).not.toContain(RESTART_NOTE);
    expect(calls.filter((c) => c.cmd === "set_debug_log_enabled").map((c) => c.args)).toEqual([{ enabled: true }, { enabled: false }]);
  });

  it("a failed save restores the previous value with its message", async () => {
    await show({ debug_log_enabled: false, debug_log_persisted_enabled: false, set_debug_log_enabled: () => Promise.reject("disk full") });
    await act(async () => {
      box().click();
      await flush();
    });
    expect(box().checked).toBe(false);
    expect(view.host.querySelector('[role="alert"]')?.textContent).toBe(SAVE_ERROR);
  });

  it("a failed first question leaves no path and a disabled, unchecked box", async () => {
    const calls = await show({ debug_log_enabled: () => Promise.reject("gone"), debug_log_persisted_enabled: true });
    expect(calls.map((c) => c.cmd)).toEqual(["debug_log_enabled"]);
    expect(box().checked).toBe(false);
    expect(box().disabled).toBe(true);
    expect(text()).not.toContain("Log file:");
  });

  it("the restart button spins while it runs and shows its failure", async () => {
    let fail!: (e: unknown) => void;
    await show({ debug_log_enabled: false, debug_log_persisted_enabled: false }, () => new Promise((_r, reject) => (fail = reject)));
    const button = [...view.host.querySelectorAll("button")].find((b) => b.textContent === "Restart Companion") as HTMLButtonElement;
    await act(async () => {
      button.click();
      await flush();
    });
    expect(button.disabled).toBe(true);
    expect(button.querySelector('[data-icon="loader"].motion-safe\\:animate-spin')).not.toBeNull();
    await act(async () => {
      fail("no");
      await flush();
    });
    expect(button.disabled).toBe(false);
    expect(view.host.querySelector('[role="alert"]')?.textContent).toBe(RESTART_ERROR);
  });
});
