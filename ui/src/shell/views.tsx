// The views the main window's shell hosts, each behind one name here so that a view's arrival
// changes one line. Until a view arrives its place holds the least that keeps the shell usable.
import { DiagnosticsSection as DiagnosticsSettings } from "../diagnostics/DiagnosticsSection";
import { SourceChecks } from "../checks/SourceChecks";
import { MovedSourceRelink } from "../linking/RelinkCard";
import { OnboardingFlow } from "../onboarding/OnboardingFlow";
import { DefaultProjectPicker } from "../projects/DefaultProjectPicker";
import { WatchedManuscriptsSection } from "../sources/SourceSettingsCard";
import { appStore } from "../store/pageStore";
import { FocusedIdentityConflict } from "../sync/IdentityConflictCard";
import { UpdatesSection as UpdatesSettings } from "../updates/UpdatesSection";
import { FocusedSourceNote } from "../watch/WatchPanel";

export function DashboardTab(_props: { onOpenSettings: () => void }) {
  return (
    <>
      <MovedSourceRelink store={appStore} />
      <FocusedSourceNote store={appStore} />
      <SourceChecks store={appStore} />
      <FocusedIdentityConflict store={appStore} />
    </>
  );
}

function EmptyPanel({ line }: { line: string }) {
  return <p className="qb-muted">{line}</p>;
}

export function LoremarkTab() {
  return <EmptyPanel line="Your Loremark appears here." />;
}

export function SearchTab() {
  return <EmptyPanel line="Search appears here." />;
}

export function TimelineTab() {
  return <EmptyPanel line="The timeline appears here." />;
}

export function OnboardingView({ onComplete, onOpenSettings }: { onComplete: () => void; onOpenSettings: () => void }) {
  return <OnboardingFlow onComplete={onComplete} onOpenSettings={onOpenSettings} />;
}

export function ProjectsSection() {
  return (
    <>
      <DefaultProjectPicker />
      <WatchedManuscriptsSection />
    </>
  );
}

export function UpdatesSection() {
  return <UpdatesSettings store={appStore} />;
}

export function DiagnosticsSection() {
  return <DiagnosticsSettings store={appStore} />;
}
