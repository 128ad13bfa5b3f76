// The browser sign-in, the access key and sign-out against a scripted native side and the live
// service double.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { startDouble, type ServiceDouble } from "../../double/server";
import { setAuthHttp } from "../../src/account/authHttp";
import { authorizeUrl, checkCallback, ENDS_SIGN_IN, type PendingSignIn } from "../../src/account/pkce";
import {
  cancelOAuthFlow,
  connectManualToken,
  handleSignInCallback,
  pendingSignIn,
  PENDING_STORAGE_KEY,
  resetSignInForTest,
  restorePendingSignIn,
  signInStore,
  signOut,
  startOAuthFlow,
  TEXT_NOT_CLEARED,
  TEXT_SIGN_IN_FAILED,
} from "../../src/account/signIn";
import type { TelemetryRecorder } from "../telemetry";
import { SIGN_IN_PAGE_BASE } from "../../src/config/services";
import { appStore } from "../../src/store/pageStore";
import { freshPage } from "./page";
import { accountNative, type AccountNative } from "../native";

let double: ServiceDouble;
let fake: AccountNative;
let telemetry: TelemetryRecorder;

beforeEach(async () => {
  telemetry = freshPage();
  double = await startDouble();
  setAuthHttp({ apiBase: `${double.url}/api` });
  fake = accountNative();
});
afterEach(async () => {
  vi.useRealTimers();
  resetSignInForTest();
  await double.close();
});

const routes = () => double.requests.map((r) => r.route);

// What the test's browser does: load the sign-in page from the double and follow its redirect.
async function browserReturnLink(): Promise<string> {
  const opened = fake.named("plugin:shell|open").at(-1)?.path as string;
  const answer = await fetch(opened.replace(SIGN_IN_PAGE_BASE, double.url), { redirect: "manual" });
  return ((await answer.json()) as { redirect: string }).redirect;
}

describe("the sign-in page address", () => {
  it("carries the PKCE pair and the pending record in the service's query order, and nothing else", async () => {
    await startOAuthFlow();
    const url = new URL(fake.named("plugin:shell|open")[0].path as string);
    expect(url.origin + url.pathname).toBe("https://app.quenbrix.com/v1/auth/authorize");
    expect([...url.searchParams.keys()]).toEqual(["response_type", "code_challenge", "code_challenge_method", "state", "nonce", "redirect_uri"]);
    const held = pendingSignIn() as PendingSignIn;
    expect(held.verifier).toMatch(/^[A-Za-z0-9_-]{86}$/);
    expect(held.state).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(held.nonce).toMatch(/^[A-Za-z0-9_-]{43}$/);
    const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(held.verifier)));
    expect(url.searchParams.get("code_challenge")).toBe(Buffer.from(digest).toString("base64url"));
    expect(url.searchParams.get("state")).toBe(held.state);
    expect(url.searchParams.get("redirect_uri")).toBe("quenbrix://auth/callback");
    expect(JSON.parse(localStorage.getItem(PENDING_STORAGE_KEY) as string)).toEqual(held);
    expect(signInStore.getState()).toMatchObject({ isLoading: true, awaitingBrowser: true, error: null });
    expect(authorizeUrl("https://h.test///", "c", held)).toMatch(/^https:\/\/h\.test\/v1\/auth\/authorize\?/);
  });

  it("drops the record and says so when the browser cannot be opened", async () => {
    fake.handlers["plugin:shell|open"] = () => {
      throw "failed to open the link";
    };
    await startOAuthFlow();
    expect(pendingSignIn()).toBeNull();
    expect(localStorage.getItem(PENDING_STORAGE_KEY)).toBeNull();
    expect(signInStore.getState()).toEqual({ isLoading: false, awaitingBrowser: false, error: "We couldn't open your browser. Please try again." });
  });
});

describe("checking a returning link", () => {
  const record: PendingSignIn = { state: "S", nonce: "N", verifier: "V", expiresAt: 1000 };
  it.each([
    ["not a URL", "::", 0, "malformed"],
    ["another scheme", "https://auth/callback?state=S&code=c", 0, "scheme"],
    ["another host", "quenbrix://other/callback?state=S&code=c", 0, "path"],
    ["another path", "quenbrix://auth/cb?state=S&code=c", 0, "path"],
    ["another state", "quenbrix://auth/callback?state=T&code=c", 0, "state"],
    ["a late link, state checked first", "quenbrix://auth/callback?state=T&code=c", 2000, "state"],
    ["a late link", "quenbrix://auth/callback?state=S&code=c", 1001, "expiry"],
    ["no code", "quenbrix://auth/callback?state=S", 0, "code"],
    ["an empty code", "quenbrix://auth/callback?state=S&code=", 0, "code"],
  ])("%s fails with its reason", (_what, link, now, reason) => {
    expect(checkCallback(link, record, now)).toEqual({ ok: false, reason });
  });

  it("passes a matching link in time, and only expiry and a missing code end the sign-in", () => {
    expect(checkCallback("quenbrix://auth/callback?state=S&code=c", record, 1000)).toEqual({ ok: true, code: "c" });
    expect([...ENDS_SIGN_IN].sort()).toEqual(["code", "expiry"]);
  });

  it("ignores a stray link and keeps waiting; a matching link without code ends the sign-in", async () => {
    await startOAuthFlow();
    const held = pendingSignIn() as PendingSignIn;
    await handleSignInCallback(`quenbrix://auth/callback?state=wrong&code=c`);
    expect(pendingSignIn()).toEqual(held);
    expect(signInStore.getState().isLoading).toBe(true);
    await handleSignInCallback(`quenbrix://auth/callback?state=${held.state}`);
    expect(pendingSignIn()).toBeNull();
    expect(signInStore.getState()).toMatchObject({ isLoading: false, error: TEXT_SIGN_IN_FAILED });
    expect(
      telemetry
        .logged()
        .filter((l) => l.code === "oauth.callback_rejected")
        .map((l) => l.fields),
    ).toEqual([{ reason: "state" }, { reason: "code" }]);
    expect(routes()).not.toContain("auth.token");
  });

  it("does nothing while no sign-in is pending", async () => {
    await handleSignInCallback("quenbrix://auth/callback?state=x&code=y");
    expect(fake.calls).toEqual([]);
    expect(telemetry.logged()).toEqual([]);
  });

  it("ends the sign-in when the record expires by its timer", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    await startOAuthFlow();
    await vi.advanceTimersByTimeAsync(300_000);
    expect(pendingSignIn()).toBeNull();
    expect(signInStore.getState().error).toBe("We didn't hear back from your browser, so sign-in didn't finish. Please try again.");
  });
});

describe("the browser sign-in", () => {
  it("exchanges the code, sets the scope and keeps the refresh token under the new epoch", async () => {
    await startOAuthFlow();
    await handleSignInCallback(await browserReturnLink());
    const s = appStore.getState();
    expect(s.accountId).toBe("user-1");
    expect(s.userProfile).toEqual({ email: "writer@example.test", name: "Ada Writer" });
    expect(s.token?.split(".")).toHaveLength(3);
    expect(s.credentialStorageBackend).toBe("os_keyring");
    expect(signInStore.getState()).toEqual({ isLoading: false, awaitingBrowser: false, error: null });
    expect(fake.named("set_account_scope")).toEqual([{ accountId: "user-1", legacyAccountId: "writer@example.test", adoptLegacy: false, transitionEpoch: 1 }]);
    expect(fake.named("store_credential")).toEqual([{ key: "quenbrix_refresh_token", value: fake.credential, transitionEpoch: 1 }]);
    expect(fake.credential).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(telemetry.logged().find((l) => l.code === "oauth.token_exchange")?.fields).toEqual({ status: 200 });
  });

  it("revokes the refresh token of an answer whose nonce does not match, and signs nobody in", async () => {
    await startOAuthFlow();
    const link = await browserReturnLink();
    double.faults.set("auth.token", {
      status: 200,
      times: 1,
      body: { access_token: "a.b.c", refresh_token: "rt-foreign", nonce: "another", user: { id: "user-9" } },
    });
    await handleSignInCallback(link);
    const revoke = double.requests.filter((r) => r.route === "auth.revoke");
    expect(revoke.map((r) => r.body)).toEqual([{ token: "rt-foreign" }]);
    expect(fake.named("begin_account_transition")).toEqual([]);
    expect(appStore.getState().token).toBeNull();
    expect(signInStore.getState().error).toBe(TEXT_SIGN_IN_FAILED);
  });

  it("clears the half-made scope when keeping the token fails", async () => {
    fake.handlers.store_credential = () => {
      throw "could not store the credential";
    };
    await startOAuthFlow();
    await handleSignInCallback(await browserReturnLink());
    // Once at once, and once more after the scope call itself has ended.
    expect(fake.named("clear_account_scope")).toEqual([
      { clearLastScope: false, transitionEpoch: 1 },
      { clearLastScope: false, transitionEpoch: 1 },
    ]);
    expect(appStore.getState().token).toBeNull();
    expect(signInStore.getState().error).toBe(TEXT_SIGN_IN_FAILED);
  });

  it("signs in without a refresh token and deletes any stored one", async () => {
    fake.credential = "rt-old";
    await startOAuthFlow();
    const link = await browserReturnLink();
    const held = pendingSignIn() as PendingSignIn;
    double.faults.set("auth.token", {
      status: 200,
      times: 1,
      body: { access_token: "a.b.c", nonce: held.nonce, user: { id: "user-1", email: "writer@example.test", name: "Ada Writer" } },
    });
    await handleSignInCallback(link);
    expect(fake.named("delete_credential")).toEqual([{ key: "quenbrix_refresh_token", transitionEpoch: 1 }]);
    expect(fake.credential).toBeNull();
    expect(appStore.getState().accountId).toBe("user-1");
  });

  it("after a reload keeps waiting for the remaining time and accepts the link", async () => {
    await startOAuthFlow();
    const link = await browserReturnLink();
    resetSignInForTest();
    expect(pendingSignIn()).toBeNull();
    await restorePendingSignIn();
    expect(signInStore.getState()).toMatchObject({ isLoading: true, awaitingBrowser: true });
    await handleSignInCallback(link);
    expect(appStore.getState().accountId).toBe("user-1");
  });

  it("takes the link that started the program, and drops an expired stored record", async () => {
    await startOAuthFlow();
    const link = await browserReturnLink();
    resetSignInForTest();
    fake.handlers["plugin:deep-link|get_current"] = () => [link];
    await restorePendingSignIn();
    expect(appStore.getState().accountId).toBe("user-1");

    localStorage.setItem(PENDING_STORAGE_KEY, JSON.stringify({ state: "s", nonce: "n", verifier: "v", expiresAt: Date.now() - 1 }));
    resetSignInForTest();
    fake.handlers["plugin:deep-link|get_current"] = () => null;
    await restorePendingSignIn();
    expect(pendingSignIn()).toBeNull();
    expect(localStorage.getItem(PENDING_STORAGE_KEY)).toBeNull();
  });

  it("cancelling drops the record", async () => {
    await startOAuthFlow();
    cancelOAuthFlow();
    expect(pendingSignIn()).toBeNull();
    expect(signInStore.getState()).toEqual({ isLoading: false, awaitingBrowser: false, error: null });
  });
});

describe("the access key", () => {
  it("is verified by the profile request and never stored", async () => {
    const key = double.issueToken();
    await connectManualToken(key);
    const s = appStore.getState();
    expect(s.token).toBe(key);
    expect(s.accountId).toBe("user-1");
    expect(s.userProfile).toEqual({ email: "writer@example.test", name: "Ada Writer" });
    expect(fake.calls.map((c) => c.cmd)).toEqual(["begin_account_transition", "invalidate_account_session", "set_account_scope", "delete_credential"]);
    expect(fake.named("store_credential")).toEqual([]);
    expect(signInStore.getState().error).toBeNull();
  });

  it("refused by the service changes nothing on the native side", async () => {
    await connectManualToken("not-a-key");
    expect(signInStore.getState()).toMatchObject({ isLoading: false, error: "That access key could not be verified." });
    expect(fake.calls).toEqual([]);
  });

  it("without an account id in the profile is refused", async () => {
    double.faults.set("auth.me", { status: 200, body: { email: "x@example.test" } });
    await connectManualToken(double.issueToken());
    expect(signInStore.getState().error).toBe("That access key did not identify an account.");
  });
});

describe("signing out", () => {
  async function signedIn() {
    await startOAuthFlow();
    await handleSignInCallback(await browserReturnLink());
    fake.calls.length = 0;
  }

  it("revokes the stored token, purges the account and clears the interface", async () => {
    await signedIn();
    const token = fake.credential;
    await signOut();
    expect(fake.calls.map((c) => c.cmd)).toEqual(["begin_account_transition", "get_credential", "purge_account_data", "delete_credential"]);
    expect(fake.named("purge_account_data")).toEqual([{ accountId: "user-1", transitionEpoch: 2 }]);
    expect(double.requests.filter((r) => r.route === "auth.revoke").map((r) => r.body)).toEqual([{ token }]);
    expect(appStore.getState().token).toBeNull();
    expect(signInStore.getState().error).toBeNull();
  });

  it("with nothing stored still purges and clears", async () => {
    appStore.getState().setToken("t");
    await signOut();
    expect(fake.named("purge_account_data")).toEqual([{ accountId: null, transitionEpoch: 1 }]);
    expect(appStore.getState().token).toBeNull();
    expect(routes()).not.toContain("auth.revoke");
  });

  it("with one paused manuscript succeeds and leaves it unwatched", async () => {
    await signedIn();
    appStore.getState().addWatchedPath("/books/paused.scriv");
    appStore.getState().updateSourceSettings("/books/paused.scriv", { paused: true });
    fake.handlers.stop_watching = () => false;
    await signOut();
    expect(signInStore.getState().error).toBeNull();
    expect(appStore.getState().token).toBeNull();
    expect(fake.named("start_watching")).toEqual([]);
  });

  it.each([
    ["the keyring entry cannot be deleted", "delete_credential", "os_keyring", TEXT_NOT_CLEARED],
    ["the purge fails", "purge_account_data", "os_keyring", TEXT_NOT_CLEARED],
    ["the purge fails with the token in session memory", "purge_account_data", "session_memory", TEXT_NOT_CLEARED],
    // Nothing durable held the token: the refusal to clear a keyring is no failure.
    ["the token lived in session memory only", "delete_credential", "session_memory", null],
  ])("when %s", async (_what, failing, backend, shown) => {
    await signedIn();
    appStore.getState().setCredentialStorage({ durable: backend === "os_keyring", backend });
    fake.handlers[failing] = () => {
      throw "could not clear the stored credential: platform_failure";
    };
    await signOut();
    expect(appStore.getState().token).toBeNull();
    expect(signInStore.getState().error).toBe(shown);
  });

  it("shows the transition's failure and keeps the account when the transition cannot start", async () => {
    await signedIn();
    fake.handlers.begin_account_transition = () => {
      throw "account transition busy; try again";
    };
    await signOut();
    expect(signInStore.getState().error).toBe("account transition busy; try again");
    expect(appStore.getState().accountId).toBe("user-1");
  });
});
