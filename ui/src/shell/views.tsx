// The views the main window's shell hosts, each behind one name here so that a view's arrival
// changes one line. Until a view arrives its place holds the least that keeps the shell usable.
import { Button } from "../components/Button";
import { Dashboard } from "../dashboard/Dashboard";
import { DiagnosticsSection as DiagnosticsSettings } from "../diagnostics/DiagnosticsSection";
import { LoremarkView } from "../loremark/LoremarkView";
import { SearchView } from "../search/SearchView";
import { appStore } from "../store/pageStore";
import { TimelineView } from "../timeline/TimelineView";
import { UpdatesSection as UpdatesSettings } from "../updates/UpdatesSection";

export function DashboardTab({ onOpenSettings }: { onOpenSettings: () => void }) {
  return <Dashboard store={appStore} onOpenSettings={onOpenSettings} />;
}

export function LoremarkTab() {
  return <LoremarkView store={appStore} />;
}

export function SearchTab() {
  return <SearchView store={appStore} />;
}

export function TimelineTab() {
  return <TimelineView store={appStore} />;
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
