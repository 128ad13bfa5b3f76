// The main window's root: it reports the start once and draws the shell inside the view boundary.
// Until the account restore and the main shell arrive, the shell is the page shell.
import { useEffect } from "react";

import { AccountPanel } from "../account/AccountCard";
import { PageShell } from "../shell/PageShell";
import { appStore } from "../store/pageStore";
import { SourceSessionsProvider } from "../sync/sourceSessions";
import { SourceEventListeners } from "../watch/SourceEventListeners";
import { FocusedSourceNote } from "../watch/WatchPanel";
import { ViewErrorBoundary } from "./ErrorBoundary";
import { useRemountKey } from "./remount";
import { runStartupReport } from "./startupReport";

let reported = false;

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
      <SourceSessionsProvider store={appStore} enabled>
        <SourceEventListeners store={appStore} />
        <PageShell key={shellKey} view="main" />
        <AccountPanel />
        <FocusedSourceNote store={appStore} />
      </SourceSessionsProvider>
    </ViewErrorBoundary>
  );
}
