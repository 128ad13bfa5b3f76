// The views the main window's shell hosts, each behind one name here so that a view's arrival
// changes one line. Until a view arrives its place holds the least that keeps the shell usable.
import { Dashboard } from "../dashboard/Dashboard";
import { DiagnosticsSection as DiagnosticsSettings } from "../diagnostics/DiagnosticsSection";
import { LoremarkView } from "../loremark/LoremarkView";
import { OnboardingFlow } from "../onboarding/OnboardingFlow";
import { DefaultProjectPicker } from "../projects/DefaultProjectPicker";
import { SearchView } from "../search/SearchView";
import { WatchedManuscriptsSection } from "../sources/SourceSettingsCard";
import { TimelineView } from "../timeline/TimelineView";
import { UpdatesSection as UpdatesSettings } from "../updates/UpdatesSection";

export function DashboardTab({ onOpenSettings }: { onOpenSettings: () => void }) {
  return <Dashboard onOpenSettings={onOpenSettings} />;
}

export function LoremarkTab() {
  return <LoremarkView />;
}

export function SearchTab() {
  return <SearchView />;
}

export function TimelineTab() {
  return <TimelineView />;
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
  return <UpdatesSettings />;
}

export function DiagnosticsSection() {
  return <DiagnosticsSettings />;
}
