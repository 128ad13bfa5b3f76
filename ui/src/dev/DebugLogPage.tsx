// The debug-log controls on a page of their own, for the end-to-end tests and for trying them by
// hand until the settings page hosts them.
import { DebugLogControls } from "../diagnostics/DebugLogControls";

export function DebugLogPage() {
  return (
    <div className="flex min-h-dvh flex-col gap-4 p-6" data-view="debug-log">
      <DebugLogControls />
    </div>
  );
}
