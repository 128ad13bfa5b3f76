// The page's source sessions under the page's own account flows (epoch, transitions, refresh),
// against the live service double and a scripted native side.
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { startDouble, type ServiceDouble } from "../../double/server";
import { setAuthHttp } from "../../src/account/authHttp";
import { pageAccountSource } from "../../src/account/syncAccount";
import { restoreTransitionEpoch, runAccountOperation, startAccountTransition } from "../../src/store/transitions";
import { appStore } from "../../src/store/pageStore";
import { setAccountSource } from "../../src/sync/accountSource";
import { SourceSessions } from "../../src/sync/sourceSessions";
import { knownRefreshToken } from "../account/doubleSignIn";
import { freshPage } from "../account/page";
import { accountNative, type AccountNative } from "../native";

const PATH = "/books/Novel.scriv";

let double: ServiceDouble;
let fake: AccountNative;
let sessions: SourceSessions | null;

beforeEach(async () => {
  freshPage();
  double = await startDouble({ switches: { canonPendingMs: 10 } });
  const realFetch = globalThis.fetch;
  setAuthHttp({ apiBase: `${double.url}/api`, fetch: (i, init) => realFetch(i, init) });
  // The page's account, with the service at the double instead of the production host.
  setAccountSource({ ...pageAccountSource, apiBase: () => `${double.url}/api` });
  fake = accountNative({
    "plugin:app|version": () => "0.1.24",
    load_offline_queue: () => null,
    save_offline_queue: () => null,
    clear_offline_queue: () => null,
  });
  sessions = null;
});
afterEach(async () => {
  sessions?.stop();
  setAccountSource(null);
  await double.close();
});

const served = (route: string) => double.requests.filter((r) => r.route === route);
const bearerOf = (r: ServiceDouble["requests"][number]) => String(r.headers.authorization).replace(/^Bearer /, "");

async function until(check: () => boolean, ms = 30_000): Promise<void> {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error("timed out");
    await new Promise((r) => setTimeout(r, 10));
  }
}

function link(path = PATH) {
  const s = appStore.getState();
  s.addWatchedPath(path);
  s.updateSourceSettings(path, { projectId: "proj-1" });
}

function start(): SourceSessions {
  sessions = new SourceSessions(appStore);
  sessions.start();
  return sessions;
}

// What a sign-in does to the store once the service said who the writer is.
function signIn(token: string) {
  return runAccountOperation(async () => {
    await startAccountTransition();
    link();
    const s = appStore.getState();
    s.setAccountId("user-1");
    s.setToken(token);
    s.setUserProfile({ email: "writer@example.test", name: "Ada Writer" });
  });
}

describe("the sessions follow the signed-in account", () => {
  it("a sign-in, then a second one, each make exactly one session with its own token and epoch, and the first is closed", async () => {
    const page = start();
    const first = double.issueToken();
    await signIn(first);
    await until(() => page.contextFor(PATH) !== null);
    const second = double.issueToken();
    await signIn(second);
    await until(() => page.contextFor(PATH) !== null && served("sessions.delete").length === 1);
    await new Promise((r) => setTimeout(r, 50));
    // No session was made with the old token under the new account's generation on the way.
    expect(served("sessions.create").map(bearerOf)).toEqual([first, second]);
    expect(fake.named("load_offline_queue").map((a) => a.transitionEpoch)).toEqual([1, 2]);
  });

  it("a burst of store changes in one turn sets the session up once", async () => {
    const page = start();
    await runAccountOperation(() => startAccountTransition());
    const s = appStore.getState();
    s.addWatchedPath(PATH);
    s.setToken(double.issueToken());
    s.setAccountId("user-1");
    s.updateSourceSettings(PATH, { projectId: "proj-1" });
    s.updateSourceSettings(PATH, { includeResearch: true });
    await until(() => page.contextFor(PATH) !== null);
    await new Promise((r) => setTimeout(r, 50));
    expect(served("sessions.create")).toHaveLength(1);
    expect(served("sessions.delete")).toHaveLength(0);
  });

  it("the epoch restored at start-up replaces a session made under the page's first epoch", async () => {
    fake.epoch = 5;
    const page = start();
    link();
    appStore.getState().setAccountId("user-1");
    appStore.getState().setToken(double.issueToken());
    await until(() => page.contextFor(PATH) !== null);
    await restoreTransitionEpoch();
    await until(() => served("sessions.create").length === 2 && page.contextFor(PATH) !== null);
    expect(fake.named("load_offline_queue").map((a) => a.transitionEpoch)).toEqual([0, 5]);
  });

  it("a token the service refuses is refreshed through the account and the session comes back under the new one", async () => {
    fake.credential = await knownRefreshToken(double);

    const page = start();
    link();
    appStore.getState().setAccountId("user-1");
    const expired = double.issueToken("user-1", -60_000);
    appStore.getState().setToken(expired);
    await until(() => page.contextFor(PATH) !== null);
    const tokens = served("sessions.create").map(bearerOf);
    expect(tokens[0]).toBe(expired);
    expect(tokens.at(-1)).not.toBe(expired);
    expect(appStore.getState().token).toBe(tokens.at(-1));
    expect(served("auth.token")).toHaveLength(2);
  });
});
