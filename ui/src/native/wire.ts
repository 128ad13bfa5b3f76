// The wire between this page and the native side: one script-message handler that answers every
// call with a promise, and two hooks the native side calls to deliver events and channel messages.
// The native side knows which window sent a call and which page it holds; nothing here claims it.

export interface NativeWire {
  post(cmd: string, args: Record<string, unknown>): Promise<unknown>;
}

export interface NativeHooks {
  onEvent(eventId: number, payload: unknown): void;
  onChannel(channelId: number, index: number, message: unknown, end: boolean): void;
}

interface ReplyHandler {
  postMessage(message: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { qc?: ReplyHandler } };
    __QC__?: NativeHooks;
  }
}

// The native side answers with a JSON text: {"ok":true,"value":...} or {"ok":false,"error":...}.
// A refused or failed call rejects with the error value itself, a plain text.
export function webkitWire(): NativeWire {
  return {
    async post(cmd, args) {
      const handler = window.webkit?.messageHandlers?.qc;
      if (!handler) throw "native bridge unavailable";
      // One JSON text per call: channels and resources write themselves through toJSON.
      const raw = await handler.postMessage(JSON.stringify({ cmd, args }));
      const answer = JSON.parse(String(raw)) as { ok: boolean; value?: unknown; error?: unknown };
      if (answer.ok) return answer.value ?? null;
      throw answer.error;
    },
  };
}
