// The one status word behind the header dot, the footer, the dashboard banner, the tray and the
// mini window: a precedence over a few inputs, applied to the whole store or to each manuscript.
import {
  activeWatchPaths,
  cloudSyncWarningOf,
  cloudSyncWarningPaths,
  connectionOf,
  effectiveSourceSettings,
  focusedSourcePath,
  sessionFailureOf,
  syncStateOf,
  transportOf,
  validationStateOf,
} from "../store/appStore";
import type { StoreFields } from "../store/fields";

export type OverallStatusValue = "relink_required" | "error" | "connecting" | "no_project_linked" | "signed_out" | "offline" | "warning" | "syncing" | "validating" | "watching" | "idle";

export type TrayStatusKey = "error" | "connecting" | "no_project" | "signed_out" | "offline" | "warning" | "syncing" | "validating" | "watching" | "paused";

export interface OverallStatusInputs {
  needsRelink: boolean;
  connectionStatus: string;
  syncStatus: string;
  validating: boolean;
  fileWatcherActive: boolean;
  cloudSyncWarningCount: number;
  signedIn?: boolean;
  hasWatchedPaths?: boolean;
}

export function OverallStatus(i: OverallStatusInputs): OverallStatusValue {
  if (i.needsRelink) return "relink_required";
  if (i.connectionStatus === "error" || i.syncStatus === "error") return "error";
  if (i.connectionStatus === "connecting") return "connecting";
  if (i.signedIn === true && i.hasWatchedPaths === false) return "no_project_linked";
  if (i.connectionStatus !== "connected") {
    return i.hasWatchedPaths === false && i.signedIn === false ? "signed_out" : "offline";
  }
  if (i.cloudSyncWarningCount > 0) return "warning";
  if (i.syncStatus === "syncing") return "syncing";
  if (i.validating) return "validating";
  if (i.fileWatcherActive) return "watching";
  return "idle";
}

interface StatusRow {
  tray: TrayStatusKey;
  word: string;
  dot: "destructive" | "warning" | "muted-foreground" | "success";
}

const ROWS: Record<OverallStatusValue, StatusRow> = {
  relink_required: { tray: "error", word: "Error", dot: "destructive" },
  error: { tray: "error", word: "Error", dot: "destructive" },
  connecting: { tray: "connecting", word: "Connecting", dot: "warning" },
  no_project_linked: { tray: "no_project", word: "No manuscript linked", dot: "muted-foreground" },
  signed_out: { tray: "signed_out", word: "Signed out", dot: "muted-foreground" },
  offline: { tray: "offline", word: "Offline", dot: "muted-foreground" },
  warning: { tray: "warning", word: "Connected", dot: "success" },
  syncing: { tray: "syncing", word: "Connected", dot: "success" },
  validating: { tray: "validating", word: "Connected", dot: "success" },
  watching: { tray: "watching", word: "Connected", dot: "success" },
  idle: { tray: "paused", word: "Connected", dot: "success" },
};

export function trayStatusFor(status: OverallStatusValue): TrayStatusKey {
  return ROWS[status].tray;
}

export function statusWord(status: OverallStatusValue): string {
  return ROWS[status].word;
}

// The theme's colour token of the status, as the dot's class.
// Whole class names, so the stylesheet's build finds each of them in the source.
const DOT_CLASS: Record<StatusRow["dot"], string> = {
  destructive: "bg-destructive",
  warning: "bg-warning",
  "muted-foreground": "bg-muted-foreground",
  success: "bg-success",
};

export function statusDotClass(status: OverallStatusValue): string {
  return DOT_CLASS[ROWS[status].dot];
}

export function globalOverallStatus(state: StoreFields): OverallStatusValue {
  return OverallStatus({
    needsRelink: false,
    connectionStatus: state.connectionStatus,
    syncStatus: state.syncStatus,
    validating: state.validationStatus === "validating",
    fileWatcherActive: state.fileWatcherActive,
    cloudSyncWarningCount: cloudSyncWarningPaths(state).length,
    signedIn: state.token !== null,
    hasWatchedPaths: state.watchedPaths.length > 0,
  });
}

// Failures that mean the manuscript is no longer where it was linked.
const RELINK_FAILURES = new Set(["moved_project", "drive_disconnected"]);

// Most urgent first; a manuscript replaces the result only when it ranks strictly before it.
const TRAY_RANK: readonly OverallStatusValue[] = ["relink_required", "error", "connecting", "offline", "warning", "syncing", "validating", "watching", "idle"];

export function pathOverallStatus(state: StoreFields, path: string): OverallStatusValue {
  const failure = sessionFailureOf(state, path) ?? undefined;
  const validation = validationStateOf(state, path);
  return OverallStatus({
    needsRelink: failure !== undefined && RELINK_FAILURES.has(failure),
    connectionStatus: failure !== undefined && !RELINK_FAILURES.has(failure) ? "error" : connectionOf(state, path),
    syncStatus: validation.status === "error" ? "error" : syncStateOf(state, path).status,
    validating: validation.status === "validating",
    fileWatcherActive: state.fileWatcherActive && !effectiveSourceSettings(state, path).paused,
    cloudSyncWarningCount: cloudSyncWarningOf(state, path) === null ? 0 : 1,
  });
}

export function sourcesTrayStatus(state: StoreFields): TrayStatusKey {
  let result: OverallStatusValue = "idle";
  for (const path of state.watchedPaths) {
    const status = pathOverallStatus(state, path);
    if (TRAY_RANK.indexOf(status) < TRAY_RANK.indexOf(result)) result = status;
  }
  return trayStatusFor(result);
}

// What the tray and the mini window show: the fold over every manuscript once one is watched.
export function desktopTrayStatus(state: StoreFields): TrayStatusKey {
  return state.watchedPaths.length > 0 ? sourcesTrayStatus(state) : trayStatusFor(globalOverallStatus(state));
}

// ---- the dashboard banner --------------------------------------------------------------------

export interface BannerInputs extends OverallStatusInputs {
  connectionErrorReason?: "auth_expired" | null;
}

export type BannerTone = "error" | "info" | "warning" | "success";
export type BannerActionKind = "relink" | "retry" | "sign_in" | "resume_watching";

export interface StatusBannerValue {
  kind: string;
  tone: BannerTone;
  title: string;
  detail: string;
  action: { label: string; kind: BannerActionKind } | null;
}

// One value per action, so a view that compares banners field by field sees an unchanged banner
// as unchanged.
const ACTIONS = {
  relink: { label: "Reconnect in Settings", kind: "relink" },
  retry: { label: "Try again", kind: "retry" },
  signIn: { label: "Sign in", kind: "sign_in" },
  resume: { label: "Resume watching", kind: "resume_watching" },
} as const satisfies Record<string, NonNullable<StatusBannerValue["action"]>>;

const banner = (kind: string, tone: BannerTone, title: string, detail: string, action: StatusBannerValue["action"] = null): StatusBannerValue => ({
  kind,
  tone,
  title,
  detail,
  action,
});

// "auth_expired" when the connection failed and the caller holds no access token.
export function connectionErrorReasonOf(connectionStatus: string, hasAccessToken: boolean): "auth_expired" | null {
  return connectionStatus === "error" && !hasAccessToken ? "auth_expired" : null;
}

export function statusBanner(inputs: BannerInputs): StatusBannerValue | null {
  if (inputs.hasWatchedPaths === false) return null;
  switch (OverallStatus(inputs)) {
    case "relink_required":
      return banner("relink_required", "error", "Project not found", "This project was moved or renamed, so Quenbrix can no longer open it.", ACTIONS.relink);
    case "error":
      if (inputs.syncStatus === "error" && inputs.connectionStatus !== "error") {
        return banner("error", "error", "Update did not finish", "The last update to Quenbrix did not finish.", ACTIONS.retry);
      }
      if (inputs.connectionErrorReason === "auth_expired") {
        return banner("error", "error", "Connection error", "Your Quenbrix sign-in is no longer valid.", ACTIONS.signIn);
      }
      return banner("error", "error", "Connection error", "Quenbrix is not connected.");
    case "connecting":
      return banner("connecting", "info", "Connecting\u2026", "Reconnecting to Quenbrix.");
    case "offline":
      return banner("offline", "warning", "Offline", "Not connected to Quenbrix. Showing the last cached findings.", ACTIONS.retry);
    case "warning": {
      const n = inputs.cloudSyncWarningCount;
      const detail =
        n === 1 ? "A watched project is in a cloud-synced folder. It is flagged in the list below." : `${n} watched projects are in cloud-synced folders. They are flagged in the list below.`;
      return banner("cloud_sync_warning", "warning", "Cloud-sync warning", detail);
    }
    case "syncing":
      return banner("syncing", "info", "Syncing", "Sending changed scenes to Quenbrix.");
    case "validating":
      return banner("validating", "info", "Validating", "Checking your latest changes against your Loremark.");
    case "watching":
      return banner("watching", "success", "Watching for saves", "Companion notices when you save. Checks read your saved file.");
    case "idle":
      return banner("idle", "info", "Not watching", "The file watcher is paused.", ACTIONS.resume);
    default:
      return null;
  }
}

// ---- the footer ------------------------------------------------------------------------------

// Whole minutes since the moment, rounded down.
export function relativeTime(moment: string, now: number = Date.now()): string {
  const minutes = Math.floor((now - Date.parse(moment)) / 60000);
  if (!(minutes >= 1)) return "just now";
  if (minutes < 60) return `${minutes}m ago`;
  return `${Math.floor(minutes / 60)}h ago`;
}

export interface FooterTexts {
  status: OverallStatusValue;
  word: string;
  right: string;
  hint: string | null;
  syncing: boolean;
  validated: string | null;
}

export function footerTexts(state: StoreFields, now: number = Date.now()): FooterTexts {
  const status = globalOverallStatus(state);
  const word = statusWord(status);
  let syncText: string;
  if (status === "error" && state.syncStatus === "error") syncText = "Update did not finish";
  else if (state.syncStatus === "syncing") syncText = "Updating Quenbrix...";
  else if (state.lastSyncedAt) syncText = `Updated ${relativeTime(state.lastSyncedAt, now)}`;
  else syncText = "Not sent to Quenbrix yet";

  const watched = state.watchedPaths.length;
  const active = activeWatchPaths(state).length;
  let watchText: string | null = null;
  if (watched > 0 && active !== watched) {
    if (active === 0) watchText = watched === 1 ? "Not watching 1 manuscript" : `Not watching ${watched} manuscripts`;
    else watchText = `Watching ${active} of ${watched} manuscript${watched === 1 ? "" : "s"}`;
  }
  const right = state.syncStatus === "error" || state.syncStatus === "syncing" ? syncText : (watchText ?? syncText);

  let hint: string | null = null;
  if (word === "Connected") {
    const focused = focusedSourcePath(state);
    const transport = focused ? (transportOf(state, focused) ?? undefined) : undefined;
    if (transport === "sse") hint = "secure live updates";
    else if (transport === "polling") hint = "polling fallback";
  }
  return {
    status,
    word,
    right,
    hint,
    syncing: state.syncStatus === "syncing",
    validated: state.lastValidatedAt ? `Validated ${relativeTime(state.lastValidatedAt, now)}` : null,
  };
}
