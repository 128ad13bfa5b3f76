// The signed-in account as the sync flows see it: the interface's epoch and its changes, the one
// shared token refresh, the end of a session that can no longer be refreshed, and the API base.
import { apiBase } from "../config/services";
import { setAccountSource, type AccountSource, type RefreshOutcome } from "../sync/accountSource";
import { invalidateSession, refreshSession } from "./session";
import { currentTransitionEpoch, onTransitionEpochChange } from "../store/transitions";

export const pageAccountSource: AccountSource = {
  transitionEpoch: currentTransitionEpoch,
  async refreshSession(expectedAccountId): Promise<RefreshOutcome> {
    // Without an account to hold the answer against, any account the refresh names is taken.
    const outcome = await refreshSession(expectedAccountId ?? undefined);
    if (outcome.status === "refreshed") return { kind: "refreshed", accessToken: outcome.accessToken, userId: outcome.userId };
    return { kind: outcome.status };
  },
  async invalidateSession(): Promise<void> {
    await invalidateSession();
  },
  apiBase: () => apiBase(),
  subscribe: onTransitionEpochChange,
};

// The main window's page runs the sync sessions under the signed-in account.
export function connectSyncToAccount(): void {
  setAccountSource(pageAccountSource);
}
