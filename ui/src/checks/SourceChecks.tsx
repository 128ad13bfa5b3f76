// Where the page shows checks until the dashboard takes them over: the watched manuscripts (one of
// them focused), the focused one's check button, and its findings with their actions.
import { useEffect, useMemo, useState } from "react";
import { useStore } from "zustand";

import { Button } from "../components/Button";
import { useFindingCurrency } from "../findings/currency";
import { CopyQuoteButton, FilterBar, FindingsList, SummaryLine, type Noun } from "../findings/FindingsList";
import { OpenInAppButton } from "../findings/OpenInApp";
import { filterFindings, findingRoles, sceneNumbersByTitle, unitParentsByTitle, type FindingFilters } from "../model/findings";
import { platformOfPath } from "../model/ids";
import { NoticeCatalogue } from "../notices/catalogue";
import { effectiveProjectId, effectiveSourceSettings, findingFiltersOf, focusedSourcePath, type AppStore } from "../store/appStore";
import { useFocusedSourceUnits, useSourceSessions } from "../sync/sourceSessions";
import { useValidationController } from "./controller";
import type { Finding } from "./finding";
import { connectCheckPorts, type SessionSource } from "./sessionPorts";

export const UNDO_NOTICE = "Finding hidden from this list. Undo restores it here only and does not undo the server classification.";
export const SCENE_GONE_TEXT = "The selected scene is no longer available in the saved file.";

export function sourceName(path: string, title?: string | null): string {
  const own = title?.trim();
  if (own) return own;
  return path.split(/[/\\]/).filter(Boolean).at(-1) ?? path;
}

// Mounted inside the page's session provider: the checks read the sessions only once they are
// connected, so the first render already sees the real context.
export function SourceChecks({ store, sessions: given }: { store: AppStore; sessions?: SessionSource }) {
  const provided = useSourceSessions();
  const sessions = given ?? provided;
  const [connected, setConnected] = useState(false);
  useEffect(() => {
    if (!sessions) return;
    const off = connectCheckPorts(sessions, store);
    setConnected(true);
    return () => {
      off();
      setConnected(false);
    };
  }, [sessions, store]);
  const paths = useStore(store, (s) => s.watchedPaths);
  if (!connected || paths.length === 0) return null;
  return (
    <section className="qb-source-checks" aria-label="Watched manuscripts">
      <SourceRows store={store} paths={paths} />
      <CheckPanel store={store} />
    </section>
  );
}

function SourceRows({ store, paths }: { store: AppStore; paths: string[] }) {
  const focused = useStore(store, focusedSourcePath);
  const settings = useStore(store, (s) => s.sourceSettings);
  const names = paths.map((p) => [p, sourceName(p, settings[p]?.title)] as const);
  if (names.length === 1) {
    return <p className="qb-source-row" aria-current="true" title={names[0][0]}>{names[0][1]}</p>;
  }
  return (
    <div className="qb-source-rows">
      {names.map(([path, name]) => (
        <Button key={path} variant="outline" size="sm" title={path} aria-pressed={path === focused} onClick={() => store.getState().setFocusedPath(path)}>
          {name}
        </Button>
      ))}
    </div>
  );
}

function CheckPanel({ store }: { store: AppStore }) {
  const controller = useValidationController();
  const path = controller.path as string;
  const platform = platformOfPath(path);
  const paused = useStore(store, (s) => effectiveSourceSettings(s, path).paused);
  const projectId = useStore(store, (s) => effectiveProjectId(s, path));
  const filtersRaw = useStore(store, (s) => s.findingFiltersByPath[path]);
  // The stored entry is what the filters are derived from: a change of it, and only that, derives them again.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const filters = useMemo(() => findingFiltersOf(store.getState(), path), [store, path, filtersRaw]);
  const { units, loaded } = useFocusedSourceUnits(store);
  const currency = useFindingCurrency(controller.findings, loaded ? units : null);
  const unitFacts = useMemo(() => ({ sceneNumbers: sceneNumbersByTitle(units), parents: unitParentsByTitle(units) }), [units]);
  const roles = useMemo(() => findingRoles(controller.findings, units), [controller.findings, units]);
  const v = controller.validation;
  const stale = v?.stale === true;
  const shown = useMemo(() => filterFindings(controller.findings, filters, stale), [controller.findings, filters, stale]);
  const noun: Noun = platform === "final_draft" ? "script" : "manuscript";
  const busy = controller.isValidating;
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
  const hasFindings = controller.findings.length > 0;
  return (
    <div className="qb-check-panel" data-check-panel={path}>
      <h2>Validation</h2>
      {controller.isConnected ? (
        <Button onClick={() => void controller.runValidation()} disabled={busy || paused} title={paused ? NoticeCatalogue.not_watched.detail : undefined}>
          {busy ? "Checking saved file…" : "Check saved file again"}
        </Button>
      ) : null}
      {v?.status === "error" ? (
        v.sourceUnitUnavailable ? (
          <div role="alert">
            <p>{SCENE_GONE_TEXT}</p>
            <p>Choose another scene or check the saved file again.</p>
          </div>
        ) : (
          <p role="alert" className="qb-check-error">{v.error}</p>
        )
      ) : null}
      {v?.status === "complete" && (hasFindings || v.results) ? <h3 tabIndex={-1}>Results</h3> : null}
      {v?.status !== "error" ? (
        hasFindings || controller.canUndo ? (
          <>
            {controller.classifyError ? <p role="alert">{controller.classifyError}</p> : null}
            {controller.canUndo ? (
              <p className="qb-undo-notice">
                {UNDO_NOTICE} <Button size="sm" variant="outline" onClick={controller.undoClassify}>Undo</Button>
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
        ) : v?.results && !busy ? (
          <SummaryLine result={v.results as { rules_checked?: unknown }} findings={[]} />
        ) : (
          <p>{controller.isConnected ? (busy ? "Running validation..." : "Run a validation to see results here.") : "Connect to Quenbrix to run validations."}</p>
        )
      ) : null}
    </div>
  );
}
