// One onboarding flow's attempt at linking a manuscript: the pick (dialog, path check, watch,
// reader, analysis), the withdrawal of a manuscript the flow opened but did not link, and the
// removal chain that keeps those withdrawals in order.
import { invoke, recordDiagnosticEvent } from "../native/bridge";
import { watchLease } from "../store/transitions";
import type { AppStore } from "../store/appStore";
import { appStore } from "../store/pageStore";
import type { FdxParseResult, ScrivenerParseResult } from "../sync/sourceAdapter";
import { buildBinderTree, collectCharacterCues, summarizeFdxScript, summarizeScrivenerProject, type BinderTreeNode, type CharacterCues, type ManuscriptAnalysis } from "./analysis";
import { ALREADY_LINKED_TEXT, alreadyLinkedPath, checkManuscriptPath, describeLinkProblem, kindInfo, openNativeDialog, type ManuscriptKind } from "./kinds";

export type WatchLease = { path: string; ownerEpoch: number };

export interface ManuscriptPreview {
  kind: ManuscriptKind;
  path: string;
  project: ScrivenerParseResult | null;
  binderTree: BinderTreeNode[] | null;
  characterCues: CharacterCues | null;
  analysis: ManuscriptAnalysis;
  cloudWarning: string | null;
}

export interface LinkAttempt {
  open: boolean;
  linkCompleted: boolean;
  startedLease: WatchLease | null;
  removals: Promise<void>;
  store: AppStore;
}

export function createLinkAttempt(store: AppStore = appStore): LinkAttempt {
  return { open: true, linkCompleted: false, startedLease: null, removals: Promise.resolve(), store };
}

export type PickOutcome = { preview: ManuscriptPreview } | { rejection: string } | null;

export function withdrawSource(attempt: LinkAttempt, path: string): Promise<void> {
  let lease: WatchLease;
  if (attempt.startedLease && attempt.startedLease.path === path) {
    lease = attempt.startedLease;
    attempt.startedLease = null;
  } else {
    lease = watchLease(path);
  }
  attempt.removals = attempt.removals.then(() =>
    invoke("remove_source", lease).then(
      () => undefined,
      () => undefined,
    ),
  );
  return attempt.removals;
}

// The flow is gone: a watch it started for a manuscript it did not link is withdrawn.
export function closeLinkAttempt(attempt: LinkAttempt): void {
  attempt.open = false;
  if (attempt.startedLease && !attempt.linkCompleted) void withdrawSource(attempt, attempt.startedLease.path);
}

async function readManuscript(kind: ManuscriptKind, path: string): Promise<Omit<ManuscriptPreview, "kind" | "path">> {
  if (kind === "scrivener") {
    const project = await invoke<ScrivenerParseResult>("parse_scrivener_project", { path });
    const scope = { includeResearch: false, includeNonCompile: false };
    return {
      project,
      analysis: summarizeScrivenerProject(project, scope),
      binderTree: buildBinderTree(project, scope),
      characterCues: null,
      cloudWarning: project?.cloud_sync_warning ?? null,
    };
  }
  const script = await invoke<FdxParseResult>("parse_fdx_file", { path });
  return { project: null, analysis: summarizeFdxScript(script), binderTree: null, characterCues: collectCharacterCues(script), cloudWarning: null };
}

// The key the native side answers for a started watch (older answers carry none).
export function watchedPathOf(answer: unknown): string | null {
  const path = answer !== null && typeof answer === "object" ? (answer as { path?: unknown }).path : undefined;
  return typeof path === "string" && path !== "" ? path : null;
}

class ReaderFailed extends Error {}

export async function pickManuscript(attempt: LinkAttempt, kind: ManuscriptKind): Promise<PickOutcome> {
  let chosen: string | null = null;
  try {
    const answer = await openNativeDialog(kindInfo(kind).dialog);
    if (typeof answer !== "string") return null;
    const checked = checkManuscriptPath(answer, kind);
    if (!checked.ok) return { rejection: checked.message };
    // A manuscript that is already linked is never opened a second time: every exit of this
    // flow withdraws what it opened, and withdrawing a linked manuscript would delete its
    // stored source with its units.
    const linked = alreadyLinkedPath(answer, attempt.store.getState().watchedPaths);
    if (linked !== null) {
      attempt.store.getState().setFocusedPath(linked);
      return { rejection: ALREADY_LINKED_TEXT };
    }
    const picked = watchLease(answer);
    const watching = invoke<unknown>("start_watching", picked);
    void watching.then(
      (started) => {
        if (attempt.open || attempt.linkCompleted) return;
        const path = watchedPathOf(started) ?? answer;
        if (alreadyLinkedPath(path, attempt.store.getState().watchedPaths) === null) void invoke("remove_source", { ...picked, path }).catch(() => {});
      },
      () => {},
    );
    let started: unknown;
    try {
      started = await watching;
    } catch {
      recordDiagnosticEvent("watcher", "source_link_failed");
      return { rejection: describeLinkProblem(kind, "unreadable") };
    }
    if (!attempt.open) return null;
    // Every record of the manuscript is kept under the spelling the watch runs under, the one
    // each native command reads the path into; a linked folder may name a manuscript already linked.
    const path = watchedPathOf(started) ?? answer;
    const linkedAs = path === answer ? null : alreadyLinkedPath(path, attempt.store.getState().watchedPaths);
    if (linkedAs !== null) {
      attempt.store.getState().setFocusedPath(linkedAs);
      return { rejection: ALREADY_LINKED_TEXT };
    }
    const lease = { ...picked, path };
    attempt.startedLease = lease;
    chosen = path;
    let read: Omit<ManuscriptPreview, "kind" | "path">;
    try {
      read = await readManuscript(kind, path);
    } catch {
      throw new ReaderFailed();
    }
    if (read.analysis.summary.includedUnits === 0) {
      recordDiagnosticEvent("watcher", "source_link_failed");
      void withdrawSource(attempt, path);
      return { rejection: describeLinkProblem(kind, "empty") };
    }
    return { preview: { kind, path, ...read } };
  } catch (error) {
    if (error instanceof ReaderFailed) {
      recordDiagnosticEvent("parser", "source_parse_failed");
    } else {
      recordDiagnosticEvent("watcher", "source_link_failed");
      console.error("Failed to open source for onboarding", error);
    }
    if (chosen !== null) void withdrawSource(attempt, chosen);
    return { rejection: describeLinkProblem(kind, "unreadable") };
  }
}
