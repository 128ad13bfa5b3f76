// The guided flow from no linked manuscript to one that is linked to a book on the service,
// uploaded, watched and checked once: welcome (sign in, pick), preview (what is read, which
// sections to leave out, which book), indexing (upload, the service's reading, the first check).
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useStore } from "zustand";

import { AccountCard } from "../account/AccountCard";
import { Button } from "../components/Button";
import { Progress } from "../components/Progress";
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
import { SourceAdapter } from "../sync/sourceAdapter";
import { BookPreview } from "./PreviewStep";
import { FirstCheckPanel } from "./FirstCheckPanel";
import { IndexingRun } from "./indexing";
import { useCheckPortsConnection, useFocusedIntegration } from "./integration";
import { useAppStoreApi } from "../store/context";
import { useStepFocus } from "./stepFocus";

export const NO_SESSION_TEXT = "No Quenbrix session: sign in and connect before indexing.";
export const FLOW_CLOSED = "source link flow closed";
export const INGESTION_LIMIT_MS = 120_000;

// Each step is one column; its heading takes the focus when the step appears, so a screen reader
// says where the writer is and the next Tab reaches the step's first action.
const STEP = "grid min-w-0 gap-3";
const HEADING = "m-0 text-lg font-semibold break-words focus-visible:outline-none";
const TEXT = "m-0 text-sm";

type Step = { name: "welcome" } | ({ name: "preview" } & ManuscriptPreview) | { name: "indexing"; kind: ManuscriptKind; path: string; analysis: ManuscriptAnalysis };

export interface OnboardingFlowProps {
  onComplete(): void;
  onOpenSettings(): void;
  onCancel?: () => void;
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

export function OnboardingFlow({ onComplete, onOpenSettings, onCancel }: OnboardingFlowProps) {
  const store = useAppStoreApi();
  const attemptRef = useRef<LinkAttempt | null>(null);
  if (attemptRef.current === null) attemptRef.current = createLinkAttempt(store);
  const attempt = attemptRef.current;
  const [step, setStep] = useState<Step>({ name: "welcome" });
  const [busy, setBusy] = useState(false);
  const [rejection, setRejection] = useState<string | null>(null);
  const [excluded, setExcluded] = useState<string[]>([]);
  const [linked, setLinked] = useState<Linked | null>(null);
  useCheckPortsConnection(store);
  const box = useRef<HTMLDivElement>(null);
  useStepFocus(box, step.name);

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

  let shown: ReactNode;
  if (step.name === "preview") {
    shown = (
      <BookPreview
        preview={step}
        excluded={excluded}
        onExcludedChange={setExcluded}
        onBack={() => {
          void withdrawSource(attempt, step.path);
          setStep({ name: "welcome" });
        }}
        onStart={(projectId) => start(step, projectId)}
      />
    );
  } else if (step.name === "indexing" && linked) {
    shown = <IndexingStep attempt={attempt} step={step} linked={linked} onComplete={onComplete} onOpenSettings={onOpenSettings} />;
  } else {
    shown = <WelcomeStep busy={busy} rejection={rejection} onPick={(k) => void pick(k)} onCancel={onCancel} />;
  }
  return (
    <div ref={box} className="min-w-0">
      {shown}
    </div>
  );
}

function WelcomeStep({ busy, rejection, onPick, onCancel }: { busy: boolean; rejection: string | null; onPick(kind: ManuscriptKind): void; onCancel?: () => void }) {
  const store = useAppStoreApi();
  const token = useStore(store, (s) => s.token);
  const first = useRef<HTMLButtonElement>(null);
  const hadToken = useRef(token !== null);
  useEffect(() => {
    if (token !== null && !hadToken.current) first.current?.focus();
    hadToken.current = token !== null;
  }, [token]);
  return (
    <div className={STEP} data-onboarding-step="welcome">
      {token === null ? (
        <section aria-labelledby="qb-onboarding-sign-in" className="grid gap-2">
          <h2 id="qb-onboarding-sign-in" className={HEADING}>
            Sign in to Quenbrix
          </h2>
          <AccountCard />
        </section>
      ) : null}
      <ManuscriptChooser ref={first} busy={busy} rejection={rejection} onPick={onPick} />
      {onCancel ? (
        <Button variant="ghost" className="justify-self-start" disabled={busy} onClick={onCancel}>
          Cancel
        </Button>
      ) : null}
    </div>
  );
}

interface IndexingStepProps {
  attempt: LinkAttempt;
  step: { kind: ManuscriptKind; path: string; analysis: ManuscriptAnalysis };
  linked: Linked;
  onComplete(): void;
  onOpenSettings(): void;
}

function IndexingStep({ attempt, step, linked, onComplete, onOpenSettings }: IndexingStepProps) {
  const store = useAppStoreApi();
  const { path, analysis } = step;
  const title = analysis.summary.title;
  const context = useFocusedIntegration();
  const token = useStore(store, (s) => s.token);
  const indexing = useMemo(() => new IndexingRun(), []);
  const run = useStore(indexing.state);
  const [round, setRound] = useState(0);
  const [retrying, setRetrying] = useState(false);
  const started = useRef(-1);
  const indexedOnce = useRef(false);
  const failedRound = useRef(-1);
  const ready = context !== null;
  const box = useRef<HTMLDivElement>(null);
  useStepFocus(box, !ready && run.status === "idle" ? "connecting" : run.status);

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
      <div ref={box} className={STEP} data-onboarding-step="connecting">
        <h2 className={HEADING}>Connecting to Quenbrix…</h2>
        <p className={TEXT}>Preparing the secure session for {title}.</p>
      </div>
    );
  }
  if (run.status === "done") {
    return (
      <div ref={box} className={STEP} data-onboarding-step="done">
        <h2 tabIndex={-1} className={HEADING}>
          All set
        </h2>
        <p className={TEXT}>
          Ready — {run.total} of {run.total} sections of {title} are indexed for Quenbrix. Quenbrix is now watching this manuscript, read-only, and will keep your Loremark in sync as you write.
        </p>
        <FirstCheckPanel path={path} />
        <Button className="justify-self-start" onClick={onComplete}>
          Open Quenbrix
        </Button>
      </div>
    );
  }
  if (run.status === "pending" || run.status === "processing") {
    const pending = run.status === "pending";
    return (
      <div ref={box} className={STEP} data-onboarding-step={run.status}>
        <h2 tabIndex={-1} className={HEADING}>
          {pending ? "Upload accepted" : "Processing your manuscript"}
        </h2>
        <p className={TEXT}>
          {pending
            ? `Quenbrix saved ${run.total} of ${run.total} sections of ${title}. Background processing is still pending and will retry — this is not indexed or canon-ready yet.`
            : `Uploaded ${run.total} of ${run.total} sections of ${title}. Quenbrix has queued them for reading — not indexed or canon-ready yet.`}
        </p>
        <Button variant={pending ? "default" : "outline"} className="justify-self-start" onClick={continuePending}>
          Continue while Quenbrix finishes
        </Button>
      </div>
    );
  }
  if (run.status === "error") {
    const signIn = run.failureCode === "expired_session" || token === null;
    return (
      <div ref={box} className={STEP} data-onboarding-step="error">
        <p className="m-0 rounded-md border border-destructive/45 bg-destructive/8 px-3 py-2 text-sm" role="alert">
          {run.error}
        </p>
        <div className="flex flex-wrap items-center gap-2">
          {signIn ? (
            <Button onClick={onOpenSettings}>Open Settings to sign in</Button>
          ) : (
            <Button disabled={retrying} onClick={() => void retry()}>
              Try again
            </Button>
          )}
          <Button variant="link" onClick={onComplete}>
            Continue without indexing now
          </Button>
        </div>
      </div>
    );
  }
  return (
    <div ref={box} className={STEP} data-onboarding-step="indexing">
      <p className="sr-only" role="status">
        Indexing {title}
      </p>
      <h2 tabIndex={-1} className={HEADING}>
        Uploading {title}
      </h2>
      <p className={TEXT}>Sending your manuscript to Quenbrix, never changing it.</p>
      <Progress value={run.completed} max={run.total} label={`Uploading ${title}`} />
      <p className={`${TEXT} tabular-nums`}>
        {run.completed} of {run.total} sections
      </p>
      {run.currentTitle !== null ? <p className={`${TEXT} truncate text-muted-foreground`}>Reading {run.currentTitle}</p> : null}
    </div>
  );
}
