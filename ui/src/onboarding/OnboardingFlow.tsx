// The guided flow from no linked manuscript to one that is linked to a book on the service,
// uploaded, watched and checked once: welcome (sign in, pick), preview (what is read, which
// sections to leave out, which book), indexing (upload, the service's reading, the first check).
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { useStore } from "zustand";

import { AccountCard } from "../account/AccountCard";
import { watchLease } from "../store/transitions";
import { waitForIngestion } from "../checks/runner";
import { livePorts, type SyncedDocument } from "../checks/ports";
import { SessionError } from "../client/errors";
import { summarizeScrivenerProject, type ManuscriptAnalysis } from "../linking/analysis";
import { closeLinkAttempt, createLinkAttempt, pickManuscript, withdrawSource, type LinkAttempt, type ManuscriptPreview } from "../linking/attempt";
import type { ManuscriptKind } from "../linking/kinds";
import { ManuscriptChooser } from "../linking/ManuscriptChooser";
import { invoke } from "../native/bridge";
import { effectiveProjectId, type AppStore } from "../store/appStore";
import { appStore } from "../store/pageStore";
import { SourceAdapter } from "../sync/sourceAdapter";
import { BookPreview } from "./PreviewStep";
import { FirstCheckPanel } from "./FirstCheckPanel";
import { IndexingRun } from "./indexing";
import { useCheckPortsConnection, useFocusedIntegration } from "./integration";

export const NO_SESSION_TEXT = "No Quenbrix session: sign in and connect before indexing.";
export const FLOW_CLOSED = "source link flow closed";
export const INGESTION_LIMIT_MS = 120_000;

type Step =
  | { name: "welcome" }
  | ({ name: "preview" } & ManuscriptPreview)
  | { name: "indexing"; kind: ManuscriptKind; path: string; analysis: ManuscriptAnalysis };

export interface OnboardingFlowProps {
  onComplete(): void;
  onOpenSettings(): void;
  onCancel?: () => void;
  store?: AppStore;
}

interface Linked {
  title: string | null;
  excludedUnitIds: string[];
  projectId: string | null;
}

// Read when called: the upload and the readiness wait use the session as it is by then.
function livePortsContext() {
  const c = livePorts.integrationContext();
  return c && c.isSessionReady ? c : null;
}

const titleOrNull = (title: string) => (title.trim() === "" ? null : title.trim());

// Whether any section of the manuscript reached the service: each upload records the section's
// document first, so a section with a recorded document may exist there. Not knowing counts as yes.
async function anythingUploaded(path: string, excludedUnitIds: string[]): Promise<boolean> {
  try {
    const adapter = SourceAdapter.forPath(path, { includeResearch: false, includeNonCompile: false, excludedUnitIds });
    for (const unit of await adapter.getSourceUnits()) {
      if (await adapter.getUnitMapping(unit.id)) return true;
    }
    return false;
  } catch {
    return true;
  }
}

function linkInStore(store: AppStore, path: string, linked: Linked): void {
  const s = store.getState();
  s.addWatchedPath(path);
  s.setFocusedPath(path);
  s.updateSourceSettings(path, { title: linked.title, ...(linked.projectId !== null ? { projectId: linked.projectId } : {}) });
  s.updateSourceSettings(path, { excludedUnitIds: linked.excludedUnitIds });
}

export function OnboardingFlow({ onComplete, onOpenSettings, onCancel, store = appStore }: OnboardingFlowProps) {
  const attemptRef = useRef<LinkAttempt | null>(null);
  if (attemptRef.current === null) attemptRef.current = createLinkAttempt(store);
  const attempt = attemptRef.current;
  const [step, setStep] = useState<Step>({ name: "welcome" });
  const [busy, setBusy] = useState(false);
  const [rejection, setRejection] = useState<string | null>(null);
  const [excluded, setExcluded] = useState<string[]>([]);
  const [linked, setLinked] = useState<Linked | null>(null);
  useCheckPortsConnection(store);

  useEffect(() => {
    attempt.open = true;
    return () => closeLinkAttempt(attempt);
  }, [attempt]);

  const pick = useCallback(
    async (kind: ManuscriptKind) => {
      setRejection(null);
      setBusy(true);
      try {
        const outcome = await pickManuscript(attempt, kind);
        if (!attempt.open || outcome === null) return;
        if ("rejection" in outcome) {
          setRejection(outcome.rejection);
          return;
        }
        setExcluded([]);
        setStep({ name: "preview", ...outcome.preview });
      } finally {
        setBusy(false);
      }
    },
    [attempt],
  );

  const start = useCallback(
    (preview: ManuscriptPreview, projectId: string | null) => {
      const analysis =
        preview.kind === "scrivener" && excluded.length > 0 && preview.project
          ? summarizeScrivenerProject(preview.project, { includeResearch: false, includeNonCompile: false, excludedUnitIds: excluded })
          : preview.analysis;
      const next: Linked = { title: titleOrNull(analysis.summary.title), excludedUnitIds: [...excluded], projectId };
      linkInStore(store, preview.path, next);
      setLinked(next);
      setStep({ name: "indexing", kind: preview.kind, path: preview.path, analysis });
    },
    [excluded, store],
  );

  if (step.name === "preview") {
    return (
      <BookPreview
        preview={step}
        store={store}
        excluded={excluded}
        onExcludedChange={setExcluded}
        onBack={() => {
          void withdrawSource(attempt, step.path);
          setStep({ name: "welcome" });
        }}
        onStart={(projectId) => start(step, projectId)}
      />
    );
  }
  if (step.name === "indexing" && linked) {
    return <IndexingStep attempt={attempt} store={store} step={step} linked={linked} onComplete={onComplete} onOpenSettings={onOpenSettings} />;
  }
  return <WelcomeStep store={store} busy={busy} rejection={rejection} onPick={(k) => void pick(k)} onCancel={onCancel} />;
}

function WelcomeStep({ store, busy, rejection, onPick, onCancel }: { store: AppStore; busy: boolean; rejection: string | null; onPick(kind: ManuscriptKind): void; onCancel?: () => void }) {
  const token = useStore(store, (s) => s.token);
  const first = useRef<HTMLButtonElement>(null);
  const hadToken = useRef(token !== null);
  useEffect(() => {
    if (token !== null && !hadToken.current) first.current?.focus();
    hadToken.current = token !== null;
  }, [token]);
  return (
    <div className="qb-onboarding qb-onboarding--welcome" data-onboarding-step="welcome">
      {token === null ? (
        <section aria-labelledby="qb-onboarding-sign-in">
          <h2 id="qb-onboarding-sign-in">Sign in to Quenbrix</h2>
          <AccountCard />
        </section>
      ) : null}
      <ManuscriptChooser ref={first} busy={busy} rejection={rejection} onPick={onPick} />
      {onCancel ? (
        <button type="button" className="qb-button--text" disabled={busy} onClick={onCancel}>
          Cancel
        </button>
      ) : null}
    </div>
  );
}

interface IndexingStepProps {
  attempt: LinkAttempt;
  store: AppStore;
  step: { kind: ManuscriptKind; path: string; analysis: ManuscriptAnalysis };
  linked: Linked;
  onComplete(): void;
  onOpenSettings(): void;
}

function IndexingStep({ attempt, store, step, linked, onComplete, onOpenSettings }: IndexingStepProps) {
  const { path, analysis } = step;
  const title = analysis.summary.title;
  const context = useFocusedIntegration();
  const token = useStore(store, (s) => s.token);
  const indexing = useMemo(() => new IndexingRun(), []);
  const run = useSyncExternalStore(indexing.subscribe, indexing.getState, indexing.getState);
  const [round, setRound] = useState(0);
  const [retrying, setRetrying] = useState(false);
  const started = useRef(-1);
  const indexedOnce = useRef(false);
  const failedRound = useRef(-1);
  const heading = useRef<HTMLHeadingElement>(null);
  const ready = context !== null;

  useEffect(() => {
    if (!ready || started.current === round) return;
    started.current = round;
    const commit = () => {
      const c = livePortsContext();
      if (!c) return Promise.reject(new SessionError(NO_SESSION_TEXT));
      return c.syncDocument({ onChangedUnits: () => {}, onUnits: () => {} });
    };
    const waitUntilReady = (answer: SyncedDocument) => {
      const c = livePortsContext();
      const projectId = effectiveProjectId(store.getState(), path);
      if (!c?.client || !projectId) return Promise.resolve(false);
      return waitForIngestion(c.client, projectId, answer, INGESTION_LIMIT_MS);
    };
    void indexing.run(analysis.units, commit, { waitUntilReady });
  }, [ready, round, indexing, analysis, path, store]);

  useEffect(() => {
    if (run.status === "done" && !indexedOnce.current) {
      indexedOnce.current = true;
      attempt.linkCompleted = true;
      store.getState().markPathIndexed(path);
      heading.current?.focus();
      invoke("start_watching", watchLease(path)).then(
        () => store.getState().setFileWatcherActive(true),
        (error: unknown) => {
          console.error("Failed to start watching source after indexing", error);
          store.getState().setFileWatcherActive(false);
        },
      );
    }
    if (run.status === "error" && failedRound.current !== round) {
      failedRound.current = round;
      // A manuscript of which any section reached the service keeps its source and mappings, so
      // that trying again updates those documents instead of creating each one a second time.
      void anythingUploaded(path, linked.excludedUnitIds).then((uploaded) => {
        if (uploaded) {
          attempt.linkCompleted = true;
          return;
        }
        void withdrawSource(attempt, path);
        store.getState().removeWatchedPath(path);
      });
    }
  }, [run.status, round, attempt, path, store, linked]);

  const continuePending = () => {
    attempt.linkCompleted = true;
    invoke("start_watching", watchLease(path)).then(
      () => store.getState().setFileWatcherActive(true),
      (error: unknown) => {
        console.error("Failed to start watching source while ingestion pending", error);
        store.getState().setFileWatcherActive(false);
      },
    );
    onComplete();
  };

  const retry = async () => {
    setRetrying(true);
    try {
      await attempt.removals;
      if (!attempt.open) throw new Error(FLOW_CLOSED);
      const lease = watchLease(path);
      await invoke("start_watching", lease);
      if (!attempt.open) {
        await withdrawSource(attempt, path);
        throw new Error(FLOW_CLOSED);
      }
      attempt.startedLease = lease;
      linkInStore(store, path, linked);
      setRound((n) => n + 1);
    } catch {
      // nothing restarts; the error screen stays
    } finally {
      setRetrying(false);
    }
  };

  if (!ready && run.status === "idle") {
    return (
      <div className="qb-onboarding" data-onboarding-step="connecting">
        <h2>Connecting to Quenbrix…</h2>
        <p>Preparing the secure session for {title}.</p>
      </div>
    );
  }
  if (run.status === "done") {
    return (
      <div className="qb-onboarding" data-onboarding-step="done">
        <h2 ref={heading} tabIndex={-1}>
          All set
        </h2>
        <p>
          Ready — {run.total} of {run.total} sections of {title} are indexed for Quenbrix. Quenbrix is now watching this manuscript, read-only, and will keep your Loremark in sync as you write.
        </p>
        <FirstCheckPanel path={path} store={store} />
        <button type="button" onClick={onComplete}>
          Open Quenbrix
        </button>
      </div>
    );
  }
  if (run.status === "pending" || run.status === "processing") {
    const pending = run.status === "pending";
    return (
      <div className="qb-onboarding" data-onboarding-step={run.status}>
        <h2>{pending ? "Upload accepted" : "Processing your manuscript"}</h2>
        <p>
          {pending
            ? `Quenbrix saved ${run.total} of ${run.total} sections of ${title}. Background processing is still pending and will retry — this is not indexed or canon-ready yet.`
            : `Uploaded ${run.total} of ${run.total} sections of ${title}. Quenbrix has queued them for reading — not indexed or canon-ready yet.`}
        </p>
        <button type="button" className={pending ? undefined : "qb-button--outline"} onClick={continuePending}>
          Continue while Quenbrix finishes
        </button>
      </div>
    );
  }
  if (run.status === "error") {
    const signIn = run.failureCode === "expired_session" || token === null;
    return (
      <div className="qb-onboarding" data-onboarding-step="error">
        <p className="qb-warning" role="alert">
          {run.error}
        </p>
        {signIn ? (
          <button type="button" onClick={onOpenSettings}>
            Open Settings to sign in
          </button>
        ) : (
          <button type="button" disabled={retrying} onClick={() => void retry()}>
            Try again
          </button>
        )}
        <button type="button" className="qb-button--link" onClick={onComplete}>
          Continue without indexing now
        </button>
      </div>
    );
  }
  const percent = run.total > 0 ? Math.round((run.completed / run.total) * 100) : 0;
  return (
    <div className="qb-onboarding" data-onboarding-step="indexing">
      <p className="qb-sr-only" role="status">
        Indexing {title}
      </p>
      <h2>Uploading {title}</h2>
      <p>Sending your manuscript to Quenbrix, never changing it.</p>
      <div className="qb-progress" role="progressbar" aria-label={`Uploading ${title}`} aria-valuemin={0} aria-valuemax={run.total} aria-valuenow={run.completed}>
        <div className="qb-progress__bar" style={{ width: `${percent}%` }} />
      </div>
      <p>
        {run.completed} of {run.total} sections
      </p>
      {run.currentTitle !== null ? <p>Reading {run.currentTitle}</p> : null}
    </div>
  );
}
