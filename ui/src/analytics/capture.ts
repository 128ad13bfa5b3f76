// Anonymous product events of the main window, one fire-and-forget POST each. Nothing is queued or
// retried: a lost event costs nothing, and reporting must never slow or fail what reported it.
import { invoke } from "../native/bridge";
import { ANALYTICS_CAPTURE_BASE, ANALYTICS_PROJECT_KEY } from "../config/analytics";
import { withinTimeLimit } from "../model/timeLimit";
import { osOfUserAgent, releaseChannelOf, sanitizeEventProperties } from "./sanitize";

export const DISTINCT_ID_KEY = "quenbrix:companion:distinct_id";
export const ANONYMOUS_ID = "anonymous";
// How long one capture request may take, its answer included.
export const CAPTURE_LIMIT_MS = 10_000;

export interface AnalyticsEnvironment {
  captureBase: string;
  projectKey: string;
  storage: Pick<Storage, "getItem" | "setItem"> | null;
  randomUuid: () => string;
  userAgent: string;
  appVersion: () => Promise<unknown>;
  fetch: (url: string, init: RequestInit) => Promise<unknown>;
  now: () => Date;
  // Whether the page is being unloaded: only then is a request sent with keep-alive.
  unloading: () => boolean;
}

let pageGone = false;
let unloadWatched = false;
function pageUnloading(): () => boolean {
  if (!unloadWatched && typeof window !== "undefined") {
    unloadWatched = true;
    window.addEventListener("pagehide", () => {
      pageGone = true;
    });
    window.addEventListener("pageshow", () => {
      pageGone = false;
    });
  }
  return () => pageGone;
}

function pageEnvironment(): AnalyticsEnvironment {
  return {
    captureBase: ANALYTICS_CAPTURE_BASE,
    projectKey: ANALYTICS_PROJECT_KEY,
    storage: typeof localStorage === "undefined" ? null : localStorage,
    randomUuid: () => crypto.randomUUID(),
    userAgent: typeof navigator === "undefined" ? "" : navigator.userAgent,
    appVersion: () => invoke("plugin:app|version"),
    fetch: (url, init) => fetch(url, init),
    now: () => new Date(),
    unloading: pageUnloading(),
  };
}

export function readDistinctId(env: Pick<AnalyticsEnvironment, "storage" | "randomUuid">): string {
  try {
    if (!env.storage) return ANONYMOUS_ID;
    const kept = env.storage.getItem(DISTINCT_ID_KEY);
    if (kept) return kept;
    const fresh = env.randomUuid();
    env.storage.setItem(DISTINCT_ID_KEY, fresh);
    return fresh;
  } catch {
    return ANONYMOUS_ID;
  }
}

export function captureUrl(base: string): string {
  return `${base.replace(/\/+$/, "")}/capture/`;
}

interface Sender {
  send(event: string, properties: Record<string, unknown>): void;
}

let sender: Sender | null = null;

// Runs once in the main window. Without a capture base (a build for users: this project has no
// analytics service) the sender is installed but never sends. The returned function takes this
// sender away again, unless a later start replaced it.
export function startAnalytics(overrides: Partial<AnalyticsEnvironment> = {}): () => void {
  const env = { ...pageEnvironment(), ...overrides };
  const distinctId = readDistinctId(env);
  const base: Record<string, unknown> = { os: osOfUserAgent(env.userAgent) };
  try {
    void env.appVersion().then(
      (version) => {
        if (typeof version !== "string") return;
        base.app_version = version;
        base.release_channel = releaseChannelOf(version);
      },
      () => {},
    );
  } catch {
    // no version for good
  }
  const url = env.captureBase ? captureUrl(env.captureBase) : null;
  const own: Sender = {
    send(event, properties) {
      if (!url) return;
      // Keys in this order; the timestamp is the sending time.
      const body = {
        api_key: env.projectKey,
        event,
        distinct_id: distinctId,
        properties: { ...base, ...properties },
        timestamp: env.now().toISOString(),
      };
      // A capture service that stops answering must not keep the request's connection: the web
      // view holds six per host, and the service's requests wait behind them when the capture
      // service shares its host. The web view never frees a keep-alive request's connection when
      // it is aborted, so keep-alive is kept for the requests of a page that is going away, which
      // would otherwise be dropped.
      // The limit holds until the answer's body has come: one that never ends keeps the
      // connection as surely as an answer that never begins.
      const keepalive = env.unloading();
      void withinTimeLimit(CAPTURE_LIMIT_MS, async (signal) => {
        const answer = await env.fetch(url, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body), keepalive, signal });
        const text = (answer as { text?: unknown } | null | undefined)?.text;
        if (typeof text === "function") await (text as () => Promise<unknown>).call(answer);
      }).catch(() => {});
    },
  };
  sender = own;
  return () => {
    if (sender === own) sender = null;
  };
}

export function captureEvent(name: string, properties: Record<string, unknown> = {}): void {
  try {
    const target = sender;
    if (!target) return;
    void sanitizeEventProperties(properties)
      .then((clean) => target.send(name, clean))
      .catch(() => {});
  } catch {
    // never reaches the caller
  }
}
