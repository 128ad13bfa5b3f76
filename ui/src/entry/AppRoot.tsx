// The main window's root: it reports the start once, restores the account, listens for returning
// sign-in links once the restore has settled, and draws the shell anew when the account changes
// from one account to another.
import { useEffect } from "react";

import { useAccountState, useSignInLinks, type AccountState } from "../account/AccountCard";
import { MainShell } from "../shell/MainShell";
import type { AppStore } from "../store/appStore";
import { StoreProvider } from "../store/context";
import { appStore } from "../store/pageStore";
import { CheckPortsConnection } from "./CheckPortsConnection";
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
  const account = useAccountState();
  useSignInLinks(account.status !== "loading");
  return <ShellForAccount account={account} />;
}

// A change from one account to another discards the shell with all its local state. The entry is
// where the views' store is provided: the page's own, or the one a caller passes.
export function ShellForAccount({ account, store = appStore, snapshot }: { account: AccountState; store?: AppStore; snapshot?: string | null }) {
  const shellKey = useRemountKey(account.scopeKey);
  return (
    <StoreProvider store={store}>
      <MainShell key={shellKey} account={account} snapshot={snapshot} wiring={<CheckPortsConnection />} />
    </StoreProvider>
  );
}
