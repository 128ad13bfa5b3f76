// The main window's root: it reports the start once and draws the shell inside the view boundary.
// Until the account restore and the main shell arrive, the shell is the page shell; the desktop
// status, the findings notices, the first-close notice, the footer, the settings sections of the
// mini window and the notices, and the card of a possible copy are in place from the first draw.
import { useEffect } from "react";
import { useStore } from "zustand";

import { AccountPanel } from "../account/AccountCard";
import { CheckPortsConnection, Dashboard } from "../dashboard/Dashboard";
import { LoremarkView } from "../loremark/LoremarkView";
import { MiniWindowSettings } from "../mini/MiniWindowSettings";
import { FirstCloseNotice } from "../notices/FirstCloseNotice";
import { NotificationSettings } from "../notices/NotificationSettings";
import { PageShell } from "../shell/PageShell";
import { FindingsNotices, PublishDesktopStatus } from "../status/DesktopStatus";
import { SearchView } from "../search/SearchView";
import { StatusFooter } from "../status/StatusFooter";
import { appStore } from "../store/pageStore";
import { SourceSessionsProvider } from "../sync/sourceSessions";
import { TimelineView } from "../timeline/TimelineView";
import { SourceEventListeners } from "../watch/SourceEventListeners";
import { ViewErrorBoundary } from "./ErrorBoundary";
import { useRemountKey } from "./remount";
import { runStartupReport } from "./startupReport";

let reported = false;

// The store's active tab: the dashboard, or the view another one jumped to.
function ActiveView() {
  const tab = useStore(appStore, (s) => s.activeTab);
  if (tab === "entities") return <LoremarkView store={appStore} />;
  if (tab === "search") return <SearchView store={appStore} />;
  if (tab === "timeline") return <TimelineView store={appStore} />;
  return <Dashboard store={appStore} onOpenSettings={openSettings} />;
}

// The settings sit below the dashboard on this page: going to them is bringing the account card into view.
function openSettings(): void {
  document.querySelector("[data-account-status]")?.scrollIntoView();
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
        <MiniWindowSettings />
        <NotificationSettings />
        <CheckPortsConnection store={appStore} />
        <ActiveView />
      </SourceSessionsProvider>
      <StatusFooter store={appStore} />
    </ViewErrorBoundary>
  );
}
