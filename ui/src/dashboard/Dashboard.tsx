// The dashboard: the watched manuscripts with a badge each, the notices and banners above the
// checks, and the check panel of the focused manuscript with its results or, for a clean result,
// what the check covered. It hosts the flow that adds a manuscript and the card that relinks one.
import { useRef, useState } from "react";
import { useStore } from "zustand";
import { useShallow } from "zustand/react/shallow";

import { useValidationController } from "../checks/controller";
import { ValidationOffer } from "../checks/ValidationOffer";
import { Button } from "../components/Button";
import { Icon } from "../components/icons";
import { relinkMovedSource, RelinkCard } from "../linking/RelinkCard";
import { noticeAction } from "../notices/catalogue";
import { NoticeCard } from "../notices/NoticeCard";
import { OnboardingFlow } from "../onboarding/OnboardingFlow";
import { resumeWatching } from "../status/publisher";
import { sessionFailureOf } from "../store/appStore";
import type { StoreFields } from "../store/fields";
import { IdentityConflictCard } from "../sync/IdentityConflictCard";
import type { WatcherNotices } from "../watch/events";
import { useWatcherNoticeState } from "../watch/SourceEventListeners";
import { NotSent, OverallBanner, overallBanner } from "./banners";
import { CheckPanel } from "./CheckPanel";
import { SourceRows } from "./SourceRows";
import { Card, CardTitle } from "../components/Card";
import { useAppStoreApi } from "../store/context";

export const NO_SOURCES_TEXT = "No manuscripts watched yet. Link a Scrivener or Final Draft manuscript to get started.";

export interface DashboardProps {
  onOpenSettings(): void;
}

// The manuscript whose project is gone, as the watcher reported it now or the start-up found it.
function movedPathOf(state: StoreFields, notices: WatcherNotices): string | null {
  const failure = notices.sourceFailure;
  const reported = notices.needsRelink?.path ?? (failure?.code === "moved_project" ? failure.path : null);
  if (reported !== null && state.watchedPaths.includes(reported)) return reported;
  return state.watchedPaths.find((p) => sessionFailureOf(state, p) === "moved_project") ?? null;
}

export function Dashboard({ onOpenSettings }: DashboardProps) {
  const store = useAppStoreApi();
  const [flow, setFlow] = useState(false);
  const notices = useWatcherNoticeState(store);
  const controller = useValidationController();
  const paths = useStore(store, (s) => s.watchedPaths);
  const movedPath = useStore(store, (s) => movedPathOf(s, notices));
  const failure = notices.sourceFailure;
  // One notice per problem: a project that is gone is told by the relink card, whose action is the
  // mend, unless its drive is what went away (relinking would not bring that back).
  const driveGone = failure?.code === "drive_disconnected" && failure.path === movedPath;
  const relinkPath = driveGone ? null : movedPath;
  const shownFailure = failure && !(failure.code === "moved_project" && failure.path === relinkPath) ? failure : null;
  const locateRef = useRef<HTMLButtonElement>(null);
  const overall = useStore(
    store,
    useShallow((s) => overallBanner(s, movedPath !== null)),
  );
  if (flow) {
    const back = () => setFlow(false);
    return (
      <OnboardingFlow
        onComplete={back}
        onCancel={back}
        onOpenSettings={() => {
          back();
          onOpenSettings();
        }}
      />
    );
  }
  const runCheck = () => void controller.runValidation();
  const resume = () => void resumeWatching(store).catch(() => {});
  // Relinking is the card's: the ordinary link flow would add the moved project as a new manuscript.
  const relink = () => locateRef.current?.focus();
  const handlers = { retry: runCheck, signIn: onOpenSettings, resumeWatching: resume, relink };
  const path = controller.path;
  return (
    <div className="grid min-w-0 gap-3">
      <Card aria-labelledby="qb-watched-heading">
        <CardTitle id="qb-watched-heading" className="mb-2">
          Watched manuscripts
        </CardTitle>
        {paths.length === 0 ? (
          <div className="grid justify-items-start gap-2 text-sm text-muted-foreground">
            <Icon name="folder" />
            <p className="m-0">{NO_SOURCES_TEXT}</p>
            <Button onClick={() => setFlow(true)}>Add a manuscript</Button>
          </div>
        ) : (
          <SourceRows paths={paths} relinkPath={movedPath} />
        )}
      </Card>
      {shownFailure ? (
        <NoticeCard
          code={shownFailure.code}
          onAction={noticeAction(shownFailure.code, {
            ...handlers,
            resumeWatching: () => void resumeWatching(store, [shownFailure.path]).catch(() => {}),
            retry: () => {
              notices.dismissSourceFailure();
              runCheck();
            },
          })}
          onClose={notices.dismissSourceFailure}
        />
      ) : null}
      {movedPath ? <div hidden data-needs-relink={movedPath} /> : null}
      {overall && overall.kind !== "watching" && overall.kind !== "relink_required" ? (
        <OverallBanner banner={overall} onAction={(kind) => (kind === "retry" ? runCheck() : kind === "relink" ? relink() : kind === "resume_watching" ? resume() : onOpenSettings())} />
      ) : null}
      {path && !movedPath && !shownFailure ? <ValidationOffer path={path} /> : null}
      {path ? <NotSent path={path} /> : null}
      {path ? <IdentityConflictCard path={path} /> : null}
      {relinkPath ? (
        <RelinkCard
          key={relinkPath}
          path={relinkPath}
          actionRef={locateRef}
          onRelinked={(to) =>
            void relinkMovedSource(store, relinkPath, to, () => {
              notices.clearNeedsRelink();
              if (failure?.path === relinkPath) notices.dismissSourceFailure();
            })
          }
        />
      ) : null}
      {path ? <CheckPanel controller={controller} onOpenSettings={onOpenSettings} onRelink={relink} onRead={notices.noteRead} /> : null}
    </div>
  );
}
