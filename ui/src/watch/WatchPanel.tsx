// What the page shows of the watch management until the main shell takes its place: the recovery
// of the account's manuscripts with its failure and retry, the rescans once it completed, and the
// focused manuscript's automatic-check note and offer, and the watcher's latest notice.
import { useStore } from "zustand";

import { ValidationOffer } from "../checks/ValidationOffer";
import { validationDelayOf } from "../checks/autoChecks";
import { CHANGE_DETECTED_TITLE, savePickedUpText } from "../model/labels";
import { NoticeCard } from "../notices/NoticeCard";
import { focusedSourcePath, validationStateOf, type AppStore } from "../store/appStore";
import { persistedSnapshot } from "../store/pageStore";
import { useWatcherNoticeState } from "./SourceEventListeners";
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

export function FocusedSourceNote({ store }: { store: AppStore }) {
  const path = useStore(store, focusedSourcePath);
  const queued = useStore(store, (s) => (path ? validationStateOf(s, path).queued : false));
  const delay = useStore(store, (s) => (path ? validationDelayOf(s, path) : null));
  const notices = useWatcherNoticeState(store);
  if (!path) return null;
  return (
    <>
      {notices.needsRelink && <div hidden data-needs-relink={notices.needsRelink.path} />}
      {notices.sourceFailure && <NoticeCard code={notices.sourceFailure.code} onClose={notices.dismissSourceFailure} />}
      {queued && delay !== null && (
        <div role="status" className="qb-note" data-check-state="queued">
          <strong>{CHANGE_DETECTED_TITLE}</strong> {savePickedUpText(delay)}
        </div>
      )}
      <ValidationOffer store={store} path={path} />
    </>
  );
}
