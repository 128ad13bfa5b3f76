// The preview of a picked manuscript: what will be read and what is set aside, the sections the
// writer may leave out, and the book on the service it goes to.
import { useId, useRef, useState } from "react";
import { useStore } from "zustand";

import { AccountCard } from "../account/AccountCard";
import type { BinderTreeNode } from "../linking/analysis";
import type { ManuscriptPreview } from "../linking/attempt";
import { lastSegment } from "../linking/kinds";
import type { AppStore } from "../store/appStore";
import { BookCreation, countText, cueNames, cuesSentence, readSentence, syncSentence } from "./bookChoice";
import { useProjectList } from "../projects/projects";

export const CREATE_BOOK_FAILED = "We couldn't create the book. Try again; nothing is duplicated.";

function BinderTree({ nodes, excluded, onToggle }: { nodes: BinderTreeNode[]; excluded: readonly string[]; onToggle(id: string, checked: boolean): void }) {
  return (
    <ul className="qb-binder">
      {nodes.map((node, i) => (
        <li key={node.id ?? `n${i}`}>
          {node.kind === "document" && node.id !== null ? (
            <label>
              <input type="checkbox" checked={!excluded.includes(node.id)} onChange={(e) => onToggle(node.id as string, e.target.checked)} /> {node.title}
            </label>
          ) : (
            <span className="qb-binder__heading">{node.title}</span>
          )}
          {node.children.length > 0 ? <BinderTree nodes={node.children} excluded={excluded} onToggle={onToggle} /> : null}
        </li>
      ))}
    </ul>
  );
}

export interface BookPreviewProps {
  preview: ManuscriptPreview;
  store: AppStore;
  excluded: string[];
  onExcludedChange(next: string[]): void;
  onBack(): void;
  onStart(projectId: string | null): void;
}

type Mode = "existing" | "new";

export function BookPreview({ preview, store, excluded, onExcludedChange, onBack, onStart }: BookPreviewProps) {
  const { summary } = preview.analysis;
  const scrivener = preview.kind === "scrivener";
  const token = useStore(store, (s) => s.token);
  const activeProjectId = useStore(store, (s) => s.activeProjectId);
  const list = useProjectList(token);
  const [chosen, setChosen] = useState<string | null>(null);
  const [explicitMode, setExplicitMode] = useState<Mode | null>(null);
  const [name, setName] = useState(summary.title);
  const [creating, setCreating] = useState(false);
  const [createError, setCreateError] = useState<string | null>(null);
  const creation = useRef(new BookCreation());
  const radioName = useId();

  const loading = token !== null && list.status === "loading";
  const defaultBook = chosen ?? activeProjectId;
  const mode: Mode | null = explicitMode ?? (defaultBook ? "existing" : list.projects.length === 0 ? "new" : null);
  const canStart = token !== null && !loading && ((mode === "existing" && !!defaultBook) || (mode === "new" && name.trim() !== ""));

  const toggle = (id: string, checked: boolean) => onExcludedChange(checked ? excluded.filter((x) => x !== id) : [...excluded, id]);

  const start = async () => {
    if (mode !== "new") {
      onStart(chosen);
      return;
    }
    if (creation.current.running || name.trim() === "") return;
    setCreating(true);
    setCreateError(null);
    try {
      const made = await creation.current.create(name, { projects: () => list.projects, refresh: list.refresh, createProject: list.createProject });
      if (!made) return;
      setChosen(made.id);
      setExplicitMode("existing");
      onStart(made.id);
    } catch {
      setCreateError(CREATE_BOOK_FAILED);
    } finally {
      setCreating(false);
    }
  };

  let hint = "Choose or create a book so this manuscript can sync.";
  if (mode === "existing" && canStart) hint = "This manuscript syncs into the book above. You can change it anytime in Settings.";
  else if (mode === "new") hint = "Your book is created when you start.";

  return (
    <div className="qb-onboarding qb-onboarding--preview" data-onboarding-step="preview">
      <button type="button" className="qb-button--link" onClick={onBack}>
        Choose a different manuscript
      </button>
      <h2>{summary.title}</h2>
      <p className="qb-preview__file">{lastSegment(preview.path)}</p>
      <section className="qb-card qb-preview__counts" data-preview-counts>
        <p>{readSentence(summary)}</p>
        <dl className="qb-figures">
          {scrivener ? (
            <div>
              <dt>Chapters</dt>
              <dd>{summary.chapters}</dd>
            </div>
          ) : null}
          <div>
            <dt>Scenes</dt>
            <dd>{summary.scenes}</dd>
          </div>
          <div>
            <dt>Set aside</dt>
            <dd>{summary.skippedUnits}</dd>
          </div>
        </dl>
        <p>{syncSentence(summary)}</p>
      </section>
      {scrivener && preview.binderTree && preview.binderTree.length > 0 ? (
        <details className="qb-preview__sections">
          <summary>Choose sections</summary>
          <p>Uncheck anything you would rather Quenbrix left out. Unchecked documents are not sent and are not read for continuity.</p>
          <div className="qb-binder__scroll">
            <BinderTree nodes={preview.binderTree} excluded={excluded} onToggle={toggle} />
          </div>
          {excluded.length > 0 ? <p>{countText(excluded.length, "document")} excluded.</p> : null}
        </details>
      ) : null}
      {!scrivener && preview.characterCues && preview.characterCues.count > 0 ? (
        <section className="qb-preview__cues">
          <p>{cuesSentence(preview.characterCues.count)}</p>
          <p>{cueNames(preview.characterCues.names)}</p>
          <p>Read from your manuscript's character elements — these are the names as Final Draft has them, not a guess.</p>
        </section>
      ) : null}
      {preview.cloudWarning ? (
        <div className="qb-warning" role="alert">
          <p className="qb-warning__title">Heads up about cloud sync</p>
          <p>{preview.cloudWarning}</p>
          <p>You can keep going. Quenbrix still reads your manuscript safely; this is just about how your cloud service handles the files.</p>
        </div>
      ) : null}
      {token === null ? <AccountCard /> : null}
      <section className="qb-book-choice" aria-labelledby={`${radioName}-heading`}>
        <h3 id={`${radioName}-heading`}>Where should this book live?</h3>
        {token === null ? <p>Sign in to choose or create a book.</p> : loading ? <p>Loading your books...</p> : (
          <>
            {list.projects.length > 0 ? (
              <div role="radiogroup" aria-label="Where should this book live?">
                {(
                  [
                    ["existing", "Add to a book I already have"],
                    ["new", "Start a new book"],
                  ] as const
                ).map(([value, label]) => (
                  <label key={value}>
                    <input
                      type="radio"
                      name={radioName}
                      value={value}
                      checked={mode === value}
                      disabled={creating}
                      onChange={() => {
                        setExplicitMode(value);
                        setCreateError(null);
                      }}
                    />{" "}
                    {label}
                  </label>
                ))}
              </div>
            ) : null}
            {mode === "existing" ? (
              <label>
                Book
                <select aria-label="Book for this manuscript" value={defaultBook ?? ""} onChange={(e) => setChosen(e.target.value || null)}>
                  <option value="" disabled>
                    Choose a book
                  </option>
                  {list.projects.map((p) => (
                    <option key={p.id} value={p.id}>
                      {p.name}
                      {p.id === activeProjectId ? " (default)" : ""}
                    </option>
                  ))}
                </select>
              </label>
            ) : null}
            {mode === "new" ? (
              <>
                <label>
                  Book name
                  <input type="text" value={name} disabled={creating} onChange={(e) => setName(e.target.value)} />
                </label>
                <p>This name is sent to Quenbrix to create your book.</p>
              </>
            ) : null}
            <p className="qb-book-choice__hint">{hint}</p>
            {createError ? (
              <p className="qb-warning" role="alert">
                {createError}
              </p>
            ) : null}
          </>
        )}
      </section>
      <button type="button" disabled={!canStart || creating} onClick={() => void start()}>
        {creating ? "Creating your book..." : "Start indexing"}
      </button>
      <p>Indexing reads your manuscript. Your files are never modified.</p>
    </div>
  );
}
