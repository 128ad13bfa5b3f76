// The panel where the writer chooses which kind of manuscript to link.
import { forwardRef } from "react";

import { Card, CardTitle } from "../components/Card";
import { Icon } from "../components/icons";
import { manuscriptKinds, type ManuscriptKind } from "./kinds";

export interface ManuscriptChooserProps {
  busy: boolean;
  rejection: string | null;
  onPick(kind: ManuscriptKind): void;
}

// The ref reaches the first kind's button, which takes the focus once the writer has signed in.
export const ManuscriptChooser = forwardRef<HTMLButtonElement, ManuscriptChooserProps>(function ManuscriptChooser({ busy, rejection, onPick }, firstButton) {
  return (
    <Card aria-labelledby="qb-chooser-heading" className="grid gap-3">
      <CardTitle id="qb-chooser-heading">Link your manuscript</CardTitle>
      <p className="m-0 text-sm">Choose the manuscript you are writing. Quenbrix reads it and learns your characters, places, and story.</p>
      <p className="m-0 rounded-md bg-success/10 px-3 py-2 text-sm">
        <strong>Read-only, always.</strong> Quenbrix reads your manuscript. It never changes a single word.
      </p>
      <div className="grid gap-2 sm:grid-cols-2">
        {manuscriptKinds.map((k, i) => (
          // The kind's hint is part of its button's text: the writer hears what the choice opens.
          <button
            key={k.kind}
            ref={i === 0 ? firstButton : undefined}
            type="button"
            className="grid min-w-0 cursor-pointer gap-1 rounded-lg border border-input bg-card p-3 text-start hover:border-primary hover:bg-accent focus-visible:outline-none focus-visible:ring-3 focus-visible:ring-ring/50 disabled:cursor-not-allowed disabled:opacity-50"
            disabled={busy}
            onClick={() => onPick(k.kind)}
          >
            <span className="qb-chooser__label font-medium">{k.label}</span>
            <span className="text-sm text-muted-foreground">{k.hint}</span>
          </button>
        ))}
      </div>
      {busy ? (
        <p className="m-0 flex items-center gap-2 text-sm text-muted-foreground" aria-live="polite">
          <Icon name="loader" spin size={14} /> Opening your manuscript…
        </p>
      ) : null}
      {rejection ? (
        <p className="m-0 rounded-md border border-warning/45 bg-warning/10 px-3 py-2 text-sm" role="alert">
          {rejection}
        </p>
      ) : null}
    </Card>
  );
});
