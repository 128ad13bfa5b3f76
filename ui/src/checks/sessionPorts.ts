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

// Several views may need the seam at once (the dashboard's checks, an onboarding flow on its own
// screen): the first connection fills it, later ones for the same sessions and store share it,
// and it is emptied when the last one ends.
let shared: { sessions: SessionSource; store: AppStore; users: number } | null = null;

export function connectCheckPorts(sessions: SessionSource, store: AppStore): () => void {
  if (!shared || shared.sessions !== sessions || shared.store !== store) {
    shared = { sessions, store, users: 0 };
    fillCheckPorts(sessions, store);
  }
  const current = shared;
  current.users += 1;
  let done = false;
  return () => {
    if (done) return;
    done = true;
    current.users -= 1;
    if (current.users === 0 && shared === current) {
      shared = null;
      resetCheckPorts();
    }
  };
}

function fillCheckPorts(sessions: SessionSource, store: AppStore): void {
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
          retryNow: callbacks.retryNow,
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
}
