// One watched manuscript's card in the settings: its project, how often it is checked, its watch,
// what a Scrivener project reads, and stopping it altogether.
import { useId, useMemo, useState, type ReactNode } from "react";
import { useStore } from "zustand";

import { watchLease } from "../store/transitions";
import { CardError } from "../components/CardError";
import { invoke } from "../native/bridge";
import { useProjectList } from "../projects/projects";
import { OnboardingFlow } from "../onboarding/OnboardingFlow";
import { effectiveSourceSettings, type AppStore } from "../store/appStore";
import { appStore } from "../store/pageStore";
import type { ValidationFrequency } from "../store/records";
import { defaultProjectLabel, displayName, excludedLine, projectChangeText } from "./texts";
import { SettingsWriteChain } from "./writeChain";

export const DEFAULT_CHOICE = "__default__";
export const REMOVE_FAILED_TEXT = "Quenbrix couldn't remove this manuscript. Try stopping it again.";
export const PAUSE_FAILED_TEXT = "Quenbrix couldn't pause watching this manuscript.";
export const RESUME_FAILED_TEXT = "Quenbrix couldn't resume watching this manuscript.";

export const FREQUENCY_CHOICES: readonly { value: ValidationFrequency; label: string }[] = [
  { value: "manual", label: "Manual only" },
  { value: "on_save", label: "On save" },
  { value: "idle", label: "Idle after save (30s)" },
];

function ConfirmDialog({ title, children, confirm, onConfirm, onCancel }: { title: string; children: ReactNode; confirm: string; onConfirm(): void; onCancel(): void }) {
  const id = useId();
  return (
    <div className="qb-dialog" role="dialog" aria-modal="true" aria-labelledby={id}>
      <h6 id={id}>{title}</h6>
      <p>{children}</p>
      <div className="qb-dialog__actions">
        <button type="button" onClick={onCancel}>
          Cancel
        </button>
        <button type="button" onClick={onConfirm}>
          {confirm}
        </button>
      </div>
    </div>
  );
}

export function SourceSettingsCard({ path, store = appStore }: { path: string; store?: AppStore }) {
  const settings = useStore(store, (s) => s.sourceSettings[path]);
  const activeProjectId = useStore(store, (s) => s.activeProjectId);
  const indexed = useStore(store, (s) => s.indexedPaths.includes(path));
  const token = useStore(store, (s) => s.token);
  const list = useProjectList(token);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [pauseError, setPauseError] = useState<string | null>(null);
  const [confirmProject, setConfirmProject] = useState<{ id: string | null } | null>(null);
  const [confirmStop, setConfirmStop] = useState(false);
  const chain = useMemo(() => new SettingsWriteChain(store, path, setSaveError), [store, path]);
  // Recomputed from the store's entry: the selector above keeps renders to this card's changes.
  void settings;
  const current = effectiveSourceSettings(store.getState(), path);
  const name = displayName(path, current.title);
  const nameOf = (id: string) => list.projects.find((p) => p.id === id)?.name ?? id;
  const effectiveProject = current.projectId ?? activeProjectId;
  const defaultName = activeProjectId !== null ? nameOf(activeProjectId) : null;
  const scriv = /\.scriv$/i.test(path.replace(/[/\\]+$/, ""));

  const chooseProject = (value: string) => {
    const id = value === DEFAULT_CHOICE ? null : value;
    if (id === (current.projectId ?? null)) return;
    if (indexed) setConfirmProject({ id });
    else void chain.change({ projectId: id });
  };

  const togglePause = async () => {
    const previous = chain.current();
    const target = !previous.paused;
    store.getState().updateSourceSettings(path, { paused: target });
    setPauseError(null);
    let watchChanged = false;
    const ok = await chain.save({ ...previous, paused: target }, previous, {
      beforeWrite: async () => {
        try {
          await invoke(target ? "stop_watching" : "start_watching", watchLease(path));
          watchChanged = true;
        } catch (error) {
          console.error(`[SourceCard] Failed to ${target ? "pause" : "resume"} watcher:`, error);
          throw error;
        }
      },
      onFailure: () => setPauseError(target ? PAUSE_FAILED_TEXT : RESUME_FAILED_TEXT),
    });
    if (!ok && watchChanged) void invoke(target ? "start_watching" : "stop_watching", watchLease(path)).catch(() => {});
  };

  const stop = async () => {
    setConfirmStop(false);
    setSaveError(null);
    try {
      await invoke("remove_source", watchLease(path));
      store.getState().removeWatchedPath(path);
    } catch {
      setSaveError(REMOVE_FAILED_TEXT);
    }
  };

  return (
    <section className="qb-card qb-source-card" aria-label={name} data-source-card={path}>
      <h5 className="qb-card__title">{name}</h5>
      <label>
        Project
        <select aria-label={`Project for ${name}`} value={current.projectId ?? DEFAULT_CHOICE} onChange={(e) => chooseProject(e.target.value)}>
          <option value={DEFAULT_CHOICE}>{defaultName !== null ? `Use default (${defaultName})` : "Use default project"}</option>
          {list.projects.map((p) => (
            <option key={p.id} value={p.id}>
              {p.name}
            </option>
          ))}
          {current.projectId !== null && !list.projects.some((p) => p.id === current.projectId) ? <option value={current.projectId}>{current.projectId}</option> : null}
        </select>
      </label>
      {effectiveProject !== null ? (
        <p className="qb-source-card__project">
          Syncing to {nameOf(effectiveProject)}
          {current.projectId === null ? " (default)" : ""}
        </p>
      ) : (
        <p className="qb-source-card__project" role="alert">
          No project — pick one above or set a default to sync this folder.
        </p>
      )}
      <div className="qb-source-card__watch">
        <label>
          Validation frequency
          <select value={current.frequency} onChange={(e) => void chain.change({ frequency: e.target.value as ValidationFrequency })}>
            {FREQUENCY_CHOICES.map((c) => (
              <option key={c.value} value={c.value}>
                {c.label}
              </option>
            ))}
          </select>
        </label>
        <button type="button" aria-label={`${current.paused ? "Resume" : "Pause"} watching ${name}`} onClick={() => void togglePause()}>
          {current.paused ? "Resume" : "Pause"}
        </button>
      </div>
      {current.paused ? <p>Paused — this manuscript is not watched or validated.</p> : null}
      {pauseError ? (
        <p role="alert">
          {pauseError}{" "}
          <button type="button" onClick={() => void togglePause()}>
            Try again
          </button>
        </p>
      ) : null}
      {scriv ? (
        <fieldset className="qb-source-card__compile">
          <legend>Compile behavior</legend>
          <label>
            <input type="checkbox" checked={current.includeNonCompile} onChange={(e) => void chain.change({ includeNonCompile: e.target.checked })} /> Include documents marked “Do not compile”
          </label>
          <label>
            <input type="checkbox" checked={current.includeResearch} onChange={(e) => void chain.change({ includeResearch: e.target.checked })} /> Include notes &amp; research material
          </label>
          {current.excludedUnitIds.length > 0 ? <p>{excludedLine(current.excludedUnitIds.length)}</p> : null}
        </fieldset>
      ) : null}
      <button type="button" className="qb-button--small" onClick={() => setConfirmStop(true)}>
        Stop watching this manuscript
      </button>
      <CardError text={saveError} />
      {confirmProject ? (
        <ConfirmDialog
          title="Change the Quenbrix project?"
          confirm="Change project"
          onCancel={() => setConfirmProject(null)}
          onConfirm={() => {
            const id = confirmProject.id;
            setConfirmProject(null);
            void chain.change({ projectId: id });
          }}
        >
          {projectChangeText(confirmProject.id === null ? defaultProjectLabel(defaultName) : nameOf(confirmProject.id), effectiveProject !== null ? nameOf(effectiveProject) : null)}
        </ConfirmDialog>
      ) : null}
      {confirmStop ? (
        <ConfirmDialog title="Stop watching this manuscript?" confirm="Stop watching" onCancel={() => setConfirmStop(false)} onConfirm={() => void stop()}>
          <strong>{name}</strong> will be removed from this Companion: the file watcher stops, its local settings and findings here are discarded, and no further changes are synced. Nothing on your disk is touched.{" "}
          {effectiveProject !== null ? (
            <>
              Material already synced to <strong>{nameOf(effectiveProject)}</strong> on Quenbrix is <strong>not</strong> deleted — remove it there if you want it gone.
            </>
          ) : (
            <>
              Anything already synced to Quenbrix is <strong>not</strong> deleted — remove it there if you want it gone.
            </>
          )}
        </ConfirmDialog>
      ) : null}
    </section>
  );
}

export function WatchedManuscriptsSection({ store = appStore }: { store?: AppStore }) {
  const paths = useStore(store, (s) => s.watchedPaths);
  const [adding, setAdding] = useState(false);
  if (adding) {
    const back = () => setAdding(false);
    return <OnboardingFlow store={store} onComplete={back} onOpenSettings={back} onCancel={back} />;
  }
  return (
    <section className="qb-watched" aria-labelledby="qb-watched-heading">
      <h4 id="qb-watched-heading">Watched manuscripts</h4>
      <button type="button" className="qb-button--small" onClick={() => setAdding(true)}>
        Add manuscript
      </button>
      <p>Scrivener and Final Draft manuscripts you link are listed here.</p>
      {paths.length === 0 ? <p>No manuscripts watched yet. Add a Scrivener or Final Draft manuscript.</p> : paths.map((p) => <SourceSettingsCard key={p} path={p} store={store} />)}
    </section>
  );
}
