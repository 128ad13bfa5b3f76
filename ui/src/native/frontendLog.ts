// The interface's entries in the native debug log: bare codes with at most one whole number, so
// nothing the interface holds (manuscript text, addresses, tokens, messages) can reach the file.
import { invoke } from "./bridge";

export const FRONTEND_LOG_CODES = [
  "console.log",
  "console.info",
  "console.warn",
  "console.error",
  "window.error",
  "window.unhandledrejection",
  "debug_log.started",
  "oauth.authorize_opened",
  "oauth.callback_received",
  "oauth.callback_rejected",
  "oauth.token_exchange",
  "oauth.token_refresh",
  "oauth.refresh_rejected",
  "oauth.session_restored",
  "oauth.account_scope_failed",
  "ui.error_boundary",
  // A view left out items of a service answer that had the wrong shape; the number is how many.
  "ui.loremark_items_left_out",
  "ui.search_items_left_out",
  "ui.timeline_items_left_out",
  "ui.check_history_items_left_out",
] as const;

export type FrontendLogCode = (typeof FRONTEND_LOG_CODES)[number];

const KNOWN: ReadonlySet<string> = new Set(FRONTEND_LOG_CODES);

// "console.log" goes out as DEBUG: ordinary logging is the least telling of the console's calls.
export function levelOfCode(code: FrontendLogCode): "DEBUG" | "INFO" | "WARN" | "ERROR" {
  if (code === "console.info") return "INFO";
  if (code === "console.warn" || code.endsWith("_items_left_out")) return "WARN";
  if (code === "console.error" || code.startsWith("window.")) return "ERROR";
  return "DEBUG";
}

export function logFrontendCode(code: string, num?: number): void {
  if (!KNOWN.has(code)) return;
  const entry: Record<string, unknown> = { level: levelOfCode(code as FrontendLogCode), code };
  if (typeof num === "number" && Number.isFinite(num)) entry.num = Math.trunc(num);
  try {
    void invoke("append_frontend_log", entry).catch(() => {});
  } catch {
    // reporting never disturbs the caller
  }
}

const CONSOLE_METHODS = ["log", "info", "warn", "error"] as const;

// Runs once per load of the main window; while the debug log is off for this launch nothing is
// wrapped, so the console and the window's events stay exactly as the engine made them.
export async function installConsoleCapture(win: Window & typeof globalThis = window): Promise<void> {
  let active: unknown;
  try {
    active = await invoke("debug_log_enabled");
  } catch {
    return;
  }
  if (active !== true) return;
  const target = win.console;
  for (const method of CONSOLE_METHODS) {
    const own = target[method].bind(target);
    const code = `console.${method}`;
    target[method] = (...args: unknown[]) => {
      logFrontendCode(code);
      own(...args);
    };
  }
  win.addEventListener("error", () => logFrontendCode("window.error"));
  win.addEventListener("unhandledrejection", () => logFrontendCode("window.unhandledrejection"));
  logFrontendCode("debug_log.started");
}
