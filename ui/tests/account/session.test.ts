// Session restore and token refresh against a scripted native side and the live service double.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { startDouble, type ServiceDouble } from "../../double/server";
import { setAuthHttp } from "../../src/account/authHttp";
import { effectiveAccountState, invalidateSession, isTokenFresh, refreshSession, restoreAccount } from "../../src/account/session";
import type { TelemetryRecorder } from "../telemetry";
import { startAccountTransition } from "../../src/store/transitions";
import { appStore } from "../../src/store/pageStore";
import { knownRefreshToken } from "./doubleSignIn";
import { freshPage, tokenExpiringAt } from "./page";
import { accountNative, type AccountNative } from "../native";

let double: ServiceDouble;
let fake: AccountNative;
let telemetry: TelemetryRecorder;
let realFetch: typeof fetch;

beforeEach(async () => {
  telemetry = freshPage();
  double = await startDouble();
  realFetch = globalThis.fetch;
  setAuthHttp({ apiBase: `${double.url}/api`, fetch: (i, init) => realFetch(i, init) });
  fake = accountNative();
});
afterEach(async () => {
  vi.useRealTimers();
  await double.close();
});

const refreshRequests = () => double.requests.filter((r) => r.route === "auth.token").length;

describe("refreshing", () => {
  it("answers refreshed with the account and keeps the rotated token", async () => {
    fake.credential = await knownRefreshToken(double);
    const before = fake.credential;
    const outcome = await refreshSession();
    expect(outcome).toMatchObject({ status: "refreshed", userId: "user-1", email: "writer@example.test", name: "Ada Writer" });
    expect(fake.credential).not.toBe(before);
    expect(fake.named("store_credential")).toEqual([{ key: "quenbrix_refresh_token", value: fake.credential, transitionEpoch: 0 }]);
  });

  it("answers absent without a stored token and makes no request", async () => {
    await expect(refreshSession()).resolves.toEqual({ status: "absent" });
    expect(refreshRequests()).toBe(0);
  });

  it.each([
    [400, "rejected"],
    [401, "rejected"],
    [403, "rejected"],
    [404, "rejected"],
    [422, "rejected"],
    [408, "unavailable"],
    [429, "unavailable"],
    [500, "unavailable"],
    [503, "unavailable"],
  ])("a refresh answered %i is %s", async (status, expected) => {
    fake.credential = "rt-any";
    double.faults.set("auth.token", { status });
    await expect(refreshSession()).resolves.toEqual({ status: expected });
    const codes = telemetry.logged().map((l) => l.code);
    expect(codes.includes("oauth.refresh_rejected")).toBe(expected === "rejected");
    expect(telemetry.logged()[0]).toEqual({ code: "oauth.token_refresh", fields: { status } });
    expect(fake.named("record_diagnostic_event").length).toBe(expected === "unavailable" ? 1 : 0);
  });

  it("answers identity_mismatch for another account and does not keep the rotated token", async () => {
    fake.credential = await knownRefreshToken(double);
    await expect(refreshSession("user-2")).resolves.toEqual({ status: "identity_mismatch" });
    expect(fake.named("store_credential")).toEqual([]);
  });

  it("shares one refresh among its callers", async () => {
    fake.credential = await knownRefreshToken(double);
    const [a, b] = await Promise.all([refreshSession(), refreshSession()]);
    expect(a).toBe(b);
    expect(refreshRequests()).toBe(2); // the code exchange and one refresh
  });

  it("keeps a rotated token whose write a transition refused when nothing replaced the old one", async () => {
    fake.credential = await knownRefreshToken(double);
    const retired = fake.credential;
    const store = fake.handlers.store_credential;
    fake.handlers.store_credential = async (a, f) => {
      if (a.transitionEpoch === 0) {
        await startAccountTransition(); // one that changed no credential, such as a failed one
        throw "stale account transition";
      }
      return store(a, f);
    };
    const outcome = await refreshSession();
    expect(outcome.status).toBe("refreshed");
    expect(fake.credential).not.toBe(retired);
    expect(fake.named("store_credential").at(-1)).toMatchObject({ transitionEpoch: 1 });
  });

  it("does not answer refreshed with a token that no one keeps, and revokes it", async () => {
    fake.credential = await knownRefreshToken(double);
    fake.handlers.store_credential = (_a, f) => {
      f.credential = null; // a sign-out ran meanwhile
      throw "stale account transition";
    };
    const outcome = await refreshSession();
    expect(outcome.status).not.toBe("refreshed");
    await vi.waitFor(() => expect(double.requests.some((r) => r.route === "auth.revoke")).toBe(true));
  });

  it("spaces attempts 30, 60, 120, 240 then 300 s apart while the service is unavailable, and resets on an answer", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(1_000_000);
    fake.credential = "rt-any";
    let status = 503;
    let sent = 0;
    setAuthHttp({
      fetch: async () => {
        sent += 1;
        return new Response(JSON.stringify({ detail: "x" }), { status });
      },
    });
    let t = 1_000_000;
    await expect(refreshSession()).resolves.toEqual({ status: "unavailable" });
    expect(sent).toBe(1);
    for (const gap of [30, 60, 120, 240, 300, 300]) {
      // A call just before the gap ends answers at once, without a request.
      vi.setSystemTime(t + gap * 1000 - 1);
      await expect(refreshSession()).resolves.toEqual({ status: "unavailable" });
      const before = sent;
      vi.setSystemTime(t + gap * 1000);
      await refreshSession();
      expect(sent).toBe(before + 1);
      t += gap * 1000;
    }

    status = 401;
    vi.setSystemTime(Date.now() + 300_000);
    await expect(refreshSession()).resolves.toEqual({ status: "rejected" });
    status = 503;
    const before = sent;
    await refreshSession();
    vi.setSystemTime(Date.now() + 30_000);
    await refreshSession();
    expect(sent).toBe(before + 2);
  });
});

describe("token freshness", () => {
  const now = 1_700_000_000_000;
  it.each([
    ["expiring well after the margin", tokenExpiringAt(now / 1000 + 121), true],
    ["expiring inside the margin", tokenExpiringAt(now / 1000 + 120), false],
    ["expired", tokenExpiringAt(now / 1000 - 1), false],
    ["with a text expiry", tokenExpiringAt(String(now / 1000 + 3600)), false],
    ["without a second part", "justonepart", false],
    ["whose second part is no JSON", "a.bm90IGpzb24.c", false],
  ])("a token %s is fresh: %s", (_what, token, fresh) => {
    expect(isTokenFresh(token, now)).toBe(fresh);
  });
});

describe("restoring the account", () => {
  it("with a fresh token in memory is authenticated without any request or transition", async () => {
    appStore.getState().setToken(tokenExpiringAt(Date.now() / 1000 + 3600));
    appStore.getState().setAccountId("user-1");
    await expect(restoreAccount()).resolves.toEqual({ status: "authenticated", scopeKey: "user-1" });
    expect(fake.calls.map((c) => c.cmd)).toEqual(["get_account_transition_epoch"]);
    expect(double.requests).toEqual([]);
  });

  it("with a stored token signs in again and adopts older data for the account", async () => {
    fake.epoch = 3;
    fake.credential = await knownRefreshToken(double);
    await expect(restoreAccount()).resolves.toEqual({ status: "authenticated", scopeKey: "user-1" });
    expect(fake.named("set_account_scope")).toEqual([{ accountId: "user-1", legacyAccountId: "writer@example.test", adoptLegacy: true, transitionEpoch: 4 }]);
    const s = appStore.getState();
    expect(s.userProfile).toEqual({ email: "writer@example.test", name: "Ada Writer" });
    expect(s.token).toBeTruthy();
    expect(telemetry.logged().map((l) => l.code)).toContain("oauth.session_restored");
  });

  it("stays signed in offline when the service answers 429 and the last scope is known", async () => {
    fake.credential = "rt-any";
    double.faults.set("auth.token", { status: 429 });
    await expect(restoreAccount()).resolves.toEqual({ status: "offline", scopeKey: "offline-cache" });
    expect(fake.named("restore_last_account_scope")).toEqual([{ transitionEpoch: 1 }]);
    expect(fake.named("invalidate_account_session")).toEqual([]);
    expect(fake.credential).toBe("rt-any");
  });

  it("is an error offline when the native side knows no last scope", async () => {
    fake.credential = "rt-any";
    fake.handlers.restore_last_account_scope = () => false;
    double.faults.set("auth.token", { status: 503 });
    await expect(restoreAccount()).resolves.toEqual({ status: "error", scopeKey: null });
  });

  it("ends a session whose token the service refuses with 400", async () => {
    fake.credential = "rt-any";
    double.faults.set("auth.token", { status: 400 });
    await expect(restoreAccount()).resolves.toEqual({ status: "signed_out", scopeKey: null });
    expect(fake.named("invalidate_account_session")).toEqual([{ transitionEpoch: 1 }]);
    expect(fake.credential).toBeNull();
  });

  it("is an error when the epoch cannot be restored or the scope cannot be set", async () => {
    fake.handlers.get_account_transition_epoch = () => "x";
    await expect(restoreAccount()).resolves.toEqual({ status: "error", scopeKey: null });
    telemetry = freshPage();
    fake = accountNative({
      set_account_scope: () => {
        throw "local metadata store is unavailable";
      },
    });
    fake.credential = await knownRefreshToken(double);
    await expect(restoreAccount()).resolves.toEqual({ status: "error", scopeKey: null });
    expect(telemetry.logged().map((l) => l.code)).toContain("oauth.account_scope_failed");
  });

  it("hands out what the store says after a later sign-in or sign-out", () => {
    const signedOut = { status: "signed_out" as const, scopeKey: null };
    expect(effectiveAccountState(signedOut, "t", "user-1")).toEqual({ status: "authenticated", scopeKey: "user-1" });
    expect(effectiveAccountState({ status: "authenticated", scopeKey: "user-1" }, null, null)).toEqual(signedOut);
    expect(effectiveAccountState({ status: "offline", scopeKey: "offline-cache" }, null, null)).toEqual({ status: "offline", scopeKey: "offline-cache" });
  });
});

describe("ending a session", () => {
  it("retries a busy transition, taints and deletes the credential and clears the store", async () => {
    let busy = 2;
    const begin = fake.handlers.begin_account_transition;
    fake.handlers.begin_account_transition = (a, f) => {
      if (busy-- > 0) throw "account transition busy; try again";
      return begin(a, f);
    };
    fake.credential = "rt";
    appStore.getState().setToken("t");
    await expect(invalidateSession()).resolves.toEqual({ credentialCleared: true });
    expect(fake.named("begin_account_transition")).toHaveLength(3);
    expect(appStore.getState().token).toBeNull();
  });

  it("reports a credential it could not delete", async () => {
    fake.handlers.delete_credential = () => {
      throw "could not clear the stored credential: no_storage_access";
    };
    await expect(invalidateSession()).resolves.toEqual({ credentialCleared: false });
  });
});
