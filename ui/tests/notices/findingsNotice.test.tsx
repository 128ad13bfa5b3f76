import { act } from "react";
import { describe, expect, it } from "vitest";

import { FindingsNoticeLoop, findingNoticeKeys, runFindingsNoticePass, sourceNoticeKey, splitNoticeKeys } from "../../src/notices/findingsNotice";
import { FirstCloseNotice } from "../../src/notices/FirstCloseNotice";
import { NotificationSettings } from "../../src/notices/NotificationSettings";
import { createAppStore, type AppStore } from "../../src/store/appStore";
import { mountTestRoot } from "../dom";
import { fakeNativeWithEvents, flush } from "../native";

const issue = (id: string, type = "timeline", text = id) => ({ rule_id: id, rule_type: type, message: "m", conflicting_text: text });

const result = (errors: number, warnings = 0, info = 0, prefix = "") => ({
  is_valid: errors === 0,
  errors: Array.from({ length: errors }, (_, i) => issue(`${prefix}e${i}`)),
  warnings: Array.from({ length: warnings }, (_, i) => issue(`${prefix}w${i}`)),
  info: Array.from({ length: info }, (_, i) => issue(`${prefix}i${i}`)),
  rules_checked: 20,
  rules_unexamined: 0,
});

function checkedStore(results: Record<string, ReturnType<typeof result> | null>): AppStore {
  const store = createAppStore({ storage: null, writes: false });
  store.getState().setToken("tok");
  for (const [path, r] of Object.entries(results)) {
    store.getState().addWatchedPath(path);
    if (r) store.getState().setValidationStateFor(path, { status: "complete", results: r });
  }
  return store;
}

// A native list of notified keys, as the native side keeps their digests.
function noticeNative(notify: string | (() => string) = "sent") {
  const seen = new Set<string>();
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const invoke = async (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push({ cmd, args });
    if (cmd === "notice_unseen") return (args.keys as string[]).filter((k) => !seen.has(k));
    if (cmd === "notice_mark_seen") {
      for (const k of args.keys as string[]) seen.add(k);
      return null;
    }
    if (cmd === "notify_new_findings") return typeof notify === "function" ? notify() : notify;
    throw `unexpected ${cmd}`;
  };
  return { seen, calls, invoke, named: (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args) };
}

describe("finding notice keys", () => {
  it("wait until every manuscript is confirmed and leave out info and classified findings", () => {
    expect(findingNoticeKeys(checkedStore({ "/a": result(1), "/b": null }).getState())).toBeNull();
    const store = checkedStore({ "/a": result(2, 1, 3), "/b": result(0) });
    store.getState().setClassifiedKey("e1\u0000e1", true);
    const keys = findingNoticeKeys(store.getState());
    expect(keys && [...keys.entries()]).toEqual([
      ["/a", ["/a\u0000|e0|error|||e0", "/a\u0000|w0|warning|||w0"]],
      ["/b", []],
    ]);
  });

  it("split into a baseline for manuscripts seen the first time and fresh keys for the others", () => {
    const keys = new Map([
      ["/a", ["a1", "a2"]],
      ["/b", ["b1", "b2", "shared"]],
      ["/c", ["shared", "c1"]],
    ]);
    const split = splitNoticeKeys(keys, [sourceNoticeKey("/a"), "a2", "b2", "shared", "c1"]);
    expect(split).toEqual({ baseline: [sourceNoticeKey("/a"), "a1", "a2"], fresh: ["b2", "shared", "c1"], count: 3 });
  });
});

describe("one notice pass", () => {
  it("takes the first results as the starting point, then announces what is new", async () => {
    const native = noticeNative();
    const store = checkedStore({ "/a": result(12) });
    expect(await runFindingsNoticePass(store.getState(), native.invoke)).toBe("nothing_new");
    expect(native.named("notice_mark_seen").map((a) => (a.keys as string[]).length)).toEqual([13]);
    expect(native.named("notify_new_findings")).toEqual([]);

    // A later check: two new open findings and a new info finding.
    const later = result(12);
    later.errors.push(issue("n1"));
    later.warnings.push(issue("n2"));
    later.info.push(issue("n3"));
    store.getState().setValidationStateFor("/a", { results: later });
    expect(await runFindingsNoticePass(store.getState(), native.invoke)).toBe("sent");
    expect(native.named("notify_new_findings")).toEqual([{ count: 2 }]);
    expect(native.named("notice_mark_seen").at(-1)?.keys).toHaveLength(2);
    // Nothing new the next time.
    expect(await runFindingsNoticePass(store.getState(), native.invoke)).toBe("nothing_new");
    expect(native.named("notify_new_findings")).toHaveLength(1);
  });

  it("leaves held and unavailable findings unseen and marks seen and dropped ones", async () => {
    for (const [answer, marked] of [
      ["held", false],
      ["unavailable", false],
      ["seen", true],
      ["dropped", true],
    ] as const) {
      const native = noticeNative(answer);
      const store = checkedStore({ "/a": result(1) });
      await runFindingsNoticePass(store.getState(), native.invoke);
      store.getState().setValidationStateFor("/a", { results: result(3) });
      await runFindingsNoticePass(store.getState(), native.invoke);
      await runFindingsNoticePass(store.getState(), native.invoke);
      const asked = native.named("notify_new_findings").length;
      expect([answer, asked]).toEqual([answer, marked ? 1 : 2]);
    }
  });

  it("counts no finding the writer classified before the check ended", async () => {
    const native = noticeNative();
    const store = checkedStore({ "/a": result(1) });
    await runFindingsNoticePass(store.getState(), native.invoke);
    store.getState().setClassifiedKey("e1\u0000e1", true);
    store.getState().setValidationStateFor("/a", { results: result(3) });
    await runFindingsNoticePass(store.getState(), native.invoke);
    expect(native.named("notify_new_findings")).toEqual([{ count: 1 }]);
  });

  it("stops without a token, without confirmed results, and on an empty native answer", async () => {
    const native = noticeNative();
    const signedOut = checkedStore({ "/a": result(1) });
    signedOut.getState().setToken(null);
    expect(await runFindingsNoticePass(signedOut.getState(), native.invoke)).toBe("no_token");
    expect(await runFindingsNoticePass(checkedStore({ "/a": result(1), "/b": null }).getState(), native.invoke)).toBe("unconfirmed");
    expect(native.calls).toEqual([]);
    const unavailable = async (cmd: string) => (cmd === "notice_unseen" ? [] : null);
    expect(await runFindingsNoticePass(checkedStore({ "/a": result(4) }).getState(), unavailable)).toBe("nothing_new");
  });
});

describe("the notice loop", () => {
  function loopNative(enabled: boolean, pending = false) {
    const base = noticeNative();
    let release: () => void = () => {};
    let listener: ((payload: unknown) => void) | null = null;
    const invoke = async (cmd: string, args: Record<string, unknown> = {}) => {
      if (cmd === "get_notifications") return enabled;
      if (cmd === "notice_unseen" && pending) await new Promise<void>((resolve) => (release = resolve));
      return base.invoke(cmd, args);
    };
    const subscribe = (_name: string, handler: (payload: unknown) => void) => {
      listener = handler;
      return () => {
        listener = null;
      };
    };
    return { ...base, invoke, subscribe, release: () => release(), setting: (p: string) => listener?.(p) };
  }

  it("runs no pass at all while notifications are off, not even the baseline", async () => {
    const native = loopNative(false);
    const store = checkedStore({ "/a": result(3) });
    const loop = new FindingsNoticeLoop(store, native);
    const stop = loop.start();
    await flush();
    store.getState().setActiveTab("search");
    await flush();
    expect([loop.passes, native.calls.length]).toEqual([0, 0]);
    native.setting("on");
    await flush();
    expect(native.named("notice_mark_seen")).toHaveLength(1);
    stop();
  });

  it("folds the changes during a pass into one further pass", async () => {
    const native = loopNative(true, true);
    const store = checkedStore({ "/a": result(3) });
    const loop = new FindingsNoticeLoop(store, native);
    const stop = loop.start();
    await flush();
    expect(loop.passes).toBe(1);
    for (let i = 0; i < 100; i += 1) store.getState().setEntitySearchDraft(`q${i}`);
    native.release();
    await flush();
    native.release();
    await flush();
    expect(loop.passes).toBe(2);
    expect(native.named("notice_unseen")).toHaveLength(2);
    stop();
  });
});

const shellNative = fakeNativeWithEvents;

describe("the notifications setting", () => {
  const root = mountTestRoot();
  const box = () => root.host.querySelector("input") as HTMLInputElement;
  const status = () => root.host.querySelector("[role=status]")?.textContent;

  it("shows what the native side answers and says why notices are unavailable", async () => {
    const native = shellNative({ get_notifications: false, set_notifications: "unavailable" });
    root.render(<NotificationSettings />);
    expect(box().disabled).toBe(true);
    await act(flush);
    expect([box().checked, box().disabled]).toEqual([false, false]);
    await act(async () => box().click());
    await act(flush);
    expect([box().checked, status()]).toEqual([false, "Notifications aren't available on this computer."]);
    await act(async () => native.emit("notice:setting-changed", "denied"));
    expect(status()).toBe("Notifications are blocked for Quenbrix in your system settings.");
    await act(async () => native.emit("notice:setting-changed", "on"));
    expect([box().checked, status()]).toEqual([true, ""]);
  });

  it("puts the old value back when the change fails", async () => {
    shellNative({
      get_notifications: true,
      set_notifications: () => {
        throw "store unavailable";
      },
    });
    root.render(<NotificationSettings />);
    await act(flush);
    await act(async () => box().click());
    await act(flush);
    expect([box().checked, box().disabled, status()]).toEqual([true, false, "Couldn't turn off notifications. Try again."]);
  });
});

describe("the first-close notice", () => {
  const root = mountTestRoot();

  it("appears on the native event and answers with the button chosen", async () => {
    for (const [label, quit] of [
      ["Keep watching", false],
      ["Quit Quenbrix", true],
    ] as const) {
      const native = shellNative({ tray_notice_ack: null });
      root.render(<FirstCloseNotice key={label} />);
      await act(flush);
      expect(root.host.textContent).toBe("");
      await act(async () => native.emit("tray:first-close-notice", null));
      expect(root.host.textContent).toContain("Quenbrix is still watching");
      const button = [...root.host.querySelectorAll("button")].find((b) => b.textContent === label) as HTMLButtonElement;
      await act(async () => button.click());
      expect(root.host.textContent).toBe("");
      expect(native.calls.filter((c) => c.cmd === "tray_notice_ack").map((c) => c.args)).toEqual([{ quit }]);
    }
  });
});
