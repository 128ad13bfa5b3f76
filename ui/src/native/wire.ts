// The wire between this page and the native side: calls go to the native bridge, which the web
// view gives the top frame alone in a script world of its own, through `postMessage` on this
// window, and come back the same way; two hooks here are what the native side calls to deliver
// events and channel messages. The native side knows which window sent a call and which page it
// holds; nothing here claims it.

export interface NativeWire {
  post(cmd: string, args: Record<string, unknown>): Promise<unknown>;
}

export interface NativeHooks {
  onEvent(eventId: number, payload: unknown): void;
  onChannel(channelId: number, index: number, message: unknown, end: boolean): void;
}

declare global {
  interface Window {
    __QC__?: NativeHooks;
  }
}

interface BridgeReply {
  qc: "reply";
  id: number;
  raw?: unknown;
  error?: string;
}

// The bridge cancels this event: the one way to learn, at once, that it is there.
function bridgePresent(): boolean {
  return !window.dispatchEvent(new Event("qc-bridge", { cancelable: true }));
}

// Calls waiting for their reply, shared by every wire of this page so that no two share an id.
let nextId = 0;
let listening = false;
const pending = new Map<number, { resolve(raw: unknown): void; reject(error: unknown): void }>();

function onReply(e: MessageEvent): void {
  // Only the bridge, in this same window, answers; a frame's message names the frame's window.
  if (e.source !== window || e.origin !== window.location.origin) return;
  const reply = e.data as BridgeReply | null;
  if (!reply || typeof reply !== "object" || reply.qc !== "reply") return;
  const waiting = pending.get(reply.id);
  if (!waiting) return;
  pending.delete(reply.id);
  if (typeof reply.error === "string") waiting.reject(reply.error);
  else waiting.resolve(reply.raw);
}

// The native side answers with a JSON text: {"ok":true,"value":...} or {"ok":false,"error":...}.
// A refused or failed call rejects with the error value itself, a plain text.
export function webkitWire(): NativeWire {
  return {
    async post(cmd, args) {
      if (!bridgePresent()) throw "native bridge unavailable";
      if (!listening) {
        window.addEventListener("message", onReply);
        listening = true;
      }
      const id = nextId++;
      const raw = await new Promise<unknown>((resolve, reject) => {
        pending.set(id, { resolve, reject });
        // One JSON text per call: channels and resources write themselves through toJSON.
        window.postMessage({ qc: "call", id, text: JSON.stringify({ cmd, args }) }, "/");
      });
      const answer = JSON.parse(String(raw)) as { ok: boolean; value?: unknown; error?: unknown };
      if (answer.ok) return answer.value ?? null;
      throw answer.error;
    },
  };
}
