import { afterEach, describe, expect, it, vi } from "vitest";

import { webkitWire } from "../src/native/wire";

type Call = { qc: string; id: number; text: string };

// A stand-in for the web view's bridge: it makes itself known, takes the page's posted calls and
// answers through `reply`, as the native bridge does in its own script world.
function standInBridge() {
  const calls: Call[] = [];
  const probe = (e: Event) => e.preventDefault();
  window.addEventListener("qc-bridge", probe);
  const post = vi.spyOn(window, "postMessage").mockImplementation((message: unknown) => {
    calls.push(message as Call);
  });
  const reply = (data: unknown, source: Window | null = window, origin = window.location.origin) => window.dispatchEvent(new MessageEvent("message", { data, source, origin }));
  return {
    calls,
    reply,
    remove() {
      window.removeEventListener("qc-bridge", probe);
      post.mockRestore();
    },
  };
}

describe("the page's wire to the native bridge", () => {
  let bridge: ReturnType<typeof standInBridge> | null = null;
  afterEach(() => bridge?.remove());

  it("refuses at once where there is no bridge", async () => {
    await expect(webkitWire().post("get_notifications", {})).rejects.toBe("native bridge unavailable");
  });

  it("answers each call by its own reply, from this window and origin only", async () => {
    bridge = standInBridge();
    const first = webkitWire().post("begin_account_transition", {});
    const second = webkitWire().post("plugin:app|version", { a: 1 });
    const [a, b] = bridge.calls;
    expect(JSON.parse(a.text)).toEqual({ cmd: "begin_account_transition", args: {} });
    expect(JSON.parse(b.text)).toEqual({ cmd: "plugin:app|version", args: { a: 1 } });
    expect(a.id).not.toBe(b.id);

    const frame = document.createElement("iframe");
    document.body.appendChild(frame);
    // A frame's message, another origin's, and a call's own echo answer nothing.
    bridge.reply({ qc: "reply", id: b.id, raw: '{"ok":true,"value":"forged"}' }, frame.contentWindow);
    bridge.reply({ qc: "reply", id: b.id, raw: '{"ok":true,"value":"forged"}' }, window, "http://127.0.0.1:9");
    bridge.reply({ qc: "call", id: b.id, text: "{}" });
    bridge.reply({ qc: "reply", id: b.id, raw: '{"ok":true,"value":"0.1.24"}' });
    bridge.reply({ qc: "reply", id: a.id, raw: '{"ok":false,"error":"Command begin_account_transition not allowed by ACL"}' });
    await expect(second).resolves.toBe("0.1.24");
    await expect(first).rejects.toBe("Command begin_account_transition not allowed by ACL");
    frame.remove();
  });

  it("rejects with the bridge's text when the handler gave no answer", async () => {
    bridge = standInBridge();
    const call = webkitWire().post("get_notifications", {});
    bridge.reply({ qc: "reply", id: bridge.calls[0].id, error: "the page went away" });
    await expect(call).rejects.toBe("the page went away");
  });
});
