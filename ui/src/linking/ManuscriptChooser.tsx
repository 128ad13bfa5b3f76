// The panel where the writer chooses which kind of manuscript to link.
import { forwardRef } from "react";

import { manuscriptKinds, type ManuscriptKind } from "./kinds";

export interface ManuscriptChooserProps {
  busy: boolean;
  rejection: string | null;
  onPick(kind: ManuscriptKind): void;
}

// The ref reaches the first kind's button, which takes the focus once the writer has signed in.
export const ManuscriptChooser = forwardRef<HTMLButtonElement, ManuscriptChooserProps>(function ManuscriptChooser({ busy, rejection, onPick }, firstButton) {
  return (
    <section className="qb-card qb-chooser" aria-labelledby="qb-chooser-heading">
      <h2 id="qb-chooser-heading" className="qb-card__title">
        Link your manuscript
      </h2>
      <p>Choose the manuscript you are writing. Quenbrix reads it and learns your characters, places, and story.</p>
      <p className="qb-reassure">
        <strong>Read-only, always.</strong> Quenbrix reads your manuscript. It never changes a single word.
      </p>
      <div className="qb-chooser__kinds">
        {manuscriptKinds.map((k, i) => (
          <button key={k.kind} ref={i === 0 ? firstButton : undefined} type="button" className="qb-chooser__kind" disabled={busy} onClick={() => onPick(k.kind)}>
            <span className="qb-chooser__label">{k.label}</span>
            <span className="qb-chooser__hint">{k.hint}</span>
          </button>
        ))}
      </div>
      {busy ? (
        <p className="qb-chooser__busy" aria-live="polite">
          <span className="qb-spinner" aria-hidden="true" /> Opening your manuscript…
        </p>
      ) : null}
      {rejection ? (
        <p className="qb-warning" role="alert">
          {rejection}
        </p>
      ) : null}
    </section>
  );
});
