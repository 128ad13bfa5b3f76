// The main window's root: it reports the start once and draws the shell inside the view boundary.
// Until the account restore and the main shell arrive, the shell is the page shell; the card of a
// possible copy stands under the account until the dashboard takes it.
import { useEffect } from "react";

import { AccountPanel } from "../account/AccountCard";
import { PageShell } from "../shell/PageShell";
import { appStore } from "../store/pageStore";
import { FocusedIdentityConflict } from "../sync/IdentityConflictCard";
import { SourceSessionsProvider } from "../sync/sourceSessions";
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
        <PageShell key={shellKey} view="main" />
        <AccountPanel />
        <FocusedIdentityConflict store={appStore} />
      </SourceSessionsProvider>
    </ViewErrorBoundary>
  );
}
