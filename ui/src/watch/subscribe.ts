// Event subscriptions that a view holds: each one is released when the view ends, also when the
// native side confirms the subscription only after that. A payload that is not an object is not
// handed on.
import { listenEvent, subscribeEvent } from "../native/bridge";

export type EventHandlers = Record<string, (payload: Record<string, unknown>) => void>;

export function subscribeEvents(handlers: EventHandlers, listen: typeof listenEvent = listenEvent): () => void {
  const stops = Object.entries(handlers).map(([name, handler]) =>
    subscribeEvent<Record<string, unknown> | null>(
      name,
      (payload) => {
        if (payload && typeof payload === "object") handler(payload);
      },
      listen,
    ),
  );
  return () => {
    for (const stop of stops) stop();
  };
}
