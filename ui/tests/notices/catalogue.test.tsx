import { act } from "react";
import { describe, expect, it, vi } from "vitest";

import { NOTICE_CODES, NoticeCatalogue, noticeAction, noticeActionKind, noticeCodeForError, noticeDetailForError, noticeEntry, noticeHelpUrl } from "../../src/notices/catalogue";
import { NoticeCard } from "../../src/notices/NoticeCard";
import { AuthError, ClientUpdateRequiredError, NetworkError, PlatformUnavailableError, RateLimitError, ServerError, SessionError, ValidationError } from "../../src/client/errors";
import { IdentityChoiceRequiredError, SyncInFlightError, UnitsWaitingError } from "../../src/model/syncGuard";
import { recordingNative } from "../native";
import { mountTestRoot } from "../dom";

const quota = (kind: "daily_cap" | "suspended" | "cogs") => ({ kind, dailyCap: null, currentUsage: null, resetsAt: null });

describe("catalogue", () => {
  it("holds the 30 entries in table order, each with a help anchor and an action", () => {
    expect(NOTICE_CODES).toHaveLength(30);
    expect(NOTICE_CODES[0]).toBe("platform_unavailable");
    expect(NOTICE_CODES[29]).toBe("app_error");
    for (const code of NOTICE_CODES) {
      const e = NoticeCatalogue[code];
      expect(e.code).toBe(code);
      expect(e.helpDoc).toMatch(/^[a-z_]+\.[a-z_]+$/);
      expect(["info", "warning", "error"]).toContain(e.tone);
    }
    expect(noticeEntry("moved_project")).toMatchObject({ tone: "error", title: "Project moved or unavailable", actionLabel: "Reconnect in Settings" });
    expect(noticeEntry("toString")).toBeUndefined();
  });

  it.each([
    ["multiple_scrivx", "https://quenbrix.com/help/companion#parser.scrivx_duplicate"],
    ["account_restricted", "https://quenbrix.com/contact"],
  ])("help link of %s", (code, url) => {
    expect(noticeHelpUrl(code)).toBe(url);
  });

  it("noticeAction picks the handler of the code's kind; open_help opens the help page; none gives nothing", async () => {
    const handlers = { retry: () => "retry", signIn: () => "signIn", relink: () => "relink", resumeWatching: () => "resume" };
    expect(noticeAction("offline", handlers)).toBe(handlers.retry);
    expect(noticeAction("expired_session", handlers)).toBe(handlers.signIn);
    expect(noticeAction("moved_project", handlers)).toBe(handlers.relink);
    expect(noticeAction("not_watched", handlers)).toBe(handlers.resumeWatching);
    expect(noticeAction("daily_cap", handlers)).toBeUndefined();
    expect(noticeActionKind("update_required")).toBe("none");
    const calls = recordingNative(() => undefined);
    noticeAction("permission_denied", {})?.();
    await Promise.resolve();
    expect(calls).toEqual([{ cmd: "plugin:shell|open", args: { path: "https://quenbrix.com/help/companion#fs.permission_denied" } }]);
  });
});

describe("noticeCodeForError", () => {
  it.each([
    ["the native text", "not_watched: path is not a watched source", "not_watched"],
    ["an error with that message", new Error("not_watched: path is not a watched source"), "not_watched"],
    ["an update required", new ClientUpdateRequiredError(), "update_required"],
    ["an unavailable platform", new PlatformUnavailableError("scrivener"), "platform_unavailable"],
    ["a rate limit without quota", new RateLimitError("HTTP 429: x"), "rate_limit"],
    ["a daily cap", new RateLimitError("HTTP 429: x", { quota: quota("daily_cap") }), "daily_cap"],
    ["a suspension", new RateLimitError("HTTP 429: x", { quota: quota("suspended") }), "account_restricted"],
    ["a spent monthly budget", new RateLimitError("HTTP 429: x", { quota: quota("cogs") }), "rate_limit"],
    ["an auth failure", new AuthError("HTTP 401: Authentication expired or revoked"), "expired_session"],
    ["a session failure", new SessionError("No active session. Call createSession() first.", "NO_SESSION"), "expired_session"],
    ["a server error", new ServerError("HTTP 503: down"), "server_error"],
    ["a network error", new NetworkError(), "offline"],
    ["changes waiting after a failed upload", new UnitsWaitingError(1, 60000, 0), "server_error"],
    ["a validation error", new ValidationError("HTTP 409: x"), null],
    ["another native text", "db lock poisoned", null],
    ["a value of another kind", { message: "not_watched: x" }, null],
  ])("%s", (_name, error, code) => {
    expect(noticeCodeForError(error)).toBe(code);
  });
});

describe("noticeDetailForError", () => {
  it.each([
    ["a busy sync", "app_error", new SyncInFlightError(), "The check could not start because another check of this manuscript is still running. Please try again."],
    ["a copy choice", "app_error", new IdentityChoiceRequiredError(), new IdentityChoiceRequiredError().message],
    ["a daily cap", "daily_cap", new RateLimitError("x", { quota: { ...quota("daily_cap"), dailyCap: 20 } }), "You've used all 20 of today's checks. Your limit resets at midnight UTC."],
    [
      "an update with a version",
      "update_required",
      new ClientUpdateRequiredError(undefined, "2.1.0"),
      "This version of Companion is too old for Quenbrix to work with (version 2.1.0 or later is required). Your saved results are still readable — install the update to resume checking.",
    ],
    ["an update without a version", "update_required", new ClientUpdateRequiredError(), NoticeCatalogue.update_required.detail],
    [
      "Final Draft unavailable",
      "platform_unavailable",
      new PlatformUnavailableError("final_draft"),
      "Final Draft support is not enabled for your account yet. Nothing is wrong with your project — support is still rolling out.",
    ],
    ["another platform unavailable", "platform_unavailable", new PlatformUnavailableError("word"), NoticeCatalogue.platform_unavailable.detail],
    ["the service away", "offline", new NetworkError("Load failed"), `${NoticeCatalogue.offline.detail} Your saved text will be sent when Quenbrix answers again.`],
    [
      "changes waiting",
      "server_error",
      new UnitsWaitingError(2, 120000, 0),
      "2 changes of your saved file could not be sent yet. Quenbrix tries again in about 2 minutes; choose Try again to send now.",
    ],
  ])("%s", (_name, code, error, detail) => {
    expect(noticeDetailForError(code, error)).toBe(detail);
  });
});

describe("NoticeCard", () => {
  const view = mountTestRoot();
  const render = view.render;
  const buttons = () => [...view.host.querySelectorAll("button")].map((b) => b.getAttribute("aria-label") ?? b.textContent);

  it("an error card is an alert that takes focus outside the tab order; its banner is no live region", () => {
    render(<NoticeCard code="moved_project" />);
    const card = view.host.querySelector("[data-notice]") as HTMLElement;
    expect(card.getAttribute("role")).toBe("alert");
    expect(card.tabIndex).toBe(-1);
    expect(view.host.querySelector(".qb-banner")?.hasAttribute("role")).toBe(false);
    expect(view.host.querySelector(".qb-banner--destructive")).not.toBeNull();
    expect(view.host.querySelector('[data-icon="error"]')).not.toBeNull();
  });

  it("only onClose: a dismiss button and no action row", () => {
    render(<NoticeCard code="offline" onClose={() => {}} />);
    expect(buttons()).toEqual(["Dismiss: You're offline"]);
    expect(view.host.querySelector("[data-notice]")?.getAttribute("role")).toBe("status");
  });

  it("neither: a Learn more button opening the help page", async () => {
    const calls = recordingNative(() => undefined);
    render(<NoticeCard code="account_restricted" />);
    expect(buttons()).toEqual(["Learn more"]);
    act(() => (view.host.querySelector("button") as HTMLButtonElement).click());
    await Promise.resolve();
    // "Learn more" goes to the help page even where the action goes elsewhere.
    expect(calls).toEqual([{ cmd: "plugin:shell|open", args: { path: "https://quenbrix.com/help/companion#api.account_restricted" } }]);
  });

  it("with onAction: the action label, the help line, the caller's detail", () => {
    const onAction = vi.fn();
    render(<NoticeCard code="server_error" onAction={onAction} onClose={() => {}} detail="Back soon." />);
    expect(buttons()).toEqual(["Try again", "Dismiss: Quenbrix is temporarily unavailable"]);
    expect(view.host.textContent).toContain("More help is in the Quenbrix help center.");
    expect(view.host.querySelector(".qb-banner__body")?.textContent).toBe("Back soon.");
    act(() => (view.host.querySelector("button") as HTMLButtonElement).click());
    expect(onAction).toHaveBeenCalledOnce();
  });

  it("a code outside the table draws nothing", () => {
    render(<NoticeCard code="nope" />);
    expect(view.host.innerHTML).toBe("");
  });
});
