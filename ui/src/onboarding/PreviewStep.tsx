// The preview of a picked manuscript: what will be read and what is set aside, the sections the
// writer may leave out, and the book on the service it goes to.
import { useId, useRef, useState } from "react";
import { useStore } from "zustand";

import { AccountCard } from "../account/AccountCard";
import { Button } from "../components/Button";
import { Checkbox } from "../components/Checkbox";
import { Icon } from "../components/icons";
import { Input, Label } from "../components/Input";
import { RadioGroup, RadioItem } from "../components/RadioGroup";
import { Select } from "../components/Select";
import type { BinderTreeNode } from "../linking/analysis";
import type { ManuscriptPreview } from "../linking/attempt";
import { lastSegment } from "../linking/kinds";
import { BookCreation, countText, cueNames, cuesSentence, readSentence, syncSentence } from "./bookChoice";
import { useProjectList } from "../projects/projects";
import { useAppStoreApi } from "../store/context";

export const CREATE_BOOK_FAILED = "We couldn't create the book. Try again; nothing is duplicated.";

function BinderTree({ nodes, excluded, onToggle }: { nodes: BinderTreeNode[]; excluded: readonly string[]; onToggle(id: string, checked: boolean): void }) {
  return (
    <ul className="m-0 grid list-none gap-1.5 p-0 [&_ul]:ps-5 [&_ul]:pt-1.5">
      {nodes.map((node, i) => (
        <li key={node.id ?? `n${i}`} className="min-w-0">
          {node.kind === "document" && node.id !== null ? (
            <Checkbox checked={!excluded.includes(node.id)} onCheckedChange={(checked) => onToggle(node.id as string, checked)} label={node.title} className="max-w-full break-words" />
          ) : (
            <span className="text-sm font-medium text-muted-foreground">{node.title}</span>
          )}
          {node.children.length > 0 ? <BinderTree nodes={node.children} excluded={excluded} onToggle={onToggle} /> : null}
        </li>
      ))}
    </ul>
  );
}

function Figure({ name, value }: { name: string; value: number }) {
  return (
    <div className="flex flex-col-reverse rounded-md bg-muted px-3 py-2">
      <dt className="text-xs text-muted-foreground">{name}</dt>
      <dd className="m-0 text-xl font-semibold tabular-nums">{value}</dd>
    </div>
  );
}

export interface BookPreviewProps {
  preview: ManuscriptPreview;
  excluded: string[];
  onExcludedChange(next: string[]): void;
  onBack(): void;
  onStart(projectId: string | null): void;
}

type Mode = "existing" | "new";

export function BookPreview({ preview, excluded, onExcludedChange, onBack, onStart }: BookPreviewProps) {
  const store = useAppStoreApi();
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
    <div className="grid min-w-0 gap-3" data-onboarding-step="preview">
      <Button variant="link" className="justify-self-start px-0!" onClick={onBack}>
        Choose a different manuscript
      </Button>
      <div className="grid min-w-0 gap-0.5">
        <h2 className="m-0 text-lg font-semibold break-words">{summary.title}</h2>
        <p className="m-0 truncate font-mono text-xs text-muted-foreground">{lastSegment(preview.path)}</p>
      </div>
      <section className="grid gap-3 rounded-lg border border-border bg-card p-4 text-sm" data-preview-counts>
        <p className="m-0">{readSentence(summary)}</p>
        {/* The figures as tiles: the number large, its name under it. */}
        <dl className="m-0 grid grid-cols-[repeat(auto-fit,minmax(6rem,1fr))] gap-2">
          {scrivener ? <Figure name="Chapters" value={summary.chapters} /> : null}
          <Figure name="Scenes" value={summary.scenes} />
          <Figure name="Set aside" value={summary.skippedUnits} />
        </dl>
        <p className="m-0 text-muted-foreground">{syncSentence(summary)}</p>
      </section>
      {scrivener && preview.binderTree && preview.binderTree.length > 0 ? (
        <details className="group rounded-lg border border-border bg-card text-sm">
          <summary className="flex cursor-pointer list-none items-center gap-2 rounded-lg px-4 py-3 font-medium focus-visible:outline-offset-[-3px] [&::-webkit-details-marker]:hidden">
            <Icon name="chevron" size={14} className="transition-transform group-open:rotate-90" />
            Choose sections
          </summary>
          <div className="grid gap-3 px-4 pb-4">
            <p className="m-0 text-muted-foreground">Uncheck anything you would rather Quenbrix left out. Unchecked documents are not sent and are not read for continuity.</p>
            <div className="max-h-64 overflow-y-auto">
              <BinderTree nodes={preview.binderTree} excluded={excluded} onToggle={toggle} />
            </div>
            {excluded.length > 0 ? <p className="m-0 font-medium">{countText(excluded.length, "document")} excluded.</p> : null}
          </div>
        </details>
      ) : null}
      {!scrivener && preview.characterCues && preview.characterCues.count > 0 ? (
        <section className="grid gap-1 rounded-lg border border-border bg-card p-4 text-sm">
          <p className="m-0 font-medium">{cuesSentence(preview.characterCues.count)}</p>
          <p className="m-0 break-words">{cueNames(preview.characterCues.names)}</p>
          <p className="m-0 text-muted-foreground">Read from your manuscript's character elements — these are the names as Final Draft has them, not a guess.</p>
        </section>
      ) : null}
      {preview.cloudWarning ? (
        <div className="grid gap-1 rounded-lg border border-warning/45 bg-warning/10 p-4 text-sm" role="alert">
          <p className="m-0 flex items-center gap-2 font-semibold">
            <Icon name="warning" size={14} className="text-warning" />
            Heads up about cloud sync
          </p>
          <p className="m-0">{preview.cloudWarning}</p>
          <p className="m-0 text-muted-foreground">You can keep going. Quenbrix still reads your manuscript safely; this is just about how your cloud service handles the files.</p>
        </div>
      ) : null}
      {token === null ? <AccountCard /> : null}
      <section className="grid gap-3 rounded-lg border border-border bg-card p-4 text-sm" aria-labelledby={`${radioName}-heading`}>
        <h3 id={`${radioName}-heading`} className="m-0 text-base font-semibold">
          Where should this book live?
        </h3>
        {token === null ? (
          <p className="m-0">Sign in to choose or create a book.</p>
        ) : loading ? (
          <p className="m-0 text-muted-foreground">Loading your books...</p>
        ) : (
          <>
            {/* With no book yet, starting one is the only way, and it is chosen already. */}
            <RadioGroup
              aria-label="Where should this book live?"
              value={mode ?? ""}
              disabled={creating}
              onValueChange={(value) => {
                setExplicitMode(value as Mode);
                setCreateError(null);
              }}
            >
              <RadioItem value="existing" label="Add to a book I already have" disabled={list.projects.length === 0} />
              <RadioItem value="new" label="Start a new book" />
            </RadioGroup>
            {mode === "existing" ? (
              <Label>
                Book
                <Select aria-label="Book for this manuscript" value={defaultBook ?? ""} onChange={(e) => setChosen(e.target.value || null)}>
                  <option value="" disabled>
                    Choose a book
                  </option>
                  {list.projects.map((p) => (
                    <option key={p.id} value={p.id}>
                      {p.name}
                      {p.id === activeProjectId ? " (default)" : ""}
                    </option>
                  ))}
                </Select>
              </Label>
            ) : null}
            {mode === "new" ? (
              <>
                <Label>
                  Book name
                  <Input type="text" value={name} disabled={creating} onChange={(e) => setName(e.target.value)} />
                </Label>
                <p className="m-0 text-muted-foreground">This name is sent to Quenbrix to create your book.</p>
              </>
            ) : null}
            <p className="m-0 text-muted-foreground">{hint}</p>
            {createError ? (
              <p className="m-0 rounded-md border border-destructive/45 bg-destructive/8 px-3 py-2" role="alert">
                {createError}
              </p>
            ) : null}
          </>
        )}
      </section>
      <Button className="justify-self-start" disabled={!canStart || creating} onClick={() => void start()}>
        {creating ? "Creating your book..." : "Start indexing"}
      </Button>
      <p className="m-0 text-xs text-muted-foreground">Indexing reads your manuscript. Your files are never modified.</p>
    </div>
  );
}
