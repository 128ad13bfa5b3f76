// The per-manuscript sync guard and the two refusals a check or sync meets before anything is sent.
import { isIdentityChoiceRequired as isNativeIdentityChoice } from "../native/bridge";

export class SyncInFlightError extends Error {
  constructor() {
    super("A sync is already running for this project; wait for it to finish.");
    this.name = "SyncInFlightError";
  }
}

export class IdentityChoiceRequiredError extends Error {
  constructor() {
    super("This looks like a copy of a manuscript you already added. Choose what to do with it first; nothing has been sent.");
    this.name = "IdentityChoiceRequiredError";
  }
}

// Some changes of the saved file are not at the service: their last upload failed and the native
// side holds them back until their retry time. Everything else of the sync went through.
export class UnitsWaitingError extends Error {
  readonly retryAt: number;
  constructor(count: number, retryAt: number, now = Date.now()) {
    const seconds = Math.max(1, Math.ceil((retryAt - now) / 1000));
    const wait = seconds >= 90 ? `about ${Math.round(seconds / 60)} minutes` : `${seconds} seconds`;
    super(`${count === 1 ? "One change" : `${count} changes`} of your saved file could not be sent yet. Quenbrix tries again in ${wait}; choose Try again to send now.`);
    this.name = "UnitsWaitingError";
    this.retryAt = retryAt;
  }
}

export function isIdentityChoiceRequired(error: unknown): boolean {
  return error instanceof IdentityChoiceRequiredError || isNativeIdentityChoice(error);
}

export const syncsInFlight = new Set<string>();

const SYNC_SLOT_WAIT_MS = 60000;
const SYNC_SLOT_POLL_MS = 100;

// Polls rather than queues: of two waiting checks either may start first once the sync ends.
export async function waitForSyncSlot(path: string): Promise<void> {
  const deadline = Date.now() + SYNC_SLOT_WAIT_MS;
  while (syncsInFlight.has(path) && Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, SYNC_SLOT_POLL_MS));
  }
  if (syncsInFlight.has(path)) throw new SyncInFlightError();
}
