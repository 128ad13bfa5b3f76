// Whether the writer is signed in after a start: the stored refresh token is traded for an access
// token (one refresh at a time, spaced out while the service cannot be reached), a session that
// can no longer be refreshed is ended, and the profile follows the token.
import { errorText, recordDiagnosticEvent, retryWhileTransitionBusy } from "../native/bridge";
import type { CredentialStorage } from "../store/records";
import { appStore } from "../store/pageStore";
import { getProfile, isText, nonEmptyText, postAuthJson, record } from "./authHttp";
import { CREDENTIAL_KEY, nativeAccountCall, profileName } from "./signIn";
import { logCode } from "../diagnostics/telemetry";
import { currentTransitionEpoch, isCurrentAuthGeneration, restoreTransitionEpoch, runAccountOperation, startAccountTransition } from "../store/transitions";

export type RefreshOutcome =
  | { status: "refreshed"; accessToken: string; userId: string; email: string | null; name: string | null; storage?: CredentialStorage | null }
  | { status: "absent" | "rejected" | "identity_mismatch" | "unavailable" };

export type AccountStatus = "loading" | "error" | "authenticated" | "offline" | "signed_out";
export interface AccountStateValue {
  status: AccountStatus;
  scopeKey: string | null;
}

export const SUPERSEDED = "Account transition was superseded";
export const OFFLINE_SCOPE_KEY = "offline-cache";
export const FRESHNESS_MARGIN_MS = 120_000;
const FIRST_DELAY_MS = 30_000;
const MAX_DELAY_MS = 300_000;

// ---- token freshness --------------------------------------------------------------------------

function tokenExpiry(token: string): number | null {
  const part = token.split(".")[1];
  if (!part) return null;
  try {
    const text = atob(
      part
        .replace(/-/g, "+")
        .replace(/_/g, "/")
        .padEnd(Math.ceil(part.length / 4) * 4, "="),
    );
    const bytes = Uint8Array.from(text, (c) => c.charCodeAt(0));
    const claims = JSON.parse(new TextDecoder().decode(bytes)) as { exp?: unknown } | null;
    const exp = claims?.exp;
    return typeof exp === "number" && Number.isFinite(exp) ? exp : null;
  } catch {
    return null;
  }
}

export function isTokenFresh(token: string, now: number = Date.now(), marginMs: number = FRESHNESS_MARGIN_MS): boolean {
  const exp = tokenExpiry(token);
  return exp !== null && exp * 1000 - marginMs > now;
}

// ---- refresh ----------------------------------------------------------------------------------

// Which refusals end the sign-in: the service said no to this token. A time-out, a rate limit or
// a server failure says nothing about the token, so those keep the writer signed in offline.
export function refreshRefused(status: number): boolean {
  return status >= 400 && status <= 499 && status !== 408 && status !== 429;
}

const STALE = "stale account transition";

// A rotated refresh token replaces the one the service just retired. When a transition refused
// its write, it is kept only if the credential store still holds the retired token (nothing
// replaced or deleted it meanwhile); otherwise the new token is revoked, since nobody keeps it.
async function keepRotatedToken(rotated: string, retired: string, epoch: number): Promise<CredentialStorage | null | "lost"> {
  try {
    return await nativeAccountCall<CredentialStorage | null>("store_credential", { key: CREDENTIAL_KEY, value: rotated, transitionEpoch: epoch });
  } catch (error) {
    if (!errorText(error).includes(STALE)) return null;
  }
  try {
    const held = await nativeAccountCall<unknown>("get_credential", { key: CREDENTIAL_KEY });
    if (held === retired) {
      return await nativeAccountCall<CredentialStorage | null>("store_credential", {
        key: CREDENTIAL_KEY,
        value: rotated,
        transitionEpoch: currentTransitionEpoch(),
      });
    }
  } catch {
    // fall through: the token could not be kept
  }
  void postAuthJson("/v1/auth/revoke", { token: rotated }).catch(() => {});
  return "lost";
}

async function runRefresh(expectedAccountId?: string): Promise<RefreshOutcome> {
  const epoch = currentTransitionEpoch();
  let stored: unknown;
  try {
    stored = await nativeAccountCall<unknown>("get_credential", { key: CREDENTIAL_KEY });
  } catch {
    return { status: "unavailable" };
  }
  if (!nonEmptyText(stored)) return { status: "absent" };
  let answer;
  try {
    answer = await postAuthJson("/v1/auth/token", { grant_type: "refresh_token", refresh_token: stored });
  } catch {
    return { status: "unavailable" };
  }
  logCode("oauth.token_refresh", { status: answer.status });
  if (!answer.ok) {
    if (refreshRefused(answer.status)) {
      logCode("oauth.refresh_rejected");
      return { status: "rejected" };
    }
    return { status: "unavailable" };
  }
  if (answer.body === undefined) return { status: "unavailable" };
  const body = record(answer.body);
  const user = record(body.user);
  if (!nonEmptyText(body.access_token) || !nonEmptyText(user.id)) return { status: "unavailable" };
  if (expectedAccountId !== undefined && expectedAccountId !== user.id) {
    logCode("oauth.refresh_rejected");
    return { status: "identity_mismatch" };
  }
  let storage: CredentialStorage | null = null;
  if (nonEmptyText(body.refresh_token)) {
    const kept = await keepRotatedToken(body.refresh_token, stored, epoch);
    // The retired token is dead at the service: answering "refreshed" here would leave the next
    // start with nothing that works, so the session is treated as not reachable for now.
    if (kept === "lost") return { status: "unavailable" };
    storage = kept && typeof kept === "object" ? kept : null;
  }
  return {
    status: "refreshed",
    accessToken: body.access_token,
    userId: user.id,
    email: isText(user.email) ? user.email : null,
    name: isText(user.name) ? user.name : null,
    storage,
  };
}

let inFlight: Promise<RefreshOutcome> | null = null;
let delayMs = 0;
let nextAttemptAt = 0;

export function refreshSession(expectedAccountId?: string): Promise<RefreshOutcome> {
  if (inFlight) return inFlight;
  if (Date.now() < nextAttemptAt) return Promise.resolve({ status: "unavailable" });
  const run = (async () => {
    try {
      const outcome = await runRefresh(expectedAccountId).catch((): RefreshOutcome => ({ status: "unavailable" }));
      if (outcome.status === "unavailable") {
        delayMs = delayMs === 0 ? FIRST_DELAY_MS : Math.min(delayMs * 2, MAX_DELAY_MS);
        nextAttemptAt = Date.now() + delayMs;
        recordDiagnosticEvent("auth", "session_restore_failed");
      } else {
        delayMs = 0;
        nextAttemptAt = 0;
      }
      return outcome;
    } finally {
      inFlight = null;
    }
  })();
  inFlight = run;
  return run;
}

// ---- ending a session -------------------------------------------------------------------------

export function invalidateSession(): Promise<{ credentialCleared: boolean }> {
  return runAccountOperation(async () => {
    const generation = await retryWhileTransitionBusy(() => startAccountTransition());
    if (!isCurrentAuthGeneration(generation)) throw new Error(SUPERSEDED);
    const epoch = currentTransitionEpoch();
    await retryWhileTransitionBusy(() => nativeAccountCall("invalidate_account_session", { transitionEpoch: epoch }));
    let credentialCleared = true;
    try {
      await nativeAccountCall("delete_credential", { key: CREDENTIAL_KEY, transitionEpoch: epoch });
    } catch {
      credentialCleared = false;
    }
    if (!isCurrentAuthGeneration(generation)) throw new Error(SUPERSEDED);
    appStore.getState().clearAuth();
    return { credentialCleared };
  });
}

// ---- restoring the account --------------------------------------------------------------------

// One run of the restore; `mounted` says whether its answer is still wanted.
export async function restoreAccount(mounted: () => boolean = () => true): Promise<AccountStateValue | null> {
  let generation = appStore.getState().authGeneration;
  const current = () => mounted() && isCurrentAuthGeneration(generation);
  const error: AccountStateValue = { status: "error", scopeKey: null };
  try {
    await restoreTransitionEpoch();
  } catch {
    return error;
  }
  if (!current()) return null;
  const held = appStore.getState();
  if (held.token && held.accountId && isTokenFresh(held.token)) return { status: "authenticated", scopeKey: held.accountId };

  const outcome = await refreshSession();
  if (!current()) return null;
  if (outcome.status === "refreshed") {
    return runAccountOperation(async () => {
      if (!current()) return null;
      try {
        generation = await startAccountTransition();
      } catch {
        return error;
      }
      try {
        await nativeAccountCall("set_account_scope", {
          accountId: outcome.userId,
          legacyAccountId: outcome.email,
          adoptLegacy: true,
          transitionEpoch: currentTransitionEpoch(),
        });
      } catch {
        if (!current()) return null;
        logCode("oauth.account_scope_failed");
        return error;
      }
      if (!current()) return null;
      const s = appStore.getState();
      s.setAccountId(outcome.userId);
      s.setUserProfile({ email: outcome.email ?? "", name: outcome.name ?? "" });
      if (outcome.storage !== undefined) s.setCredentialStorage(outcome.storage ?? null);
      s.setToken(outcome.accessToken);
      logCode("oauth.session_restored");
      return { status: "authenticated" as const, scopeKey: outcome.userId };
    });
  }
  if (outcome.status === "unavailable") {
    return runAccountOperation(async () => {
      if (!current()) return null;
      try {
        generation = await startAccountTransition();
      } catch {
        return error;
      }
      let known = false;
      try {
        known = (await nativeAccountCall<unknown>("restore_last_account_scope", { transitionEpoch: currentTransitionEpoch() })) === true;
      } catch {
        known = false;
      }
      if (!current()) return null;
      return known ? { status: "offline" as const, scopeKey: OFFLINE_SCOPE_KEY } : error;
    });
  }
  try {
    await invalidateSession();
  } catch {
    return mounted() ? error : null;
  }
  return mounted() ? { status: "signed_out", scopeKey: null } : null;
}

// What the account state hands out: a sign-in or sign-out after the restore shows through the
// store without running the restore again.
export function effectiveAccountState(own: AccountStateValue, token: string | null, accountId: string | null): AccountStateValue {
  if (token && accountId) return { status: "authenticated", scopeKey: accountId };
  if (own.status === "authenticated") return { status: "signed_out", scopeKey: null };
  return own;
}

// ---- the profile ------------------------------------------------------------------------------

// Follows the store's token until the answer is called.
export function syncProfileWithToken(): () => void {
  let last = appStore.getState().token;
  const follow = (token: string | null) => {
    if (!token) {
      appStore.getState().setUserProfile(null);
      return;
    }
    void getProfile(token, null).then(
      (answer) => {
        if (!answer.ok || appStore.getState().token !== token) return;
        const p = record(answer.body);
        appStore.getState().setUserProfile({ email: isText(p.email) ? p.email : "", name: profileName(p) });
      },
      () => {},
    );
  };
  follow(last);
  return appStore.subscribe((state) => {
    if (state.token === last) return;
    last = state.token;
    follow(last);
  });
}

// For tests: a fresh page.
export function resetRefreshGateForTest(): void {
  inFlight = null;
  delayMs = 0;
  nextAttemptAt = 0;
}
