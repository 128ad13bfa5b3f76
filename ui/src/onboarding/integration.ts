// The focused manuscript's service session as the onboarding steps read it.
import { useEffect, useSyncExternalStore } from "react";

import { livePorts, type IntegrationContext } from "../checks/ports";
import { connectCheckPorts } from "../checks/sessionPorts";
import type { AppStore } from "../store/appStore";
import { useSourceSessions } from "../sync/sourceSessions";

export function useFocusedIntegration(): IntegrationContext | null {
  const context = useSyncExternalStore(livePorts.subscribeContext, livePorts.integrationContext, livePorts.integrationContext);
  return context && context.isSessionReady ? context : null;
}

// The flow may stand on its own screen, where no other view has connected the checks' seam to the
// page's source sessions; it holds a share of that connection while it is shown.
export function useCheckPortsConnection(store: AppStore): void {
  const sessions = useSourceSessions();
  useEffect(() => (sessions ? connectCheckPorts(sessions, store) : undefined), [sessions, store]);
}
