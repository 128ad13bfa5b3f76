// The drain of the offline queue once the service answers again: each entry is sent again by the
// handler of its kind, inside the session it was queued in.
import type { ClientState } from "./clientState";
import { assertContentWithinLimit, SessionError, ValidationError } from "./errors";
import type { OfflineOperationType, OfflineQueueEntry } from "./offlineQueue";

export type DrainHandlers = Record<OfflineOperationType, (entry: OfflineQueueEntry) => Promise<unknown>>;

// Drains when requests failed since the last drain and something waits; a drain under way is not
// joined by a second.
export function offlineDrain(state: ClientState, handlers: DrainHandlers): () => Promise<void> {
  return async () => {
    if (state.isDraining || !state.wasOffline || state.offlineQueue.isEmpty()) return;
    state.events.emit("queue:drain:start", { queueSize: state.offlineQueue.size() });
    const started = Date.now();
    state.isDraining = true;
    state.wasOffline = false;
    const noted = state.session;
    try {
      const counts = await state.offlineQueue.drain(async (entry: OfflineQueueEntry) => {
        if (!noted || !state.session) throw new SessionError("Client closed during offline-queue drain", "CLIENT_CLOSED");
        if (state.session !== noted) throw new SessionError("Session replaced during offline-queue drain", "CLIENT_CLOSED");
        const params = entry.params as { content: string };
        assertContentWithinLimit(params.content, noted.config?.max_content_length);
        // A kind no handler takes (from a storage that kept something else) fails like any entry.
        if (!Object.hasOwn(handlers, entry.type)) throw new ValidationError(`No handler for a queued ${String(entry.type)} entry`);
        await handlers[entry.type](entry);
      });
      state.events.emit("queue:drain:complete", { ...counts, durationMs: Date.now() - started });
    } finally {
      state.isDraining = false;
    }
  };
}
