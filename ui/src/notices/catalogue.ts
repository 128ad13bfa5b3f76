// Every problem or condition the interface explains in a card comes from this one table.
import { ClientUpdateRequiredError, fairUseLimitMessage, PlatformUnavailableError, RateLimitError, AuthError, SessionError, ServerError, NetworkError } from "../client/errors";
import { errorText, isNotWatched } from "../native/bridge";
import { CHECK_BUSY_TEXT } from "../model/labels";
import { IdentityChoiceRequiredError, SyncInFlightError, UnitsWaitingError } from "../model/syncGuard";
import { openExternal, siteUrl } from "../model/links";

export type NoticeTone = "info" | "warning" | "error";
export type NoticeActionKind = "retry" | "sign_in" | "relink" | "resume_watching" | "open_help" | "none";

export interface NoticeEntry {
  code: string;
  helpDoc: string;
  tone: NoticeTone;
  title: string;
  detail: string;
  actionLabel: string;
}

export const NoticeCatalogue = {
  platform_unavailable: {
    code: "platform_unavailable",
    tone: "info",
    title: "Not available yet",
    detail: "This writing app is not enabled for your account yet. Nothing is wrong with your project — support is still rolling out.",
    actionLabel: "See what's supported",
    helpDoc: "rollout.platform_unavailable",
  },
  update_required: {
    code: "update_required",
    tone: "warning",
    title: "Quenbrix needs an update",
    detail: "This version of Companion is too old for Quenbrix to work with. Your saved results are still readable — install the update to resume checking.",
    actionLabel: "Get the update",
    helpDoc: "app.update_required",
  },
  partial_write: {
    code: "partial_write",
    tone: "info",
    title: "Finishing your save",
    detail: "Quenbrix is waiting for your writing app to finish saving before it checks your latest changes.",
    actionLabel: "Check again",
    helpDoc: "watcher.partial_write",
  },
  corrupt_scrivx: {
    code: "corrupt_scrivx",
    tone: "warning",
    title: "Couldn't read your Scrivener project",
    detail: "Quenbrix couldn't read this project's structure. It will try again the next time you save.",
    actionLabel: "Check again",
    helpDoc: "parser.scrivx_error",
  },
  multiple_scrivx: {
    code: "multiple_scrivx",
    tone: "warning",
    title: "This project has two structure files",
    detail: "Your Scrivener project contains two copies of its structure file, usually left behind by a cloud sync conflict. Quenbrix won't guess which one is yours.",
    actionLabel: "How to remove the duplicate",
    helpDoc: "parser.scrivx_duplicate",
  },
  corrupt_fdx: {
    code: "corrupt_fdx",
    tone: "warning",
    title: "Couldn't read your Final Draft file",
    detail: "Quenbrix couldn't read this screenplay. It will try again the next time you save.",
    actionLabel: "Check again",
    helpDoc: "parser.fdx_error",
  },
  missing_content_rtf: {
    code: "missing_content_rtf",
    tone: "warning",
    title: "A scene's text is missing",
    detail: "One scene couldn't be found, so it was skipped. The rest of your project is unaffected.",
    actionLabel: "Check again",
    helpDoc: "parser.rtf_missing",
  },
  item_removed: {
    code: "item_removed",
    tone: "info",
    title: "A scene is no longer in this project",
    detail: "A scene Quenbrix had checked is no longer part of this project, so its results were dropped. The rest of your project is unaffected.",
    actionLabel: "See help",
    helpDoc: "watcher.item_removed",
  },
  moved_project: {
    code: "moved_project",
    tone: "error",
    title: "Project moved or unavailable",
    detail: "The project you were watching was moved or renamed, so watching is paused.",
    actionLabel: "Reconnect in Settings",
    helpDoc: "watcher.path_missing",
  },
  permission_denied: {
    code: "permission_denied",
    tone: "error",
    title: "Can't open this project",
    detail: "Quenbrix doesn't have permission to read this project's files.",
    actionLabel: "How to grant access",
    helpDoc: "fs.permission_denied",
  },
  offline: {
    code: "offline",
    tone: "warning",
    title: "You're offline",
    detail: "You're not connected to Quenbrix. Your last results are still shown, and new changes will be checked once you're back online.",
    actionLabel: "Try again",
    helpDoc: "transport.offline",
  },
  expired_session: {
    code: "expired_session",
    tone: "warning",
    title: "Session expired",
    detail: "Your sign-in expired. Quenbrix is reconnecting you now.",
    actionLabel: "Sign in",
    helpDoc: "auth.session_expired",
  },
  rate_limit: {
    code: "rate_limit",
    tone: "info",
    title: "Checks paused for a moment",
    detail: "Quenbrix is busy and briefly paused new checks. It will resume on its own.",
    actionLabel: "Try later",
    helpDoc: "api.rate_limited",
  },
  daily_cap: {
    code: "daily_cap",
    tone: "info",
    title: "Daily limit reached",
    detail: "You've used all of today's checks. Your limit resets at midnight UTC.",
    actionLabel: "Check tomorrow",
    helpDoc: "api.daily_cap",
  },
  account_restricted: {
    code: "account_restricted",
    tone: "error",
    title: "Account temporarily restricted",
    detail: "Your account is temporarily restricted after some unusual usage. Retrying won't lift it — contact support and we'll take a look.",
    actionLabel: "Contact support",
    helpDoc: "api.account_restricted",
  },
  server_error: {
    code: "server_error",
    tone: "warning",
    title: "Quenbrix is temporarily unavailable",
    detail: "Checking is paused while Quenbrix recovers. This usually clears up within a few minutes.",
    actionLabel: "Try again",
    helpDoc: "api.server_error",
  },
  cloud_conflict: {
    code: "cloud_conflict",
    tone: "warning",
    title: "Possible cloud-sync conflict",
    detail: "Your cloud storage may have made a duplicate copy of this project. The duplicate was skipped.",
    actionLabel: "How to fix the duplicate",
    helpDoc: "cloud.conflict_detected",
  },
  cloud_sync_advisory: {
    code: "cloud_sync_advisory",
    tone: "info",
    title: "Your project is in Dropbox",
    detail: "Dropbox keeps this project in sync reliably. If you edit it on two devices at the same time, Dropbox can leave a duplicate copy — Quenbrix will tell you if that happens.",
    actionLabel: "See how Dropbox sync works",
    helpDoc: "cloud.sync_advisory",
  },
  cloud_placeholder: {
    code: "cloud_placeholder",
    tone: "warning",
    title: "This file isn't on your computer yet",
    detail:
      "Your cloud storage is keeping this file online only, so Quenbrix skipped it rather than start a download. Open it once in your writing app, or set it to stay on this device, and Quenbrix will pick it up.",
    actionLabel: "See help",
    helpDoc: "fs.cloud_placeholder",
  },
  network_volume: {
    code: "network_volume",
    tone: "info",
    title: "This project is on a shared drive",
    detail: "Quenbrix is watching a project stored on a shared network drive. Saves can take longer to show up, and if the connection drops Quenbrix may not see a change until you save again.",
    actionLabel: "See help",
    helpDoc: "fs.network_volume",
  },
  drive_disconnected: {
    code: "drive_disconnected",
    tone: "error",
    title: "The drive with this project isn't connected",
    detail: "Quenbrix can't reach the drive this project is saved on, so watching is paused. Reconnect the drive and watching picks up again.",
    actionLabel: "See help",
    helpDoc: "fs.drive_disconnected",
  },
  watch_limit: {
    code: "watch_limit",
    tone: "warning",
    title: "Some folders can't be watched",
    detail: "Your system's limit on watched folders (fs.inotify.max_user_watches) has been reached, so saves in some folders of this project are not seen until it is raised.",
    actionLabel: "How to raise the limit",
    helpDoc: "fs.watch_limit",
  },
  app_recovered: {
    code: "app_recovered",
    tone: "info",
    title: "Resuming your last project",
    detail: "Quenbrix is resuming the project you were watching before.",
    actionLabel: "Open dashboard",
    helpDoc: "app.recovered",
  },
  not_watched: {
    code: "not_watched",
    tone: "info",
    title: "Watching is paused",
    detail: "Resume watching this project to validate it. Quenbrix only reads a project while it is being watched.",
    actionLabel: "Resume watching",
    helpDoc: "watcher.not_watched",
  },
  source_too_large: {
    code: "source_too_large",
    tone: "warning",
    title: "This scene is too large",
    detail: "Quenbrix skipped this scene because the file is larger than 50 MB. Split the scene or remove embedded images.",
    actionLabel: "How to split the file",
    helpDoc: "fs.source_too_large",
  },
  source_unreadable: {
    code: "source_unreadable",
    tone: "warning",
    title: "Couldn't read this scene",
    detail: "One scene couldn't be read, so it was skipped. The rest of your project is unaffected.",
    actionLabel: "See help",
    helpDoc: "fs.source_unreadable",
  },
  unsupported_path: {
    code: "unsupported_path",
    tone: "warning",
    title: "Quenbrix can't read one file's name",
    detail: "A file in this project has a name Quenbrix can't read, so that file was skipped. Renaming it with ordinary letters and numbers will let Quenbrix pick it up.",
    actionLabel: "See help",
    helpDoc: "fs.unsupported_path",
  },
  invalid_source_segment: {
    code: "invalid_source_segment",
    tone: "warning",
    title: "This project names a scene outside its folder",
    detail: "This project points at a scene stored outside the project itself. Quenbrix skipped that scene. Reopen the project in Scrivener to repair it, then remove it here and add it again.",
    actionLabel: "See help",
    helpDoc: "fs.invalid_source_segment",
  },
  source_path_not_confined: {
    code: "source_path_not_confined",
    tone: "warning",
    title: "A scene file is outside this project",
    detail: "This project points at a scene stored outside the project itself. Quenbrix skipped that scene. Reopen the project in Scrivener to repair it, then remove it here and add it again.",
    actionLabel: "See help",
    helpDoc: "fs.source_path_not_confined",
  },
  app_error: {
    code: "app_error",
    tone: "error",
    title: "Companion ran into a problem",
    detail: "Something interrupted Companion. Try again. If it keeps happening, reload.",
    actionLabel: "Try again",
    helpDoc: "app.error",
  },
} as const satisfies Record<string, NoticeEntry>;

export type NoticeCode = keyof typeof NoticeCatalogue;

const ACTION_KINDS: Record<NoticeCode, NoticeActionKind> = {
  platform_unavailable: "open_help",
  update_required: "none",
  partial_write: "retry",
  corrupt_scrivx: "retry",
  multiple_scrivx: "open_help",
  corrupt_fdx: "retry",
  missing_content_rtf: "retry",
  item_removed: "open_help",
  moved_project: "relink",
  permission_denied: "open_help",
  offline: "retry",
  expired_session: "sign_in",
  rate_limit: "none",
  daily_cap: "none",
  account_restricted: "open_help",
  server_error: "retry",
  cloud_conflict: "open_help",
  cloud_sync_advisory: "open_help",
  cloud_placeholder: "open_help",
  network_volume: "open_help",
  drive_disconnected: "open_help",
  watch_limit: "open_help",
  app_recovered: "none",
  not_watched: "resume_watching",
  source_too_large: "open_help",
  source_unreadable: "open_help",
  unsupported_path: "open_help",
  invalid_source_segment: "open_help",
  source_path_not_confined: "open_help",
  app_error: "retry",
};

export const NOTICE_CODES = Object.keys(NoticeCatalogue) as NoticeCode[];

export function isNoticeCode(code: unknown): code is NoticeCode {
  return typeof code === "string" && Object.hasOwn(NoticeCatalogue, code);
}

export function noticeEntry(code: string): NoticeEntry | undefined {
  return isNoticeCode(code) ? NoticeCatalogue[code] : undefined;
}

export function noticeActionKind(code: string): NoticeActionKind {
  return isNoticeCode(code) ? ACTION_KINDS[code] : "none";
}

const HELP_CENTER = "/help/companion";

// The help centre's page at one of its anchors.
export function helpCentreUrl(anchor: string): string {
  return siteUrl(`${HELP_CENTER}#${anchor}`);
}

// The "Learn more" page of any entry.
export function noticeLearnMoreUrl(code: string): string {
  return helpCentreUrl(noticeEntry(code)?.helpDoc ?? "");
}

export function noticeHelpUrl(code: string): string {
  // A restriction is lifted by a person, not by a help page.
  if (code === "account_restricted") return siteUrl("/contact");
  return noticeLearnMoreUrl(code);
}

export interface NoticeHandlers {
  retry?: () => void;
  signIn?: () => void;
  relink?: () => void;
  resumeWatching?: () => void;
}

export function noticeAction(code: string, handlers: NoticeHandlers): (() => void) | undefined {
  switch (noticeActionKind(code)) {
    case "retry":
      return handlers.retry;
    case "sign_in":
      return handlers.signIn;
    case "relink":
      return handlers.relink;
    case "resume_watching":
      return handlers.resumeWatching;
    case "open_help":
      return () => openExternal(noticeHelpUrl(code));
    case "none":
      return undefined;
  }
}

export function noticeCodeForError(error: unknown): NoticeCode | null {
  if ((error instanceof Error || typeof error === "string") && isNotWatched(error)) return "not_watched";
  if (error instanceof ClientUpdateRequiredError) return "update_required";
  if (error instanceof PlatformUnavailableError) return "platform_unavailable";
  if (error instanceof RateLimitError) {
    if (error.quota?.kind === "daily_cap") return "daily_cap";
    if (error.quota?.kind === "suspended") return "account_restricted";
    return "rate_limit";
  }
  if (error instanceof AuthError || error instanceof SessionError) return "expired_session";
  // Held back after the service failed an upload: it is the service's trouble, and "Try again"
  // sends at once.
  if (error instanceof ServerError || error instanceof UnitsWaitingError) return "server_error";
  if (error instanceof NetworkError) return "offline";
  return null;
}

const PLATFORM_NAMES: Record<string, string> = { scrivener: "Scrivener", final_draft: "Final Draft" };

export function noticeDetailForError(code: string, error: unknown): string {
  if (error instanceof SyncInFlightError) return CHECK_BUSY_TEXT;
  if (error instanceof IdentityChoiceRequiredError || error instanceof UnitsWaitingError) return error.message;
  if (error instanceof RateLimitError && error.quota) return fairUseLimitMessage(error.quota);
  if (error instanceof ClientUpdateRequiredError && error.minimumVersion) {
    return `This version of Companion is too old for Quenbrix to work with (version ${error.minimumVersion} or later is required). Your saved results are still readable — install the update to resume checking.`;
  }
  if (error instanceof PlatformUnavailableError && Object.hasOwn(PLATFORM_NAMES, error.platform)) {
    return `${PLATFORM_NAMES[error.platform]} support is not enabled for your account yet. Nothing is wrong with your project — support is still rolling out.`;
  }
  // Nothing is lost while the service is away: what was saved waits and goes up on its own.
  if (code === "offline" && error instanceof NetworkError) return `${NoticeCatalogue.offline.detail} ${OFFLINE_SENT_LATER}`;
  return noticeEntry(code)?.detail ?? errorText(error);
}

export const OFFLINE_SENT_LATER = "Your saved text will be sent when Quenbrix answers again.";
