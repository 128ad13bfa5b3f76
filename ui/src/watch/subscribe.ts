// Event subscriptions that a view holds: each one is released when the view ends, also when the
// native side confirms the subscription only after that.
import { listenEvent, type Unlisten } from "../native/bridge";

export type EventHandlers = Record<string, (payload: Record<string, unknown>) => void>;

export function subscribeEvents(handlers: EventHandlers, listen: typeof listenEvent = listenEvent): () => void {
  let ended = false;
  const held: Unlisten[] = [];
  for (const [name, handler] of Object.entries(handlers)) {
    listen<Record<string, unknown> | null>(name, (message) => {
      if (ended) return;
      const payload = message.payload;
      if (payload && typeof payload === "object") handler(payload);
    }).then(
      (unlisten) => {
        if (ended) unlisten();
        else held.push(unlisten);
      },
      () => {},
    );
  }
  return () => {
    ended = true;
    for (const unlisten of held.splice(0)) unlisten();
  };
}
