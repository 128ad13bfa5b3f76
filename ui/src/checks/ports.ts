// What the checks need from the account and sync flows, as one seam: the account generation, the
// integration context of a source, and its sync. The page wires real providers; tests set fakes.
import { createStore } from "zustand/vanilla";

import type { CheckResult } from "../client/requests";
import type { AppStore } from "../store/appStore";
import { appStore } from "../store/pageStore";

export type IngestionState = "ready" | "queued" | "pending_publish";

export interface ChangedUnit {
  id: string;
  title: string;
  content: string;
}

export interface SavedUnit extends ChangedUnit {
  sceneNumber?: string | null;
  paragraphs?: { role: string; text: string }[] | null;
}

export interface SyncedDocument {
  content: string;
  ingestion: IngestionState;
  documentIds: string[];
}

// Runs the sync first and answers what the service now holds; the callbacks receive the changed
// units (null when the sync has no unit-level list) and every unit of the saved file. `retryNow`
// marks a check the writer asked for: what waits after a failed upload is sent now.
export type SyncDocument = (callbacks: { onChangedUnits: (units: ChangedUnit[] | null) => void; onUnits: (units: SavedUnit[]) => void; retryNow?: boolean }) => Promise<unknown>;

export interface CheckServiceClient {
  validate(request: { content: string; incremental: boolean; requestId: string; initiatedBy: string }): Promise<CheckResult>;
  validateUnit(request: { content: string; sourceUnit: string; requestId: string }): Promise<{ source_unit: string; result: CheckResult }>;
  listValidations(): Promise<{ validations: unknown[] }>;
  getValidation(id: string): Promise<unknown>;
  classifyFinding(options: Record<string, unknown> & { ruleId: string; classification: string }): Promise<unknown>;
  listProjectDocumentReadiness(projectId: string): Promise<{ id: string; canon_pending: boolean | null }[]>;
}

export interface IntegrationContext {
  client: CheckServiceClient;
  isSessionReady: boolean;
  sessionError: unknown;
  syncDocument: SyncDocument;
  lastSyncedAt: string | null;
  contextFor(path: string): IntegrationContext | null;
}

export interface CheckPorts {
  store: AppStore;
  authGeneration(): number;
  // Null until the focused source's service session is ready; the same object until it changes,
  // as views read it as an external store.
  integrationContext(): IntegrationContext | null;
  // Subscribers are told when the context may have changed.
  subscribeContext(onChange: () => void): () => void;
}

const defaults = (): CheckPorts => ({
  store: appStore,
  authGeneration: () => checkPorts().store.getState().authGeneration,
  integrationContext: () => null,
  subscribeContext: () => () => {},
});

// Held as every side store of the interface holds its state.
const portsState = createStore<{ ports: CheckPorts }>(() => ({ ports: defaults() }));

function replacePorts(next: CheckPorts): void {
  portsState.setState({ ports: next });
}

export function setCheckPorts(next: Partial<CheckPorts>): void {
  replacePorts({ ...checkPorts(), ...next });
}

export function resetCheckPorts(): void {
  replacePorts(defaults());
}

export function checkPorts(): CheckPorts {
  return portsState.getState().ports;
}

// The seam as it stands at each call, for holders made before the page fills it in (the page
// mounts the schedulers ahead of its checks): a subscription moves to the new ports and tells its
// subscriber, since the context may have changed with them.
export const livePorts: CheckPorts = {
  get store() {
    return checkPorts().store;
  },
  authGeneration: () => checkPorts().authGeneration(),
  integrationContext: () => checkPorts().integrationContext(),
  subscribeContext: (onChange) => {
    let off = checkPorts().subscribeContext(onChange);
    const stopFollowing = portsState.subscribe(() => {
      off();
      off = checkPorts().subscribeContext(onChange);
      onChange();
    });
    return () => {
      stopFollowing();
      off();
    };
  },
};
