// The first block of the settings' projects: the default project of every manuscript that has not
// chosen its own, and the creation of a new project.
import { useState } from "react";
import { useStore } from "zustand";

import { useProjectList } from "./projects";
import { Button, TEXT_LINK } from "../components/Button";
import { Input } from "../components/Input";
import { Select } from "../components/Select";

import { useAppStoreApi } from "../store/context";

const SECTION = "grid min-w-0 gap-2 text-sm";
const HEADING = "m-0 text-sm font-semibold";

export const CREATE_PROJECT_FAILED = "Couldn't create that project. Try again.";

export function DefaultProjectPicker() {
  const store = useAppStoreApi();
  const token = useStore(store, (s) => s.token);
  const activeProjectId = useStore(store, (s) => s.activeProjectId);
  const list = useProjectList(token);
  const [name, setName] = useState("");
  const [creating, setCreating] = useState(false);
  const [createError, setCreateError] = useState<string | null>(null);

  if (token === null) {
    return (
      <section className={SECTION} aria-labelledby="qb-default-project-heading">
        <h4 id="qb-default-project-heading" className={HEADING}>
          Default project
        </h4>
        <p className="m-0 text-muted-foreground">Sign in to choose a default project.</p>
      </section>
    );
  }

  const loading = list.status === "loading";
  const create = async () => {
    const trimmed = name.trim();
    if (creating || trimmed === "") return;
    setCreating(true);
    setCreateError(null);
    try {
      const project = await list.createProject(trimmed);
      store.getState().setActiveProjectId(project.id);
      setName("");
    } catch {
      setCreateError(CREATE_PROJECT_FAILED);
    } finally {
      setCreating(false);
    }
  };

  return (
    <section className={SECTION} aria-labelledby="qb-default-project-heading">
      <h4 id="qb-default-project-heading" className={HEADING}>
        Default project
      </h4>
      <p className="m-0 text-muted-foreground">Used for any watched folder that hasn't picked its own. Each folder can override this in its card below.</p>
      <Select
        aria-label="Default Quenbrix project"
        className="w-full"
        disabled={loading}
        value={activeProjectId ?? ""}
        onChange={(e) => store.getState().setActiveProjectId(e.target.value === "" ? null : e.target.value)}
      >
        <option value="">{loading ? "Loading projects…" : "No default"}</option>
        {list.projects.map((p) => (
          <option key={p.id} value={p.id}>
            {p.name}
          </option>
        ))}
        {activeProjectId !== null && !loading && !list.projects.some((p) => p.id === activeProjectId) ? <option value={activeProjectId}>{activeProjectId}</option> : null}
      </Select>
      {list.status === "error" ? (
        <p role="alert" className="m-0 text-destructive">
          {list.errorKind === "connectivity" ? "Couldn't load your projects. Check your connection and try again." : "Couldn't load your projects. Try again."}{" "}
          <button type="button" className={TEXT_LINK} onClick={list.retry}>
            Retry
          </button>
        </p>
      ) : null}
      {list.status === "stale" ? (
        <p className="m-0">
          This list may be out of date.{" "}
          <button type="button" className={TEXT_LINK} onClick={list.retry}>
            Retry
          </button>
        </p>
      ) : null}
      <div className="flex min-w-0 gap-2">
        <Input type="text" aria-label="New project name" placeholder="New project name" value={name} onChange={(e) => setName(e.target.value)} />
        <Button variant="secondary" disabled={creating || name.trim() === ""} onClick={() => void create()}>
          Create project
        </Button>
      </div>
      {createError ? (
        <p role="alert" className="m-0 text-destructive">
          {createError}
        </p>
      ) : null}
    </section>
  );
}
