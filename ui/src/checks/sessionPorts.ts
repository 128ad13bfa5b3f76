// The checks' seam filled from the page's source sessions: the integration context of the focused
// source (and of any other ready one) in the shape the runner reads, one object per session record
// so views that read it as an external store see a change only when the session changed.
import type { AppStore } from "../store/appStore";
import { focusedSourcePath } from "../store/appStore";
import type { SourceSession } from "../sync/sourceSession";
import type { CheckServiceClient, IntegrationContext, SavedUnit, SyncDocument } from "./ports";
import { resetCheckPorts, setCheckPorts } from "./ports";

export interface SessionSource {
  contextFor(path: string): SourceSession | null;
  subscribe(listener: () => void): () => void;
}

export function connectCheckPorts(sessions: SessionSource, store: AppStore): () => void {
  const adapted = new WeakMap<SourceSession, IntegrationContext>();
  const contextFor = (path: string): IntegrationContext | null => {
    const session = sessions.contextFor(path);
    if (!session || !session.client) return null;
    let context = adapted.get(session);
    if (!context) {
      const syncDocument: SyncDocument = (callbacks) =>
        session.syncDocument({
          onChangedUnits: callbacks.onChangedUnits,
          onSourceUnits: (units) => callbacks.onUnits(units as SavedUnit[]),
        });
      context = {
        client: session.client satisfies CheckServiceClient,
        isSessionReady: session.isReady,
        sessionError: session.sessionError,
        syncDocument,
        lastSyncedAt: session.lastSyncedAt,
        contextFor,
      };
      adapted.set(session, context);
    }
    return context;
  };
  setCheckPorts({
    store,
    authGeneration: () => store.getState().authGeneration,
    integrationContext: () => {
      const path = focusedSourcePath(store.getState());
      return path ? contextFor(path) : null;
    },
    // The focused source can change with the store as well as with the sessions.
    subscribeContext: (onChange) => {
      const offSessions = sessions.subscribe(onChange);
      const offStore = store.subscribe(onChange);
      return () => {
        offSessions();
        offStore();
      };
    },
  });
  return () => resetCheckPorts();
}
