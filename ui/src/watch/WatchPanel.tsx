// What the page shows of the watch management: the recovery of the account's manuscripts with its
// failure and retry, and the rescans once it completed.

import type { AppStore } from "../store/appStore";
import { persistedSnapshot } from "../store/pageStore";
import { useSourceRecovery, useWakeRescan } from "./WatchManagement";

export const RECOVERY_FAILED_TEXT = "Quenbrix couldn't recover your saved projects.";

export function WatchRecovery({ store, enabled, scopeKey }: { store: AppStore; enabled: boolean; scopeKey: string | null }) {
  const recovery = useSourceRecovery({ enabled, scopeKey, store, snapshot: persistedSnapshot });
  useWakeRescan(recovery.complete && !recovery.error, store);
  if (!recovery.error) return <div hidden data-recovery={recovery.complete ? "complete" : "running"} />;
  return (
    <div role="alert" data-recovery="error">
      {RECOVERY_FAILED_TEXT}{" "}
      <button type="button" onClick={recovery.retry}>
        Retry recovery
      </button>
    </div>
  );
}
