import "./styles/index.css";
import { invoke, listenEvent, setNativeWire, withTimeout } from "./native/bridge";
import { webkitWire } from "./native/wire";
import { pageQueryCache, startPage } from "./entry/pageEntry";
import { appStore } from "./store/pageStore";
import { runningSourceSessions } from "./sync/sourceSessions";

// What the on-demand modules (process and self-update bindings) build on.
export { Channel, Resource, invoke } from "./native/bridge";

// Every policy violation of this page, for the start-up checks and the end-to-end tests.
const cspViolations: string[] = [];
document.addEventListener("securitypolicyviolation", (e) => {
  cspViolations.push(`${e.violatedDirective} ${e.blockedURI}`);
});

const requestedView = new URLSearchParams(window.location.search).get("view");

// The end-to-end tests and the developer console reach the bridge here; a page can reach the
// native bridge directly anyway, and the native side checks every call.
// The process and self-update bindings load on demand, as their own modules.
const loadProcess = () => import("./native/process");
const loadUpdater = () => import("./native/updater");
Object.assign(window, { __QC_BRIDGE__: { invoke, listenEvent, withTimeout, loadProcess, loadUpdater, cspViolations } });
if (__QC_DEV_PAGES__) {
  // The end-to-end checks reach the store, the source sessions, the query cache, the service probe and the views'
  // benchmark here, and read which watch and scan calls the page made, in order (the command and
  // its path, never other arguments); builds for users have none of it.
  const nativeCalls: { cmd: string; path: unknown; ownerEpoch: unknown }[] = [];
  const wire = webkitWire();
  setNativeWire({
    post: (cmd, args) => {
      if (/watch|scan|mark_source/.test(cmd)) nativeCalls.push({ cmd, path: args.path ?? args.projectPath ?? args.originalPath, ownerEpoch: args.ownerEpoch });
      return wire.post(cmd, args);
    },
  });
  // The main window's start-up screens in the order they were shown, each once per showing:
  // some last only moments, too short for a test to catch by polling.
  const screens: string[] = [];
  new MutationObserver(() => {
    const shown = document.querySelector<HTMLElement>("[data-startup-screen]")?.dataset.startupScreen;
    if (shown && screens[screens.length - 1] !== shown) screens.push(shown);
  }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ["data-startup-screen"] });
  Object.assign(window, {
    __QC_E2E__: {
      store: appStore,
      sessions: runningSourceSessions,
      queries: pageQueryCache,
      nativeCalls,
      screens,
      loadServiceProbe: () => import("./dev/serviceProbe"),
      loadViewsBench: () => import("./dev/viewsBench"),
    },
  });
}

// Only builds with development pages carry the development views; a build for users drops them whole.
startPage(() => {
  if (!__QC_DEV_PAGES__) return null;
  if (requestedView === "notices") return import("./dev/NoticeGallery").then(({ NoticeGallery }) => <NoticeGallery />);
  if (requestedView === "debug-log") return import("./dev/DebugLogPage").then(({ DebugLogPage }) => <DebugLogPage />);
  return null;
});
