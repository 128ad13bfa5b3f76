// The first block of the settings' projects: the default project of every manuscript that has not
// chosen its own, and the creation of a new project.
import { useState } from "react";
import { useStore } from "zustand";

import { useProjectList } from "./projects";
import type { AppStore } from "../store/appStore";
import { appStore } from "../store/pageStore";

export const CREATE_PROJECT_FAILED = "Couldn't create that project. Try again.";

export function DefaultProjectPicker({ store = appStore }: { store?: AppStore }) {
  const token = useStore(store, (s) => s.token);
  const activeProjectId = useStore(store, (s) => s.activeProjectId);
  const list = useProjectList(token);
  const [name, setName] = useState("");
  const [creating, setCreating] = useState(false);
  const [createError, setCreateError] = useState<string | null>(null);

  if (token === null) {
    return (
      <section className="qb-default-project" aria-labelledby="qb-default-project-heading">
        <h4 id="qb-default-project-heading">Default project</h4>
        <p>Sign in to choose a default project.</p>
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
    <section className="qb-default-project" aria-labelledby="qb-default-project-heading">
      <h4 id="qb-default-project-heading">Default project</h4>
      <p>Used for any watched folder that hasn't picked its own. Each folder can override this in its card below.</p>
      <select aria-label="Default Quenbrix project" disabled={loading} value={activeProjectId ?? ""} onChange={(e) => store.getState().setActiveProjectId(e.target.value === "" ? null : e.target.value)}>
        <option value="">{loading ? "Loading projects…" : "No default"}</option>
        {list.projects.map((p) => (
          <option key={p.id} value={p.id}>
            {p.name}
          </option>
        ))}
        {activeProjectId !== null && !loading && !list.projects.some((p) => p.id === activeProjectId) ? <option value={activeProjectId}>{activeProjectId}</option> : null}
      </select>
      {list.status === "error" ? (
        <p role="alert">
          {list.errorKind === "connectivity" ? "Couldn't load your projects. Check your connection and try again." : "Couldn't load your projects. Try again."}{" "}
          <button type="button" className="qb-button--underline" onClick={list.retry}>
            Retry
          </button>
        </p>
      ) : null}
      {list.status === "stale" ? (
        <p>
          This list may be out of date.{" "}
          <button type="button" className="qb-button--underline" onClick={list.retry}>
            Retry
          </button>
        </p>
      ) : null}
      <div className="qb-default-project__create">
        <input type="text" aria-label="New project name" placeholder="New project name" value={name} onChange={(e) => setName(e.target.value)} />
        <button type="button" disabled={creating || name.trim() === ""} onClick={() => void create()}>
          Create project
        </button>
      </div>
      {createError ? <p role="alert">{createError}</p> : null}
    </section>
  );
}
