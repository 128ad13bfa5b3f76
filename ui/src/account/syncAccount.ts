// The account as the sync flows take it: the page's transition epoch, its one shared refresh, the
// end of a refused session and the service's API base.
import { apiBase } from "../config/services";
import type { AccountSource, RefreshOutcome } from "../sync/accountSource";
import { invalidateSession, refreshSession } from "./session";
import { currentTransitionEpoch } from "./transitions";

export function pageAccountSource(): AccountSource {
  return {
    transitionEpoch: currentTransitionEpoch,
    refreshSession: async (expectedAccountId): Promise<RefreshOutcome> => {
      const outcome = await refreshSession(expectedAccountId ?? undefined);
      if (outcome.status === "refreshed") return { kind: "refreshed", accessToken: outcome.accessToken, userId: outcome.userId };
      return { kind: outcome.status };
    },
    invalidateSession: async () => {
      await invalidateSession();
    },
    apiBase: () => apiBase(),
  };
}
