// What the Loremark, search and timeline views read the service through: the focused source's
// client once its session is ready. Tests hand in their own through the provider.
import { createContext, createElement, useContext, type ReactNode } from "react";

import { useIntegrationContext } from "../sync/sourceSessions";

export interface LookupClient {
  getEntities(options: { contextText?: string; entityTypes?: string[]; limit?: number }): Promise<unknown>;
  getEntity(entityId: string): Promise<unknown>;
  search(options: { query: string; limit?: number }): Promise<unknown>;
  getTimeline(options: { limit?: number }): Promise<unknown>;
  hasFeature(feature: string): boolean;
}

export interface Lookup {
  client: LookupClient;
  ready: boolean;
}

const Given = createContext<{ lookup: Lookup | null } | null>(null);

export function LookupProvider({ lookup, children }: { lookup: Lookup | null; children?: ReactNode }) {
  return createElement(Given.Provider, { value: { lookup } }, children);
}

export function useLookup(): Lookup | null {
  const given = useContext(Given);
  const context = useIntegrationContext();
  if (given) return given.lookup;
  return context?.client ? { client: context.client, ready: context.isReady } : null;
}
