// The main window's root: it reports the start once and draws the shell inside the view boundary.
// Until the account restore and the main shell arrive, the shell is the page shell; the desktop
// status, the findings notices, the first-close notice, the footer, the settings sections of the
// mini window and the notices, and the card of a possible copy are in place from the first draw.
import { useEffect, useState } from "react";

import { AccountPanel } from "../account/AccountCard";
import { SourceChecks } from "../checks/SourceChecks";
import { MiniWindowSettings } from "../mini/MiniWindowSettings";
import { FirstCloseNotice } from "../notices/FirstCloseNotice";
import { NotificationSettings } from "../notices/NotificationSettings";
import { PageShell } from "../shell/PageShell";
import { FindingsNotices, PublishDesktopStatus } from "../status/DesktopStatus";
import { StatusFooter } from "../status/StatusFooter";
import { appStore } from "../store/pageStore";
import { FocusedIdentityConflict } from "../sync/IdentityConflictCard";
import { SourceSessionsProvider } from "../sync/sourceSessions";
import { SourceEventListeners } from "../watch/SourceEventListeners";
import { FocusedSourceNote } from "../watch/WatchPanel";
import { MovedSourceRelink } from "../linking/RelinkCard";
import { OnboardingFlow } from "../onboarding/OnboardingFlow";
import { DefaultProjectPicker } from "../projects/DefaultProjectPicker";
import { WatchedManuscriptsSection } from "../sources/SourceSettingsCard";
import { persistedSnapshot, useAppStore } from "../store/pageStore";
import { ViewErrorBoundary } from "./ErrorBoundary";
import { useRemountKey } from "./remount";
import { runStartupReport } from "./startupReport";

let reported = false;

// Until the main shell hosts them: the onboarding while nothing is indexed, else the projects.
function LinkingViews() {
  const token = useAppStore((s) => s.token);
  const [onboarding, setOnboarding] = useState(persistedSnapshot === null);
  if (token !== null && onboarding) return <OnboardingFlow onComplete={() => setOnboarding(false)} onOpenSettings={() => {}} />;
  return (
    <>
      <MovedSourceRelink />
      <DefaultProjectPicker />
      <WatchedManuscriptsSection />
    </>
  );
}

export function AppRoot() {
  useEffect(() => {
    // Once per page load, also under the development double mount.
    if (reported) return;
    reported = true;
    void runStartupReport({ store: appStore });
  }, []);
  const shellKey = useRemountKey(null);
  return (
    <ViewErrorBoundary>
      <FirstCloseNotice />
      <SourceSessionsProvider store={appStore} enabled>
        <SourceEventListeners store={appStore} />
        <PublishDesktopStatus store={appStore} />
        <FindingsNotices store={appStore} />
        <PageShell key={shellKey} view="main" />
        <AccountPanel />
        <LinkingViews />
        <FocusedSourceNote store={appStore} />
        <MiniWindowSettings />
        <NotificationSettings />
        <SourceChecks store={appStore} />
        <FocusedIdentityConflict store={appStore} />
      </SourceSessionsProvider>
      <StatusFooter store={appStore} />
    </ViewErrorBoundary>
  );
}
