// The flows the dashboard hosts but does not own: adding a manuscript (or linking one again) and
// the card of a manuscript that needs relinking. Until their own views arrive these stand in.
import type { AppStore } from "../store/appStore";

export interface OnboardingFlowProps {
  store: AppStore;
  // The path being linked again, when the flow was opened to relink one.
  relinkPath?: string | null;
  onComplete(): void;
  onCancel(): void;
  onOpenSettings(): void;
}

export function OnboardingFlow({ onCancel }: OnboardingFlowProps) {
  return (
    <section className="qb-onboarding" aria-label="Add a manuscript">
      <h2>Add a manuscript</h2>
      <button type="button" onClick={onCancel}>
        Back
      </button>
    </section>
  );
}

export interface RelinkCardProps {
  store: AppStore;
  path: string;
  onRelinked(newPath: string): void;
  onChooseAnother(): void;
}

export function RelinkCard({ path }: RelinkCardProps) {
  return <div className="qb-relink" data-relink-card={path} hidden />;
}
