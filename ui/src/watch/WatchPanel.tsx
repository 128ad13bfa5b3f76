// The focused manuscript's automatic-check note and offer, and the watcher's latest notice; and the
// text the shell shows when the account's manuscripts could not be recovered.
import { useStore } from "zustand";

import { ValidationOffer } from "../checks/ValidationOffer";
import { validationDelayOf } from "../checks/autoChecks";
import { CHANGE_DETECTED_TITLE, savePickedUpText } from "../model/labels";
import { NoticeCard } from "../notices/NoticeCard";
import { focusedSourcePath, validationStateOf, type AppStore } from "../store/appStore";
import { useWatcherNoticeState } from "./SourceEventListeners";

export const RECOVERY_FAILED_TEXT = "Quenbrix couldn't recover your saved projects.";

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
