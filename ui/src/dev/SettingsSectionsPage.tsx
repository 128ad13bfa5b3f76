// The settings' update and diagnostics sections on a page of their own, for the end-to-end tests
// and for trying them by hand apart from the settings page.
import { DiagnosticsSection } from "../diagnostics/DiagnosticsSection";
import { appStore } from "../store/pageStore";
import { UpdatesSection } from "../updates/UpdatesSection";

export function SettingsSectionsPage() {
  return (
    <div className="qb-shell" data-view="settings-sections">
      <UpdatesSection store={appStore} />
      <DiagnosticsSection store={appStore} />
    </div>
  );
}
