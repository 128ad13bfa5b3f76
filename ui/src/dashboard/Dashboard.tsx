// The dashboard: the watched manuscripts with a badge each, the notices and banners above the
// checks, and the check panel of the focused manuscript with its results or, for a clean result,
// what the check covered. It hosts the flow that adds or relinks a manuscript.
import { useState } from "react";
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
import { IdentityConflictCard } from "../sync/IdentityConflictCard";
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

export function Dashboard({ onOpenSettings }: DashboardProps) {
  const store = useAppStoreApi();
  const [flow, setFlow] = useState<{ relinkPath: string | null } | null>(null);
  const notices = useWatcherNoticeState(store);
  const controller = useValidationController();
  const paths = useStore(store, (s) => s.watchedPaths);
  const relinkPath = notices.needsRelink?.path ?? null;
  const overall = useStore(store, useShallow((s) => overallBanner(s, relinkPath !== null)));
  if (flow) {
    const back = () => setFlow(null);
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
  const openFlow = (relink: string | null = null) => setFlow({ relinkPath: relink });
  const runCheck = () => void controller.runValidation();
  const resume = () => void resumeWatching(store).catch(() => {});
  const handlers = { retry: runCheck, signIn: onOpenSettings, resumeWatching: resume, relink: () => openFlow(relinkPath) };
  const path = controller.path;
  const failure = notices.sourceFailure;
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
            <Button onClick={() => openFlow()}>Add a manuscript</Button>
          </div>
        ) : (
          <SourceRows paths={paths} relinkPath={relinkPath} />
        )}
      </Card>
      {failure ? (
        <NoticeCard
          code={failure.code}
          onAction={noticeAction(failure.code, {
            ...handlers,
            resumeWatching: () => void resumeWatching(store, [failure.path]).catch(() => {}),
            retry: () => {
              notices.dismissSourceFailure();
              runCheck();
            },
          })}
          onClose={notices.dismissSourceFailure}
        />
      ) : null}
      {relinkPath ? <div hidden data-needs-relink={relinkPath} /> : null}
      {overall && overall.kind !== "watching" ? (
        <OverallBanner banner={overall} onAction={(kind) => (kind === "retry" ? runCheck() : kind === "relink" ? openFlow(relinkPath) : kind === "resume_watching" ? resume() : onOpenSettings())} />
      ) : null}
      {path && !relinkPath && !failure ? <ValidationOffer path={path} /> : null}
      {path ? <NotSent path={path} /> : null}
      {path ? <IdentityConflictCard path={path} /> : null}
      {relinkPath ? (
        <RelinkCard key={relinkPath} path={relinkPath} onRelinked={(to) => void relinkMovedSource(store, relinkPath, to, notices.clearNeedsRelink)} />
      ) : null}
      {path ? <CheckPanel controller={controller} onOpenSettings={onOpenSettings} onRelink={() => openFlow(relinkPath)} /> : null}
    </div>
  );
}
