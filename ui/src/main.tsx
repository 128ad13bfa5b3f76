import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import "./styles/index.css";
import { invoke, listenEvent, withTimeout } from "./native/bridge";
import { PageShell } from "./shell/PageShell";
import { followColourScheme } from "./shell/theme";
import { appStore } from "./store/pageStore";
import { SourceSessionsProvider } from "./sync/sourceSessions";

// What the on-demand modules (process and self-update bindings) build on.
export { Channel, Resource, invoke } from "./native/bridge";

// Every policy violation of this page, for the start-up checks and the end-to-end tests.
const cspViolations: string[] = [];
document.addEventListener("securitypolicyviolation", (e) => {
  cspViolations.push(`${e.violatedDirective} ${e.blockedURI}`);
});

followColourScheme();

const requestedView = new URLSearchParams(window.location.search).get("view");
const view = requestedView === "mini" ? "mini" : "main";

// The end-to-end tests and the developer console reach the bridge here; a page can reach the
// native handler directly anyway, and the native side checks every call.
// The process and self-update bindings load on demand, as their own modules.
const loadProcess = () => import("./native/process");
const loadUpdater = () => import("./native/updater");
Object.assign(window, { __QC_BRIDGE__: { invoke, listenEvent, withTimeout, loadProcess, loadUpdater, cspViolations } });
if (__QC_DEV_PAGES__) {
  // The end-to-end checks reach the store and the service probe here; builds for users have neither.
  Object.assign(window, { __QC_E2E__: { store: appStore, loadServiceProbe: () => import("./dev/serviceProbe") } });
}

const root = document.getElementById("root");
if (root) {
  if (__QC_DEV_PAGES__ && requestedView === "notices") {
    // Only builds with development pages carry this branch; a build for users drops it whole.
    void import("./dev/NoticeGallery").then(({ NoticeGallery }) =>
      createRoot(root).render(
        <StrictMode>
          <NoticeGallery />
        </StrictMode>,
      ),
    );
  } else {
    createRoot(root).render(
      <StrictMode>
        <SourceSessionsProvider store={appStore} enabled={view === "main"}>
          <PageShell view={view} />
        </SourceSessionsProvider>
      </StrictMode>,
    );
  }
}
