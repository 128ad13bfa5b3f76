import { afterEach, describe, expect, it, vi } from "vitest";

import { SSETransport, StreamLines } from "../../src/client/sseTransport";
import { closeCodeReason, resolveTransportUrl, selectFallbackTransport, selectTransport } from "../../src/client/transport";
import { WebSocketTransport, type SocketLike } from "../../src/client/webSocketTransport";

afterEach(() => vi.useRealTimers());

describe("stream lines", () => {
  const split = (chunks: string[]) => {
    const lines: string[] = [];
    const s = new StreamLines((l) => lines.push(l));
    chunks.forEach((c) => s.push(c));
    return lines;
  };

  it.each([
    [
      ["a\r", "\nb\n"],
      ["a", "b"],
    ],
    [
      ["a\r\n\r", "\n"],
      ["a", ""],
    ],
    [["a\rb\r\nc\n"], ["a", "b", "c"]],
    [["par", "tial\n", "rest"], ["partial"]],
  ])("%j gives %j", (chunks, lines) => {
    expect(split(chunks)).toEqual(lines);
  });

  it("a line past the bound is dropped up to its end and told once; the lines around it stay whole", () => {
    const lines: string[] = [];
    let overflows = 0;
    const s = new StreamLines((l) => lines.push(l), { maxLineLength: 10, onOverflow: () => (overflows += 1) });
    for (const c of ["0123", "456789\n", "abc", "defgh", "ijk", "lmn\r", "\n", "x".repeat(11), "\n", "tail\n"]) s.push(c);
    expect(lines).toEqual(["0123456789", "tail"]);
    expect(overflows).toBe(2);
  });

  it("a long line in many chunks arrives whole", () => {
    const line = Array.from({ length: 5000 }, (_, i) => String(i % 10)).join("");
    const chunks = line.match(/.{1,7}/g) as string[];
    expect(split([...chunks, "\r", "\nnext\n"])).toEqual([line, "next"]);
  });
});

// A fetch whose answer streams the chunks the test pushes.
function streamingFetch(options: { status?: number; contentType?: string } = {}) {
  const controllers: ReadableStreamDefaultController<Uint8Array>[] = [];
  const calls: { url: string; headers: Record<string, string> }[] = [];
  const fetchImpl = async (url: string, init?: RequestInit) => {
    calls.push({ url, headers: init?.headers as Record<string, string> });
    const body = new ReadableStream<Uint8Array>({ start: (c) => void controllers.push(c) });
    return new Response(body, { status: options.status ?? 200, headers: { "content-type": options.contentType ?? "text/event-stream" } });
  };
  const enc = new TextEncoder();
  return {
    fetchImpl,
    calls,
    push: (text: string | Uint8Array) => controllers.at(-1)?.enqueue(typeof text === "string" ? enc.encode(text) : text),
    end: () => controllers.at(-1)?.close(),
  };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("SSETransport", () => {
  it("events split across chunks, comments, and data with or without a blank", async () => {
    const f = streamingFetch();
    const t = new SSETransport({ fetch: f.fetchImpl });
    const messages: unknown[] = [];
    t.on("message", (m) => messages.push(m));
    await t.connect("http://svc/events", "tok", undefined, "sess-1");
    expect(f.calls[0].headers).toMatchObject({ Accept: "text/event-stream", Authorization: "Bearer tok", "X-Session-ID": "sess-1" });
    f.push('data: {"type":"sync_a');
    f.push('ck","n":1}\r');
    f.push("\n\r\n");
    f.push(': a comment\nevent: ignored\ndata:{"type":"pong"}\n\n');
    f.push('data: {"type":"entity_update",\ndata: "n":2}\n\ndata: {"type":"unknown"}\n\ndata: not json\n\n');
    const bytes = new TextEncoder().encode('data: {"type":"error","message":"é"}\n\n');
    f.push(bytes.slice(0, 35));
    f.push(bytes.slice(35));
    await settle();
    expect(messages).toEqual([{ type: "sync_ack", n: 1 }, { type: "pong" }, { type: "entity_update", n: 2 }, { type: "error", message: "é" }]);
    t.disconnect();
  });

  it("a stream of heartbeats only stays connected and never dispatches", async () => {
    vi.useFakeTimers();
    const f = streamingFetch();
    const t = new SSETransport({ fetch: f.fetchImpl, heartbeatTimeoutMs: 45000 });
    const messages: unknown[] = [];
    t.on("message", (m) => messages.push(m));
    await t.connect("http://svc/events", "tok");
    for (let i = 0; i < 5; i += 1) {
      await vi.advanceTimersByTimeAsync(40000);
      f.push(": heartbeat\n\n");
      await vi.advanceTimersByTimeAsync(0);
    }
    expect(t.connectionState()).toBe("connected");
    expect(messages).toEqual([]);
    expect(f.calls).toHaveLength(1);
    t.disconnect();
  });

  it("45 s of quiet reconnects; a heartbeat on the new stream resets the count", async () => {
    vi.useFakeTimers();
    const f = streamingFetch();
    const t = new SSETransport({ fetch: f.fetchImpl });
    await t.connect("http://svc/events", "tok");
    await vi.advanceTimersByTimeAsync(45000);
    expect(f.calls).toHaveLength(2);
    f.push(": heartbeat\n\n");
    await vi.advanceTimersByTimeAsync(0);
    expect(t.lastReconnectAttempts).toBe(1);
    t.disconnect();
  });

  it.each([
    [200, "application/json", "SSE handshake failed (HTTP 200)", "NETWORK_ERROR"],
    [503, "text/event-stream", "SSE handshake failed (HTTP 503)", "NETWORK_ERROR"],
  ])("handshake %d %s fails the connect", async (status, contentType, message, code) => {
    const f = streamingFetch({ status, contentType });
    const t = new SSETransport({ fetch: f.fetchImpl });
    const seen: string[] = [];
    t.on("error", () => seen.push("error"));
    t.on("close", () => seen.push("close"));
    const error = await t.connect("http://svc/events", "tok").catch((e) => e);
    expect(error).toMatchObject({ message: "SSE connection failed", code: "NETWORK_ERROR" });
    expect(error.cause).toMatchObject({ message, code });
    expect(seen).toEqual(["error", "close"]);
    expect(t.connectionState()).toBe("disconnected");
  });

  it("a 401 at the handshake takes one fresh token and opens once more", async () => {
    let n = 0;
    const tokens: string[] = [];
    const fetchImpl = async (_url: string, init?: RequestInit) => {
      n += 1;
      tokens.push((init?.headers as Record<string, string>).Authorization);
      if (n === 1) return new Response("no", { status: 401, headers: { "content-type": "text/plain" } });
      return new Response(new ReadableStream(), { status: 200, headers: { "content-type": "text/event-stream" } });
    };
    const t = new SSETransport({ fetch: fetchImpl });
    await t.connect("http://svc/events", "old", async () => "fresh");
    expect(tokens).toEqual(["Bearer old", "Bearer fresh"]);
    t.disconnect();
  });

  it("disconnect while connecting fails the connect with CLIENT_CLOSED", async () => {
    const t = new SSETransport({ fetch: () => new Promise(() => {}) });
    const pending = t.connect("http://svc/events", "tok").catch((e) => e);
    t.disconnect();
    expect(await pending).toMatchObject({ code: "CLIENT_CLOSED", message: "SSE connection closed before it opened" });
  });
});

describe("addresses and choice", () => {
  it.each([
    ["https://api.other.example/v1/s/1/events?x=1#frag", "https://app.example/api", "https://app.example/v1/s/1/events?x=1"],
    ["wss://api.other.example/ws", "http://127.0.0.1:9/api/", "ws://127.0.0.1:9/ws"],
    ["ws://api.other.example/ws", "https://app.example", "wss://app.example/ws"],
    // A relative address goes to the configured service, not to the page's own origin.
    ["/api/v1/integrations/sessions/s/events", "http://127.0.0.1:9/api", "http://127.0.0.1:9/api/v1/integrations/sessions/s/events"],
    ["/x", "not a url", "/x"],
  ])("resolveTransportUrl(%j, %j)", (url, base, expected) => {
    expect(resolveTransportUrl(url, base)).toBe(expected);
  });

  it.each([
    [1008, "policy_violation"],
    [4000, "auth_failure"],
    [4001, "concurrent_session"],
    [1006, "connection_closed"],
    [undefined, "connection_closed"],
  ])("closeCodeReason(%j)", (code, reason) => {
    expect(closeCodeReason(code)).toBe(reason);
  });

  it("the program's client takes the stream, then polling", () => {
    expect(selectTransport(true, "scrivener", true)).toBe("sse");
    expect(selectTransport(true, "final_draft", false)).toBe("polling");
    expect(selectTransport(true, "word", true)).toBe("polling");
    expect(selectTransport(false, "final_draft")).toBe("websocket");
    expect(selectTransport(false, "google_docs")).toBe("polling");
    expect([
      selectFallbackTransport("websocket", "scrivener"),
      selectFallbackTransport("websocket", "word"),
      selectFallbackTransport("sse", "x"),
      selectFallbackTransport("polling", "x"),
    ]).toEqual(["sse", "polling", "polling", null]);
  });
});

describe("WebSocketTransport", () => {
  class FakeSocket implements SocketLike {
    readyState = 0;
    sent: unknown[] = [];
    onopen: SocketLike["onopen"] = null;
    onclose: SocketLike["onclose"] = null;
    onerror: SocketLike["onerror"] = null;
    onmessage: SocketLike["onmessage"] = null;
    closedWith?: [number | undefined, string | undefined];
    send(data: string) {
      this.sent.push(JSON.parse(data));
    }
    close(code?: number, reason?: string) {
      this.closedWith = [code, reason];
    }
    open() {
      this.readyState = 1;
      this.onopen?.({});
    }
    drop(code: number) {
      this.readyState = 3;
      this.onclose?.({ code, reason: "" });
    }
    message(m: unknown) {
      this.onmessage?.({ data: JSON.stringify(m) });
    }
  }

  it("a close with 4001 does not reconnect", async () => {
    vi.useFakeTimers();
    const sockets: FakeSocket[] = [];
    const t = new WebSocketTransport({ socket: () => (sockets.push(new FakeSocket()), sockets.at(-1) as FakeSocket) });
    const closes: unknown[] = [];
    t.on("close", (c) => closes.push(c));
    const connected = t.connect("ws://svc/ws", "tok");
    sockets[0].open();
    await connected;
    expect(sockets[0].sent[0]).toEqual({ type: "auth", payload: { token: "tok" } });
    sockets[0].drop(4001);
    await vi.advanceTimersByTimeAsync(60000);
    expect(sockets).toHaveLength(1);
    expect(closes).toEqual([{ code: 4001, reason: "" }]);
    expect(t.connectionState()).toBe("disconnected");
  });

  it("messages sent while reconnecting wait in a buffer of 100 and go out right after the next auth", async () => {
    vi.useFakeTimers();
    const sockets: FakeSocket[] = [];
    const t = new WebSocketTransport({ socket: () => (sockets.push(new FakeSocket()), sockets.at(-1) as FakeSocket) });
    const connected = t.connect("ws://svc/ws", "tok");
    sockets[0].open();
    await connected;
    sockets[0].drop(1006);
    for (let i = 0; i < 101; i += 1) t.send({ type: "validate", payload: { i } });
    await vi.advanceTimersByTimeAsync(1250);
    expect(sockets).toHaveLength(2);
    sockets[1].open();
    const sent = sockets[1].sent as { type: string; payload: { i?: number } }[];
    expect(sent[0].type).toBe("auth");
    expect(sent.slice(1).map((m) => m.payload.i)).toEqual(Array.from({ length: 100 }, (_, i) => i + 1));
    t.disconnect();
  });

  it("a second auth_error after a refresh closes with 4000 and reports AUTH_REJECTED", async () => {
    const sockets: FakeSocket[] = [];
    const t = new WebSocketTransport({ socket: () => (sockets.push(new FakeSocket()), sockets.at(-1) as FakeSocket) });
    const errors: string[] = [];
    t.on("error", (e) => errors.push(e.code));
    const connected = t.connect("ws://svc/ws", "tok", async () => "fresh");
    sockets[0].open();
    await connected;
    sockets[0].message({ type: "auth_error" });
    await settle();
    sockets[1].open();
    await settle();
    expect(sockets[1].sent[0]).toEqual({ type: "auth", payload: { token: "fresh" } });
    sockets[1].message({ type: "auth_error" });
    expect(sockets[1].closedWith).toEqual([4000, "Authentication rejected"]);
    expect(errors).toEqual(["AUTH_REJECTED"]);
    t.disconnect();
  });
});
