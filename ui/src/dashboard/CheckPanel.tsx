// The check panel of the focused manuscript: its controls, the freshness of its last check, the
// prior checks, and its results or, for a clean result, what the check covered.
import { memo, useEffect, useId, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useStore } from "zustand";

import { validationDelayOf } from "../checks/autoChecks";
import { checkStateOf, type ValidationController } from "../checks/controller";
import { OFFER_SAVE_FAILED, writeFrequency } from "../checks/ValidationOffer";
import type { Finding } from "../client/finding";
import { Button } from "../components/Button";
import { CHECK_ROW, CHECKBOX } from "../components/Checkbox";
import { Icon } from "../components/icons";
import { useFindingCurrency } from "../findings/currency";
import { CopyQuoteButton, FilterBar, FindingsList, SummaryLine, type Noun } from "../findings/FindingsList";
import { OpenInAppButton } from "../findings/OpenInApp";
import { filterFindings, findingRoles, sceneNumbersByTitle, unitParentsByTitle, type FindingFilters } from "../model/findings";
import { platformOfPath } from "../model/ids";
import { sceneTitleShown } from "../model/screenplay";
import { CHANGE_DETECTED_TITLE, savePickedUpText } from "../model/labels";
import { noticeAction, NoticeCatalogue, noticeCodeForError, noticeDetailForError } from "../notices/catalogue";
import { NoticeCard } from "../notices/NoticeCard";
import { resumeWatching } from "../status/publisher";
import { effectiveProjectId, effectiveSourceSettings, findingFiltersOf, manuscriptOf, syncStateOf } from "../store/appStore";
import type { ValidationStatus } from "../store/records";
import { useFocusedSourceUnits } from "../sync/sourceSessions";
import type { SourceUnitEntry } from "../sync/sourceAdapter";
import { checkEndReaction, coverageSummary, freshnessNote, isCleanResult, NOT_FINISHED_NOTE } from "./coverage";
import { Select } from "../components/Select";
import { Tooltip } from "../components/Tooltip";
import { sourceName } from "./SourceRows";
import { useAppStoreApi } from "../store/context";

export const UNDO_NOTICE = "Finding hidden from this list. Undo restores it here only and does not undo the server classification.";
export const SCENE_GONE_TEXT = "The selected scene is no longer available in the saved file.";
export const STALE_TEXT = "Your Loremark has changed since this check. Revalidate to refresh.";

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

export interface CheckPanelProps {
  controller: ValidationController;
  onOpenSettings(): void;
  onRelink(): void;
  // The saved file of a save revision was read whole.
  onRead(path: string, revision: number): void;
}

export function CheckPanel({ controller, onOpenSettings, onRelink, onRead }: CheckPanelProps) {
  const store = useAppStoreApi();
  const path = controller.path as string;
  const platform = platformOfPath(path);
  const frequency = useStore(store, (s) => effectiveSourceSettings(s, path).frequency);
  const paused = useStore(store, (s) => effectiveSourceSettings(s, path).paused);
  const projectId = useStore(store, (s) => effectiveProjectId(s, path));
  const title = useStore(store, (s) => manuscriptOf(s, path).settings?.title ?? null);
  const filtersRaw = useStore(store, (s) => manuscriptOf(s, path).findingFilters);
  // The stored entry is what the filters are derived from: a change of it, and only that, derives them again.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const filters = useMemo(() => findingFiltersOf(store.getState(), path), [store, path, filtersRaw]);
  const observed = useStore(store, (s) => syncStateOf(s, path).observedSaveRevision);
  const delay = useStore(store, (s) => validationDelayOf(s, path));
  // Only the units the findings name keep their texts in the panel: their passages are looked up.
  const named = useMemo(() => new Set(controller.findings.flatMap((f) => (f.sourceUnit ? [f.sourceUnit] : []))), [controller.findings]);
  const { units, loaded, readRevision } = useFocusedSourceUnits(store, named);
  useEffect(() => {
    if (readRevision !== null) onRead(path, readRevision);
  }, [path, readRevision, onRead]);
  const currency = useFindingCurrency(controller.findings, loaded ? units : null);
  const unitFacts = useMemo(() => ({ sceneNumbers: sceneNumbersByTitle(units), parents: unitParentsByTitle(units) }), [units]);
  const roles = useMemo(() => findingRoles(controller.findings, units), [controller.findings, units]);
  const v = controller.validation;
  const stale = v?.stale === true;
  const shown = useMemo(() => filterFindings(controller.findings, filters, stale), [controller.findings, filters, stale]);
  const script = platform === "final_draft";
  const noun: Noun = script ? "script" : "manuscript";
  const busy = controller.isValidating;
  const [chosenId, setChosenId] = useState<string | null>(null);
  const chosen = useMemo(() => units.find((u) => u.id === chosenId) ?? units[0] ?? null, [units, chosenId]);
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
  // While a check runs its results give way to a line of progress: the region keeps the height it
  // had when the check started, so that the page does not get shorter under the writer (the main
  // area's scroll clamps) and then longer again as the check ends.
  const resultsRegionRef = useRef<HTMLDivElement>(null);
  const resultsHeight = useRef(0);
  useLayoutEffect(() => {
    const region = resultsRegionRef.current;
    if (region === null) return;
    if (busy) {
      region.style.minHeight = resultsHeight.current > 0 ? `${resultsHeight.current}px` : "";
      return;
    }
    region.style.minHeight = "";
    resultsHeight.current = region.offsetHeight;
  });
  // A classified finding leaves the list with the button that classified it: the focus goes on to
  // the undo that follows rather than back to the top of the page.
  const undoRef = useRef<HTMLButtonElement>(null);
  useLayoutEffect(() => {
    const active = document.activeElement;
    if (controller.canUndo && (active === null || active === document.body)) undoRef.current?.focus();
  }, [controller.canUndo, findingsCount]);
  const setFilters = (patch: Partial<FindingFilters>) => store.getState().setFindingFiltersFor(path, patch);
  const actions = (f: Finding) => {
    const c = currency.get(f.id) ?? "unknown";
    return (
      <div className="flex flex-wrap gap-2">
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
    <section className="grid min-w-0 gap-3 rounded-lg border border-border bg-card p-4" data-check-panel={path} ref={panelRef} aria-labelledby={`${choiceId}-heading`}>
      <p className="sr-only" aria-live="polite" role="status">
        {announcement}
      </p>
      <div className="grid min-w-0 gap-0.5">
        <h2 id={`${choiceId}-heading`} className="m-0 text-base font-semibold">
          Validation
        </h2>
        {/* Which manuscript the panel checks, cut to one line; its whole path in the tooltip. */}
        <Tooltip text={path}>
          <p className="m-0 truncate text-sm text-muted-foreground" data-check-panel-name="" tabIndex={0}>
            {sourceName(path, title)}
          </p>
        </Tooltip>
      </div>
      {controller.isConnected ? (
        <div className="flex flex-wrap items-center gap-2">
          <label className={`${CHECK_ROW} qb-checkbox w-full`}>
            <input
              type="checkbox"
              className={CHECKBOX}
              checked={frequency !== "manual"}
              onChange={(e) => {
                setFrequencyFailed(false);
                void writeFrequency(store, path, e.target.checked ? "on_save" : "manual").then((ok) => setFrequencyFailed(!ok));
              }}
            />
            Validate automatically
          </label>
          {frequencyFailed ? (
            <p role="alert" className="m-0 w-full text-sm text-destructive">
              {OFFER_SAVE_FAILED}
            </p>
          ) : null}
          {units.length > 0 ? (
            <span className="flex w-full min-w-0 flex-wrap items-center gap-2">
              <label htmlFor={choiceId} className="sr-only">
                Part of the manuscript to check
              </label>
              <UnitChoice id={choiceId} units={units} script={script} value={chosen?.id ?? ""} disabled={disabled} onChoose={setChosenId} />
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
        <div className="qb-freshness grid gap-0.5 text-sm text-muted-foreground">
          <p className="m-0">{note.lead}</p>
          {note.checked ? (
            <p className="m-0">
              {note.checked.before}
              {note.checked.time ? <time dateTime={note.checked.time.iso}>{note.checked.time.text}</time> : null}
              {note.checked.after}
            </p>
          ) : null}
          {note.failed ? <p className="m-0">{NOT_FINISHED_NOTE}</p> : null}
        </div>
      ) : null}
      {controller.historyReadOnly ? (
        <p className="m-0 text-sm text-muted-foreground">Prior check{controller.scopedUnit ? ` · ${sceneTitleShown(controller.scopedUnit, script)}` : ""} — this is a stored result</p>
      ) : controller.scopedUnit && !busy && status === "complete" ? (
        // The scope is what the last check covered, known once it ended.
        <p className="m-0 truncate text-sm text-muted-foreground" data-check-scope>
          Checked {sceneTitleShown(controller.scopedUnit, script)}
        </p>
      ) : null}
      {runs.length > 0 ? (
        <ul className="m-0 grid list-none gap-1 p-0 text-sm" aria-label="Prior checks">
          {runs.map((run, i) => (
            <li key={run.id ?? i} className="min-w-0 break-words">
              <Button variant="link" size="xs" onClick={() => run.id && void controller.reopenValidation(run.id)}>
                Reopen {run.source_unit ? sceneTitleShown(run.source_unit, script) : "the whole project"}
              </Button>{" "}
              {rulesCheckedText(run.rules_checked ?? run.result?.rules_checked)}
            </li>
          ))}
        </ul>
      ) : null}
      {paused ? <p className="m-0 text-sm text-muted-foreground">{pausedDetail}</p> : null}
      {v?.status === "error" ? (
        v.sourceUnitUnavailable ? (
          <div role="alert" tabIndex={-1} ref={errorRef} className="grid gap-1 rounded-md border border-warning/45 bg-warning/10 p-3 text-sm">
            <p className="m-0 font-medium">{SCENE_GONE_TEXT}</p>
            <p className="m-0">Choose another scene or check the saved file again.</p>
          </div>
        ) : (
          <NoticeCard
            code={errorCode!}
            focusRef={errorRef}
            detail={noticeDetailForError(errorCode!, controller.error)}
            onAction={noticeAction(errorCode!, {
              retry: () => void controller.runValidation(),
              signIn: onOpenSettings,
              resumeWatching: () => void resumeWatching(store, [path]).catch(() => {}),
              relink: onRelink,
            })}
          />
        )
      ) : null}
      {checkState === "queued" && delay !== null ? (
        <div role="status" className="flex flex-wrap items-center gap-1 rounded-md bg-primary/8 p-2 text-sm" data-check-state="queued">
          <Icon name="clock" /> <strong>{CHANGE_DETECTED_TITLE}</strong> {savePickedUpText(delay)}
        </div>
      ) : null}
      {checkState === "stale" ? (
        <div className="flex flex-wrap items-center gap-1 rounded-md bg-warning/10 p-2 text-sm" data-check-state="stale">
          {STALE_TEXT}{" "}
          <Button size="sm" variant="outline" disabled={disabled} onClick={() => void controller.runValidation()}>
            Revalidate
          </Button>
        </div>
      ) : null}
      {v?.status !== "error" ? (
        <div className="grid min-w-0 gap-3" data-check-results="" ref={resultsRegionRef}>
          {v?.status === "complete" && (hasFindings || clean) ? (
            <h3 tabIndex={-1} ref={resultsRef} className="m-0 text-base font-semibold">
              Results
            </h3>
          ) : null}
          {hasFindings || controller.canUndo ? (
            <>
              {controller.classifyError ? (
                <p role="alert" className="m-0 text-sm text-destructive">
                  {controller.classifyError}
                </p>
              ) : null}
              {controller.canUndo ? (
                <p className="m-0 flex flex-wrap items-center gap-2 text-sm">
                  {UNDO_NOTICE}{" "}
                  <Button ref={undoRef} size="sm" variant="outline" onClick={controller.undoClassify}>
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
            <p className="m-0 text-sm text-muted-foreground">
              {controller.isConnected ? (busy ? "Running validation..." : "Run a validation to see results here.") : "Connect to Quenbrix to run validations."}
            </p>
          )}
        </div>
      ) : null}
    </section>
  );
}

// The list of every unit to check one of: a long screenplay lists thousands. The choice's state
// (its value, whether it is enabled) changes at every check's start and end, and every sync reads
// the units anew, mostly as they were: the options are drawn again only when a unit's id, title or
// place changed.
function UnitChoice({
  id,
  units,
  script,
  value,
  disabled,
  onChoose,
}: {
  id: string;
  units: readonly SourceUnitEntry[];
  script: boolean;
  value: string;
  disabled: boolean;
  onChoose(id: string): void;
}) {
  return (
    <Select id={id} className="min-w-0 flex-1" value={value} disabled={disabled} onChange={(e) => onChoose(e.target.value)}>
      <UnitOptions units={units} script={script} />
    </Select>
  );
}

function sameOptions(a: { units: readonly SourceUnitEntry[]; script: boolean }, b: { units: readonly SourceUnitEntry[]; script: boolean }): boolean {
  if (a.script !== b.script || a.units.length !== b.units.length) return false;
  if (a.units === b.units) return true;
  for (let i = 0; i < a.units.length; i += 1) {
    if (a.units[i].id !== b.units[i].id || a.units[i].title !== b.units[i].title) return false;
  }
  return true;
}

const UnitOptions = memo(function UnitOptions({ units, script }: { units: readonly SourceUnitEntry[]; script: boolean }) {
  return units.map((u) => (
    <option key={u.id} value={u.id}>
      {sceneTitleShown(u.title, script)}
    </option>
  ));
}, sameOptions);

function CoverageSummaryView({ result, scope }: { result: unknown; scope: string | null }) {
  const summary = coverageSummary(result, scope);
  return (
    <section className="grid gap-2 text-sm" aria-label="Coverage">
      <p className="m-0 flex items-center gap-1 font-semibold">
        <Icon name={summary.allClear ? "check" : "exclamation-circle"} className={summary.allClear ? "text-success" : "text-warning"} /> {summary.title}
      </p>
      {summary.detail ? <p className="m-0 text-muted-foreground">{summary.detail}</p> : null}
      <p className="m-0 font-medium" id="qb-coverage-list">
        What this check covered
      </p>
      <ul aria-labelledby="qb-coverage-list" className="m-0 grid list-disc gap-0.5 ps-5">
        {summary.items.map((item) => (
          <li key={item}>{item}</li>
        ))}
      </ul>
    </section>
  );
}
