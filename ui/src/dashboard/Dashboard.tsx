// The dashboard: the watched manuscripts with a badge each, the notices and banners above the
// checks, and the check panel of the focused manuscript with its results or, for a clean result,
// what the check covered. It hosts the flow that adds or relinks a manuscript.
import { useEffect, useId, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useStore } from "zustand";

import { checkStateOf, useValidationController, type ValidationController } from "../checks/controller";
import type { Finding } from "../checks/finding";
import { connectCheckPorts, type SessionSource } from "../checks/sessionPorts";
import { validationDelayOf } from "../checks/autoChecks";
import { OFFER_SAVE_FAILED, ValidationOffer, writeFrequency } from "../checks/ValidationOffer";
import { Badge, type BadgeVariant } from "../components/Badge";
import { Button } from "../components/Button";
import { Icon, type IconName } from "../components/icons";
import { useFindingCurrency } from "../findings/currency";
import { CopyQuoteButton, FilterBar, FindingsList, SummaryLine, type Noun } from "../findings/FindingsList";
import { OpenInAppButton } from "../findings/OpenInApp";
import { filterFindings, findingRoles, sceneNumbersByTitle, unitParentsByTitle, type FindingFilters } from "../model/findings";
import { relinkMovedSource, RelinkCard } from "../linking/RelinkCard";
import { platformOfPath } from "../model/ids";
import { CHANGE_DETECTED_TITLE, savePickedUpText, unitStatusLabels } from "../model/labels";
import { invoke } from "../native/bridge";
import { noticeAction, NoticeCatalogue, noticeCodeForError, noticeDetailForError } from "../notices/catalogue";
import { NoticeCard } from "../notices/NoticeCard";
import { OnboardingFlow } from "../onboarding/OnboardingFlow";
import { connectionErrorReasonOf, statusBanner, type StatusBannerValue } from "../status/overall";
import { resumeWatching } from "../status/publisher";
import {
  connectionOf,
  effectiveProjectId,
  effectiveSourceSettings,
  findingFiltersOf,
  focusedSourcePath,
  syncStateOf,
  validationStateOf,
  type AppStore,
} from "../store/appStore";
import type { StoreFields } from "../store/fields";
import type { ValidationStatus } from "../store/records";
import { accountSource } from "../sync/accountSource";
import { IdentityConflictCard } from "../sync/IdentityConflictCard";
import { useFocusedSourceUnits, useSourceSessions } from "../sync/sourceSessions";
import { useWatcherNoticeState } from "../watch/SourceEventListeners";
import { checkEndReaction, coverageSummary, freshnessNote, isCleanResult, NOT_FINISHED_NOTE, NOT_SENT_UNKNOWN, notSentItems } from "./coverage";

export const UNDO_NOTICE = "Finding hidden from this list. Undo restores it here only and does not undo the server classification.";
export const SCENE_GONE_TEXT = "The selected scene is no longer available in the saved file.";
export const COPY_WARNING = "This looks like a copy of a manuscript you already added. Nothing is sent until you choose.";
export const STALE_TEXT = "Your Loremark has changed since this check. Revalidate to refresh.";
export const NO_SOURCES_TEXT = "No manuscripts watched yet. Link a Scrivener or Final Draft manuscript to get started.";

export function sourceName(path: string, title?: string | null): string {
  const own = title?.trim();
  if (own) return own;
  return path.split(/[/\\]/).filter(Boolean).at(-1) ?? path;
}

const BADGE_TONE: Record<string, BadgeVariant> = { error: "destructive", warning: "warning", success: "success" };

const BANNER_ICON: Record<string, IconName> = {
  relink_required: "unlink",
  error: "exclamation-circle",
  connecting: "loader",
  syncing: "loader",
  validating: "loader",
  offline: "wifi-off",
  cloud_sync_warning: "cloud-alert",
  watching: "eye",
  idle: "pause-circle",
};

// The banner of one source (its row's badge) or of all of them (the overall banner).
export function rowBanner(state: StoreFields, path: string, needsRelink: boolean): StatusBannerValue | null {
  const connection = connectionOf(state, path);
  const v = validationStateOf(state, path);
  return statusBanner({
    needsRelink,
    connectionStatus: connection,
    syncStatus: syncStateOf(state, path).status,
    validating: v.status === "validating" || v.status === "pending_ingestion",
    fileWatcherActive: state.fileWatcherActive && !effectiveSourceSettings(state, path).paused,
    cloudSyncWarningCount: Object.hasOwn(state.cloudSyncWarnings, path) ? 1 : 0,
    hasWatchedPaths: true,
    signedIn: state.token !== null,
    connectionErrorReason: connectionErrorReasonOf(connection, state.token !== null),
  });
}

export function overallBanner(state: StoreFields, needsRelink: boolean): StatusBannerValue | null {
  const path = focusedSourcePath(state);
  const v = path ? validationStateOf(state, path) : null;
  return statusBanner({
    needsRelink,
    connectionStatus: state.connectionStatus,
    syncStatus: state.syncStatus,
    validating: v?.status === "validating" || v?.status === "pending_ingestion",
    fileWatcherActive: state.fileWatcherActive,
    cloudSyncWarningCount: Object.keys(state.cloudSyncWarnings).length,
    hasWatchedPaths: state.watchedPaths.length > 0,
    signedIn: state.token !== null,
    connectionErrorReason: connectionErrorReasonOf(state.connectionStatus, state.token !== null),
  });
}

// Fills the checks' seam from the page's sessions for as long as it is mounted; the page mounts it
// once, so the automatic checks keep working whichever tab is shown.
export function CheckPortsConnection({ store, sessions: given }: { store: AppStore; sessions?: SessionSource }) {
  const provided = useSourceSessions();
  const sessions = given ?? provided;
  useEffect(() => (sessions ? connectCheckPorts(sessions, store) : undefined), [sessions, store]);
  return null;
}

export interface DashboardProps {
  store: AppStore;
  onOpenSettings(): void;
}

export function Dashboard({ store, onOpenSettings }: DashboardProps) {
  const [flow, setFlow] = useState<{ relinkPath: string | null } | null>(null);
  const notices = useWatcherNoticeState(store);
  const controller = useValidationController();
  const paths = useStore(store, (s) => s.watchedPaths);
  const relinkPath = notices.needsRelink?.path ?? null;
  const banner = useStore(store, (s) => JSON.stringify(overallBanner(s, relinkPath !== null)));
  const overall = JSON.parse(banner) as StatusBannerValue | null;
  if (flow) {
    const back = () => setFlow(null);
    return (
      <OnboardingFlow
        store={store}
        onComplete={back}
        onCancel={back}
        onOpenSettings={() => {
          back();
          onOpenSettings();
        }}
      />
    );
  }
  const openFlow = (relink: string | null = null) => setFlow({ relinkPath: relink });
  const runCheck = () => void controller.runValidation();
  const resume = () => void resumeWatching(store).catch(() => {});
  const handlers = { retry: runCheck, signIn: onOpenSettings, resumeWatching: resume, relink: () => openFlow(relinkPath) };
  const path = controller.path;
  const failure = notices.sourceFailure;
  return (
    <div className="qb-dashboard">
      <section className="qb-card" aria-labelledby="qb-watched-heading">
        <h2 id="qb-watched-heading">Watched manuscripts</h2>
        {paths.length === 0 ? (
          <div className="qb-empty">
            <Icon name="folder" />
            <p>{NO_SOURCES_TEXT}</p>
            <Button onClick={() => openFlow()}>Add a manuscript</Button>
          </div>
        ) : (
          <SourceRows store={store} paths={paths} relinkPath={relinkPath} />
        )}
      </section>
      {failure ? (
        <NoticeCard
          code={failure.code}
          onAction={noticeAction(failure.code, {
            ...handlers,
            resumeWatching: () => void resumeWatching(store, [failure.path]).catch(() => {}),
            retry: () => {
              notices.dismissSourceFailure();
              runCheck();
            },
          })}
          onClose={notices.dismissSourceFailure}
        />
      ) : null}
      {relinkPath ? <div hidden data-needs-relink={relinkPath} /> : null}
      {overall && overall.kind !== "watching" ? (
        <OverallBanner banner={overall} onAction={(kind) => (kind === "retry" ? runCheck() : kind === "relink" ? openFlow(relinkPath) : kind === "resume_watching" ? resume() : onOpenSettings())} />
      ) : null}
      {path && !relinkPath && !failure ? <ValidationOffer store={store} path={path} /> : null}
      {path ? <NotSent store={store} path={path} /> : null}
      {path ? <IdentityConflictCard store={store} path={path} /> : null}
      {relinkPath ? (
        <RelinkCard key={relinkPath} store={store} path={relinkPath} onRelinked={(to) => void relinkMovedSource(store, relinkPath, to, notices.clearNeedsRelink)} />
      ) : null}
      {path ? <CheckPanel store={store} controller={controller} onOpenSettings={onOpenSettings} onRelink={() => openFlow(relinkPath)} /> : null}
    </div>
  );
}

function OverallBanner({ banner, onAction }: { banner: StatusBannerValue; onAction: (kind: string) => void }) {
  const spin = banner.kind === "connecting" || banner.kind === "syncing" || banner.kind === "validating";
  return (
    <div className={`qb-status-banner qb-status-banner--${banner.tone}`} data-banner={banner.kind}>
      <Icon name={BANNER_ICON[banner.kind] ?? "exclamation-circle"} spin={spin} />
      <div>
        <p className="qb-status-banner__title">{banner.title}</p>
        <p className="qb-status-banner__detail">{banner.detail}</p>
      </div>
      {banner.action ? (
        <Button size="sm" variant="outline" onClick={() => onAction(banner.action!.kind)}>
          {banner.action.label}
        </Button>
      ) : null}
    </div>
  );
}

function SourceRows({ store, paths, relinkPath }: { store: AppStore; paths: string[]; relinkPath: string | null }) {
  return (
    <ul className="qb-source-rows">
      {paths.map((p) => (
        <SourceRow key={p} store={store} path={p} many={paths.length > 1} needsRelink={relinkPath === p} />
      ))}
    </ul>
  );
}

function SourceRow({ store, path, many, needsRelink }: { store: AppStore; path: string; many: boolean; needsRelink: boolean }) {
  const focused = useStore(store, (s) => focusedSourcePath(s) === path);
  const title = useStore(store, (s) => s.sourceSettings[path]?.title ?? null);
  const badge = useStore(store, (s) => rowBanner(s, path, needsRelink)?.title ?? null);
  const tone = useStore(store, (s) => rowBanner(s, path, needsRelink)?.tone ?? null);
  const syncStatus = useStore(store, (s) => syncStateOf(s, path).status);
  const pending = useStore(store, (s) => syncStateOf(s, path).identityChoicePending === true);
  const cloudWarning = useStore(store, (s) => s.cloudSyncWarnings[path] ?? null);
  useEffect(() => {
    let current = true;
    invoke<unknown>("get_identity_conflict", { projectPath: path, transitionEpoch: accountSource().transitionEpoch() }).then(
      (answer) => {
        if (!current) return;
        const stored = typeof (answer as { stored_path?: unknown } | null)?.stored_path === "string";
        store.getState().setSyncStateFor(path, { identityChoicePending: stored });
      },
      () => {},
    );
    return () => {
      current = false;
    };
  }, [store, path, syncStatus]);
  const name = sourceName(path, title);
  const focus = () => store.getState().setFocusedPath(path);
  const label = (
    <>
      <Icon name="folder" />
      <span className="qb-source-row__name">{name}</span>
      {badge ? <Badge variant={(tone && BADGE_TONE[tone]) || "secondary"}>{badge}</Badge> : null}
    </>
  );
  return (
    <li className="qb-source-row">
      {many ? (
        <Button variant="outline" size="sm" title={path} aria-pressed={focused} onClick={focus}>
          {label}
        </Button>
      ) : (
        <div className="qb-source-row__current" title={path} aria-current="true">
          {label}
        </div>
      )}
      {pending ? (
        <p className="qb-source-row__copy" role="status">
          {COPY_WARNING}{" "}
          {!focused ? (
            <Button size="xs" variant="link" onClick={focus}>
              Choose what to do
            </Button>
          ) : null}
        </p>
      ) : null}
      {cloudWarning ? <p className="qb-source-row__cloud">{cloudWarning}</p> : null}
    </li>
  );
}

function NotSent({ store, path }: { store: AppStore; path: string }) {
  const sync = useStore(store, (s) => s.syncByPath[path]);
  const items = useMemo(() => notSentItems(sync), [sync]);
  if (items === null) {
    return (
      <p className="qb-not-sent qb-not-sent--unknown">
        <Icon name="question" /> {NOT_SENT_UNKNOWN}
      </p>
    );
  }
  if (items.length === 0) return null;
  return (
    <section className="qb-not-sent" aria-labelledby="qb-not-sent-heading">
      <h3 id="qb-not-sent-heading">Not sent to Quenbrix ({items.length})</h3>
      <p>These items were not checked. To send one, change its setting in Scrivener and sync again.</p>
      <ul>
        {items.map((item, i) => (
          <li key={i}>
            <span>{item.name}</span>{" "}
            <Badge variant="outline">
              <Icon name={item.state === "skipped" ? "prohibited" : "file"} /> {unitStatusLabels[item.state]}
            </Badge>
            {item.reason ? <p className="qb-not-sent__reason">{item.reason}</p> : null}
          </li>
        ))}
      </ul>
    </section>
  );
}

interface SavedRun {
  id?: string;
  source_unit?: string | null;
  rules_checked?: unknown;
  result?: { rules_checked?: unknown } | null;
}

const rulesCheckedText = (n: unknown) => (typeof n === "number" && Number.isFinite(n) ? `${n} rules checked` : "Rules checked: unknown");

function focusIsFree(panel: HTMLElement | null): boolean {
  const active = document.activeElement;
  return active === null || active === document.body || (panel !== null && panel.contains(active));
}

function CheckPanel({ store, controller, onOpenSettings, onRelink }: { store: AppStore; controller: ValidationController; onOpenSettings(): void; onRelink(): void }) {
  const path = controller.path as string;
  const platform = platformOfPath(path);
  const frequency = useStore(store, (s) => effectiveSourceSettings(s, path).frequency);
  const paused = useStore(store, (s) => effectiveSourceSettings(s, path).paused);
  const projectId = useStore(store, (s) => effectiveProjectId(s, path));
  const filtersRaw = useStore(store, (s) => s.findingFiltersByPath[path]);
  // The stored entry is what the filters are derived from: a change of it, and only that, derives them again.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const filters = useMemo(() => findingFiltersOf(store.getState(), path), [store, path, filtersRaw]);
  const observed = useStore(store, (s) => syncStateOf(s, path).observedSaveRevision);
  const delay = useStore(store, (s) => validationDelayOf(s, path));
  const { units, loaded } = useFocusedSourceUnits(store);
  const currency = useFindingCurrency(controller.findings, loaded ? units : null);
  const unitFacts = useMemo(() => ({ sceneNumbers: sceneNumbersByTitle(units), parents: unitParentsByTitle(units) }), [units]);
  const roles = useMemo(() => findingRoles(controller.findings, units), [controller.findings, units]);
  const v = controller.validation;
  const stale = v?.stale === true;
  const shown = useMemo(() => filterFindings(controller.findings, filters, stale), [controller.findings, filters, stale]);
  const noun: Noun = platform === "final_draft" ? "script" : "manuscript";
  const busy = controller.isValidating;
  const [chosenId, setChosenId] = useState<string | null>(null);
  const chosen = units.find((u) => u.id === chosenId) ?? units[0] ?? null;
  const [frequencyFailed, setFrequencyFailed] = useState(false);
  const [announcement, setAnnouncement] = useState("");
  const panelRef = useRef<HTMLDivElement>(null);
  const errorRef = useRef<HTMLDivElement>(null);
  const resultsRef = useRef<HTMLHeadingElement>(null);
  const previousStatus = useRef<ValidationStatus | null>(v?.status ?? null);
  const choiceId = useId();
  const status = v?.status ?? "idle";
  const findingsCount = controller.findings.length;
  useLayoutEffect(() => {
    const reaction = checkEndReaction(previousStatus.current, status, findingsCount, focusIsFree(panelRef.current));
    previousStatus.current = status;
    if (reaction.announcement !== null) setAnnouncement(reaction.announcement);
    if (reaction.focus === "error") errorRef.current?.focus();
    if (reaction.focus === "results") resultsRef.current?.focus();
  }, [status, findingsCount]);
  const setFilters = (patch: Partial<FindingFilters>) => store.getState().setFindingFiltersFor(path, patch);
  const actions = (f: Finding) => {
    const c = currency.get(f.id) ?? "unknown";
    return (
      <div className="qb-finding-actions">
        {c === "current" ? <OpenInAppButton platform={platform} projectPath={path} documentId={f.provenance?.document_id ?? null} /> : null}
        <CopyQuoteButton finding={f} units={loaded ? units : null} currency={c} />
      </div>
    );
  };
  const hasFindings = findingsCount > 0;
  const checkState = v ? checkStateOf(v) : "not_validated";
  const clean = isCleanResult(v, checkState, findingsCount);
  const pausedDetail = NoticeCatalogue.not_watched.detail;
  const disabled = busy || paused;
  const note = v ? freshnessNote(v, observed) : null;
  const runs = controller.historyRuns as SavedRun[];
  const errorCode = v?.status === "error" && !v.sourceUnitUnavailable ? (noticeCodeForError(controller.error) ?? "app_error") : null;
  return (
    <div className="qb-check-panel" data-check-panel={path} ref={panelRef}>
      <p className="qb-sr-only" aria-live="polite" role="status">
        {announcement}
      </p>
      <h2>Validation</h2>
      {controller.isConnected ? (
        <div className="qb-check-panel__controls">
          <label className="qb-checkbox">
            <input
              type="checkbox"
              checked={frequency !== "manual"}
              onChange={(e) => {
                setFrequencyFailed(false);
                void writeFrequency(store, path, e.target.checked ? "on_save" : "manual").then((ok) => setFrequencyFailed(!ok));
              }}
            />
            Validate automatically
          </label>
          {frequencyFailed ? <p role="alert">{OFFER_SAVE_FAILED}</p> : null}
          {units.length > 0 ? (
            <span className="qb-choice">
              <label htmlFor={choiceId}>Part of the manuscript to check</label>
              <select id={choiceId} value={chosen?.id ?? ""} disabled={disabled} onChange={(e) => setChosenId(e.target.value)}>
                {units.map((u) => (
                  <option key={u.id} value={u.id}>
                    {u.title}
                  </option>
                ))}
              </select>
              <Button variant="outline" disabled={disabled} title={paused ? pausedDetail : undefined} onClick={() => chosen && void controller.runUnitValidation(chosen)}>
                Check this scene
              </Button>
            </span>
          ) : null}
          <Button onClick={() => void controller.runValidation()} disabled={disabled} title={paused ? pausedDetail : undefined}>
            <Icon name={busy ? "loader" : "play"} spin={busy} /> {busy ? "Checking saved file…" : "Check saved file again"}
          </Button>
        </div>
      ) : null}
      {!controller.historyReadOnly && note ? (
        <div className="qb-freshness">
          <p>{note.lead}</p>
          {note.checked ? (
            <p>
              {note.checked.before}
              {note.checked.time ? <time dateTime={note.checked.time.iso}>{note.checked.time.text}</time> : null}
              {note.checked.after}
            </p>
          ) : null}
          {note.failed ? <p>{NOT_FINISHED_NOTE}</p> : null}
        </div>
      ) : null}
      {controller.historyReadOnly ? (
        <p className="qb-check-panel__scope">
          Prior check{controller.scopedUnit ? ` · ${controller.scopedUnit}` : ""} — this is a stored result
        </p>
      ) : controller.scopedUnit ? (
        <p className="qb-check-panel__scope">Checking {controller.scopedUnit}</p>
      ) : null}
      {runs.length > 0 ? (
        <ul className="qb-prior-checks" aria-label="Prior checks">
          {runs.map((run, i) => (
            <li key={run.id ?? i}>
              <Button variant="link" size="xs" onClick={() => run.id && void controller.reopenValidation(run.id)}>
                Reopen {run.source_unit || "the whole project"}
              </Button>{" "}
              {rulesCheckedText(run.rules_checked ?? run.result?.rules_checked)}
            </li>
          ))}
        </ul>
      ) : null}
      {paused ? <p>{pausedDetail}</p> : null}
      {v?.status === "error" ? (
        v.sourceUnitUnavailable ? (
          <div role="alert" tabIndex={-1} ref={errorRef}>
            <p>{SCENE_GONE_TEXT}</p>
            <p>Choose another scene or check the saved file again.</p>
          </div>
        ) : (
          <NoticeCard
            code={errorCode!}
            focusRef={errorRef}
            detail={noticeDetailForError(errorCode!, controller.error)}
            onAction={noticeAction(errorCode!, { retry: () => void controller.runValidation(), signIn: onOpenSettings, resumeWatching: () => void resumeWatching(store, [path]).catch(() => {}), relink: onRelink })}
          />
        )
      ) : null}
      {checkState === "queued" && delay !== null ? (
        <div role="status" className="qb-note qb-note--info" data-check-state="queued">
          <Icon name="clock" /> <strong>{CHANGE_DETECTED_TITLE}</strong> {savePickedUpText(delay)}
        </div>
      ) : null}
      {checkState === "stale" ? (
        <div className="qb-note qb-note--warning" data-check-state="stale">
          {STALE_TEXT}{" "}
          <Button size="sm" variant="outline" disabled={disabled} onClick={() => void controller.runValidation()}>
            Revalidate
          </Button>
        </div>
      ) : null}
      {v?.status === "complete" && (hasFindings || clean) ? (
        <h3 tabIndex={-1} ref={resultsRef}>
          Results
        </h3>
      ) : null}
      {v?.status !== "error" ? (
        hasFindings || controller.canUndo ? (
          <>
            {controller.classifyError ? <p role="alert">{controller.classifyError}</p> : null}
            {controller.canUndo ? (
              <p className="qb-undo-notice">
                {UNDO_NOTICE}{" "}
                <Button size="sm" variant="outline" onClick={controller.undoClassify}>
                  Undo
                </Button>
              </p>
            ) : null}
            {hasFindings ? (
              <>
                <SummaryLine result={(v?.results ?? null) as { rules_checked?: unknown } | null} findings={controller.findings} />
                <FilterBar filters={filters} onChange={setFilters} findings={controller.findings} platform={platform} stale={stale} />
                <FindingsList
                  findings={shown}
                  renderActions={actions}
                  onClassify={controller.historyReadOnly ? undefined : (f, c, extra) => void controller.classifyIssue(f, c, extra)}
                  projectId={projectId}
                  sceneNumbers={platform === "final_draft" ? unitFacts.sceneNumbers : undefined}
                  roles={platform === "final_draft" ? roles : undefined}
                  currency={currency}
                  noun={noun}
                  unitParents={unitFacts.parents}
                />
              </>
            ) : null}
          </>
        ) : clean ? (
          <CoverageSummaryView result={controller.coverageResults ?? v?.results} scope={controller.scopedUnit} />
        ) : (
          <p>{controller.isConnected ? (busy ? "Running validation..." : "Run a validation to see results here.") : "Connect to Quenbrix to run validations."}</p>
        )
      ) : null}
    </div>
  );
}

function CoverageSummaryView({ result, scope }: { result: unknown; scope: string | null }) {
  const summary = coverageSummary(result, scope);
  return (
    <section className="qb-coverage" aria-label="Coverage">
      <p className="qb-coverage__title">
        <Icon name={summary.allClear ? "check" : "exclamation-circle"} className={summary.allClear ? "qb-tone-success" : "qb-tone-warning"} /> {summary.title}
      </p>
      {summary.detail ? <p className="qb-coverage__detail">{summary.detail}</p> : null}
      <p className="qb-coverage__list-title" id="qb-coverage-list">
        What this check covered
      </p>
      <ul aria-labelledby="qb-coverage-list">
        {summary.items.map((item) => (
          <li key={item}>{item}</li>
        ))}
      </ul>
    </section>
  );
}
