// The focused manuscript's service session as the onboarding steps read it.
import { useSyncExternalStore } from "react";

import { livePorts, type IntegrationContext } from "../checks/ports";

export function useFocusedIntegration(): IntegrationContext | null {
  const context = useSyncExternalStore(livePorts.subscribeContext, livePorts.integrationContext, livePorts.integrationContext);
  return context && context.isSessionReady ? context : null;
}
