// The views the main window's shell hosts, each behind one name here so that a view's arrival
// changes one line. Until a view arrives its place holds the least that keeps the shell usable.
import { Button } from "../components/Button";
import { DiagnosticsSection as DiagnosticsSettings } from "../diagnostics/DiagnosticsSection";
import { SourceChecks } from "../checks/SourceChecks";
import { appStore } from "../store/pageStore";
import { FocusedIdentityConflict } from "../sync/IdentityConflictCard";
import { UpdatesSection as UpdatesSettings } from "../updates/UpdatesSection";
import { FocusedSourceNote } from "../watch/WatchPanel";

export function DashboardTab(_props: { onOpenSettings: () => void }) {
  return (
    <>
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

export function OnboardingView({ onOpenSettings }: { onComplete: () => void; onOpenSettings: () => void }) {
  return (
    <div className="qb-onboarding" data-onboarding="">
      <p>Link a Scrivener project or a Final Draft script to start.</p>
      <Button variant="outline" onClick={onOpenSettings}>
        Open Settings
      </Button>
    </div>
  );
}

export function ProjectsSection() {
  return <p className="qb-muted">Your default project and linked manuscripts appear here.</p>;
}

export function UpdatesSection() {
  return <UpdatesSettings store={appStore} />;
}

export function DiagnosticsSection() {
  return <DiagnosticsSettings store={appStore} />;
}
