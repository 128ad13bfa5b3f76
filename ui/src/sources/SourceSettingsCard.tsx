// One watched manuscript's card in the settings: its project, how often it is checked, its watch,
// what a Scrivener project reads, and stopping it altogether.
import { useMemo, useState, type ReactNode } from "react";
import { useStore } from "zustand";

import { watchLease } from "../store/transitions";
import { Button, TEXT_LINK } from "../components/Button";
import { Card } from "../components/Card";
import { CardError } from "../components/CardError";
import { CHECK_ROW, CHECKBOX } from "../components/Checkbox";
import { ConfirmAction, ConfirmCancel, ConfirmDialog, DIALOG_ACTIONS } from "../components/Dialog";
import { Label } from "../components/Input";
import { Select } from "../components/Select";
import { TruncatedText } from "../components/Tooltip";
import { invoke } from "../native/bridge";
import { useProjectList } from "../projects/projects";
import { OnboardingFlow } from "../onboarding/OnboardingFlow";
import { effectiveSourceSettings, manuscriptOf } from "../store/appStore";
import type { ValidationFrequency } from "../store/records";
import { defaultProjectLabel, displayName, excludedLine, projectChangeText } from "./texts";
import { SettingsWriteChain } from "./writeChain";
import { useAppStoreApi } from "../store/context";

export const DEFAULT_CHOICE = "__default__";
export const REMOVE_FAILED_TEXT = "Quenbrix couldn't remove this manuscript. Try stopping it again.";
export const PAUSE_FAILED_TEXT = "Quenbrix couldn't pause watching this manuscript.";
export const RESUME_FAILED_TEXT = "Quenbrix couldn't resume watching this manuscript.";

export const FREQUENCY_CHOICES: readonly { value: ValidationFrequency; label: string }[] = [
  { value: "manual", label: "Manual only" },
  { value: "on_save", label: "On save" },
  { value: "idle", label: "Idle after save (30s)" },
];

// A question with its two answers as a modal: the focus is held inside it and goes back to the
// button that asked, and Escape or Cancel closes it unchanged.
function Confirm({ title, children, confirm, onConfirm, onCancel }: { title: string; children: ReactNode; confirm: string; onConfirm(): void; onCancel(): void }) {
  return (
    <ConfirmDialog open onOpenChange={(open) => (open ? undefined : onCancel())} title={title} description={children}>
      <div className={DIALOG_ACTIONS}>
        <ConfirmCancel asChild>
          <Button variant="outline">Cancel</Button>
        </ConfirmCancel>
        <ConfirmAction asChild>
          <Button variant="destructive" onClick={onConfirm}>
            {confirm}
          </Button>
        </ConfirmAction>
      </div>
    </ConfirmDialog>
  );
}

export function SourceSettingsCard({ path }: { path: string }) {
  const store = useAppStoreApi();
  const settings = useStore(store, (s) => manuscriptOf(s, path).settings);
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
    <Card aria-label={name} data-source-card={path} className="grid gap-3 text-sm">
      <h5 className="m-0 min-w-0 text-base font-semibold">
        <TruncatedText text={name} />
      </h5>
      <Label>
        Project
        <Select aria-label={`Project for ${name}`} value={current.projectId ?? DEFAULT_CHOICE} onChange={(e) => chooseProject(e.target.value)}>
          <option value={DEFAULT_CHOICE}>{defaultName !== null ? `Use default (${defaultName})` : "Use default project"}</option>
          {list.projects.map((p) => (
            <option key={p.id} value={p.id}>
              {p.name}
            </option>
          ))}
          {current.projectId !== null && !list.projects.some((p) => p.id === current.projectId) ? <option value={current.projectId}>{current.projectId}</option> : null}
        </Select>
      </Label>
      {effectiveProject !== null ? (
        <p className="m-0 text-muted-foreground">
          Syncing to {nameOf(effectiveProject)}
          {current.projectId === null ? " (default)" : ""}
        </p>
      ) : (
        <p className="m-0 text-warning" role="alert">
          No project — pick one above or set a default to sync this folder.
        </p>
      )}
      <div className="flex flex-wrap items-end gap-2">
        <Label className="min-w-0 flex-1">
          Validation frequency
          <Select className="w-full" value={current.frequency} onChange={(e) => void chain.change({ frequency: e.target.value as ValidationFrequency })}>
            {FREQUENCY_CHOICES.map((c) => (
              <option key={c.value} value={c.value}>
                {c.label}
              </option>
            ))}
          </Select>
        </Label>
        <Button variant="outline" size="sm" aria-label={`${current.paused ? "Resume" : "Pause"} watching ${name}`} onClick={() => void togglePause()}>
          {current.paused ? "Resume" : "Pause"}
        </Button>
      </div>
      {current.paused ? <p className="m-0 text-muted-foreground">Paused — this manuscript is not watched or validated.</p> : null}
      {pauseError ? (
        <p role="alert" className="m-0 text-destructive">
          {pauseError}{" "}
          <button type="button" className={TEXT_LINK} onClick={() => void togglePause()}>
            Try again
          </button>
        </p>
      ) : null}
      {scriv ? (
        <fieldset className="m-0 grid min-w-0 gap-2 rounded-md border border-border p-3">
          <legend className="px-1 text-xs font-semibold text-muted-foreground">Compile behavior</legend>
          <label className={CHECK_ROW}>
            <input type="checkbox" className={CHECKBOX} checked={current.includeNonCompile} onChange={(e) => void chain.change({ includeNonCompile: e.target.checked })} /> Include documents
            marked “Do not compile”
          </label>
          <label className={CHECK_ROW}>
            <input type="checkbox" className={CHECKBOX} checked={current.includeResearch} onChange={(e) => void chain.change({ includeResearch: e.target.checked })} /> Include notes &amp;
            research material
          </label>
          {current.excludedUnitIds.length > 0 ? <p className="m-0 text-muted-foreground">{excludedLine(current.excludedUnitIds.length)}</p> : null}
        </fieldset>
      ) : null}
      <Button variant="outline" size="sm" className="justify-self-start text-destructive!" onClick={() => setConfirmStop(true)}>
        Stop watching this manuscript
      </Button>
      <CardError text={saveError} />
      {confirmProject ? (
        <Confirm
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
        </Confirm>
      ) : null}
      {confirmStop ? (
        <Confirm title="Stop watching this manuscript?" confirm="Stop watching" onCancel={() => setConfirmStop(false)} onConfirm={() => void stop()}>
          <strong>{name}</strong> will be removed from this Companion: the file watcher stops, its local settings and findings here are discarded, and no further changes are synced. Nothing on
          your disk is touched.{" "}
          {effectiveProject !== null ? (
            <>
              Material already synced to <strong>{nameOf(effectiveProject)}</strong> on Quenbrix is <strong>not</strong> deleted — remove it there if you want it gone.
            </>
          ) : (
            <>
              Anything already synced to Quenbrix is <strong>not</strong> deleted — remove it there if you want it gone.
            </>
          )}
        </Confirm>
      ) : null}
    </Card>
  );
}

export function WatchedManuscriptsSection() {
  const store = useAppStoreApi();
  const paths = useStore(store, (s) => s.watchedPaths);
  const [adding, setAdding] = useState(false);
  if (adding) {
    const back = () => setAdding(false);
    return <OnboardingFlow onComplete={back} onOpenSettings={back} onCancel={back} />;
  }
  return (
    <section className="mt-3 grid min-w-0 gap-2 text-sm" aria-labelledby="qb-watched-heading">
      <div className="flex items-center justify-between gap-2">
        <h4 id="qb-watched-heading" className="m-0 text-sm font-semibold">
          Watched manuscripts
        </h4>
        <Button variant="outline" size="sm" onClick={() => setAdding(true)}>
          Add manuscript
        </Button>
      </div>
      <p className="m-0 text-muted-foreground">Scrivener and Final Draft manuscripts you link are listed here.</p>
      {paths.length === 0 ? <p className="m-0">No manuscripts watched yet. Add a Scrivener or Final Draft manuscript.</p> : paths.map((p) => <SourceSettingsCard key={p} path={p} />)}
    </section>
  );
}
