// Browser sign-in with PKCE, the access key and sign-out. The interface makes every service
// request itself; the native side only keeps the account scope, the refresh token and the epoch.
import { createStore } from "zustand/vanilla";

import { errorText, invoke, listenEvent, withTimeout, type Unlisten } from "../native/bridge";
import { SIGN_IN_PAGE_BASE } from "../config/services";
import type { CredentialStorage } from "../store/records";
import { appStore } from "../store/pageStore";
import { AUTH_LIMIT_MS, getProfile, isText, nonEmptyText, postAuthJson, record, revokeRefreshToken } from "./authHttp";
import { authorizeUrl, checkCallback, ENDS_SIGN_IN, newPendingSignIn, parsePendingSignIn, REDIRECT_URI, type PendingSignIn } from "./pkce";
import { logCode } from "../diagnostics/telemetry";
import { currentTransitionEpoch, isCurrentAuthGeneration, runAccountOperation, startAccountTransition } from "../store/transitions";

export const CREDENTIAL_KEY = "quenbrix_refresh_token";
export const PENDING_STORAGE_KEY = "quenbrix.oauth.pending";

export const TEXT_BROWSER_FAILED = "We couldn't open your browser. Please try again.";
export const TEXT_EXPIRED = "We didn't hear back from your browser, so sign-in didn't finish. Please try again.";
export const TEXT_SIGN_IN_FAILED = "We couldn't finish signing you in. Please try again.";
export const TEXT_KEY_REFUSED = "That access key could not be verified.";
export const TEXT_KEY_NO_ACCOUNT = "That access key did not identify an account.";
export const TEXT_SIGN_OUT_FAILED = "Sign-out failed";
export const TEXT_NOT_CLEARED = "Signed out, but the stored sign-in could not be fully cleared. Sign in again to overwrite it.";

export interface SignInState {
  isLoading: boolean;
  awaitingBrowser: boolean;
  error: string | null;
}

export const signInStore = createStore<SignInState>()(() => ({ isLoading: false, awaitingBrowser: false, error: null }));
const setSignIn = (patch: Partial<SignInState>) => signInStore.setState(patch);

// Thrown where a flow finds that the account changed under it: it then ends without a word.
class Superseded extends Error {}

function ensureCurrent(generation: number): void {
  if (!isCurrentAuthGeneration(generation)) throw new Superseded();
}

// Native account calls are bounded; the call itself runs on.
export function nativeAccountCall<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return withTimeout(invoke<T>(command, args));
}

// ---- the pending record -----------------------------------------------------------------------

let pending: PendingSignIn | null = null;
let expiryTimer: ReturnType<typeof setTimeout> | null = null;

function localStore(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function setPendingSignIn(next: PendingSignIn | null): void {
  pending = next;
  setSignIn({ awaitingBrowser: next !== null });
  if (expiryTimer !== null) clearTimeout(expiryTimer);
  expiryTimer = null;
  try {
    const storage = localStore();
    if (next) storage?.setItem(PENDING_STORAGE_KEY, JSON.stringify(next));
    else storage?.removeItem(PENDING_STORAGE_KEY);
  } catch {
    // the record still lives in memory
  }
  if (next) {
    expiryTimer = setTimeout(
      () => {
        setPendingSignIn(null);
        setSignIn({ isLoading: false, error: TEXT_EXPIRED });
      },
      Math.max(0, next.expiresAt - Date.now()),
    );
  }
}

export function pendingSignIn(): PendingSignIn | null {
  return pending;
}

// ---- browser sign-in ---------------------------------------------------------------------------

export async function startOAuthFlow(): Promise<void> {
  setSignIn({ isLoading: true, error: null });
  try {
    const { record: made, challenge } = await newPendingSignIn(Date.now());
    setPendingSignIn(made);
    const url = authorizeUrl(SIGN_IN_PAGE_BASE, challenge, made);
    logCode("oauth.authorize_opened");
    await invoke("plugin:shell|open", { path: url });
  } catch {
    setPendingSignIn(null);
    setSignIn({ isLoading: false, error: TEXT_BROWSER_FAILED });
  }
}

export function cancelOAuthFlow(): void {
  setPendingSignIn(null);
  setSignIn({ isLoading: false, error: null });
}

// Clears a half-made account: at once, and again once a set_account_scope still running ends.
function undoScope(epoch: number, scopeCall: Promise<unknown> | null): Promise<void> {
  const clear = () =>
    nativeAccountCall("clear_account_scope", { clearLastScope: false, transitionEpoch: epoch }).then(
      () => undefined,
      () => undefined,
    );
  const first = clear();
  if (scopeCall) void scopeCall.then(clear, clear);
  return first;
}

export async function handleSignInCallback(link: string | null | undefined): Promise<void> {
  const held = pending;
  if (!held || !link) return;
  logCode("oauth.callback_received");
  const check = checkCallback(link, held, Date.now());
  if (!check.ok) {
    logCode("oauth.callback_rejected", { reason: check.reason });
    if (ENDS_SIGN_IN.has(check.reason)) {
      setPendingSignIn(null);
      setSignIn({ isLoading: false, error: TEXT_SIGN_IN_FAILED });
    }
    return;
  }
  setPendingSignIn(null);
  setSignIn({ isLoading: true, error: null });
  let generation = appStore.getState().authGeneration;
  try {
    const answer = await postAuthJson("/v1/auth/token", {
      grant_type: "authorization_code",
      code: check.code,
      code_verifier: held.verifier,
      redirect_uri: REDIRECT_URI,
    });
    ensureCurrent(generation);
    logCode("oauth.token_exchange", { status: answer.status });
    if (!answer.ok) throw new Error("Failed to exchange authorization code");
    if (answer.body === undefined) throw new Error("Failed to exchange authorization code");
    const body = record(answer.body);
    const user = record(body.user);
    const refreshToken = nonEmptyText(body.refresh_token) ? body.refresh_token : null;
    if (body.nonce !== held.nonce) {
      if (refreshToken) await revokeRefreshToken(refreshToken, null);
      throw new Error("Sign-in response did not match this request");
    }
    if (!nonEmptyText(user.id) || !nonEmptyText(body.access_token)) throw new Error("Sign-in response did not identify the account");
    const userId = user.id;
    const accessToken = body.access_token;

    await runAccountOperation(async () => {
      generation = await startAccountTransition();
      ensureCurrent(generation);
      const epoch = currentTransitionEpoch();
      let scopeCall: Promise<unknown> | null = null;
      try {
        const scope = invoke("set_account_scope", {
          accountId: userId,
          legacyAccountId: isText(user.email) ? user.email : null,
          adoptLegacy: false,
          transitionEpoch: epoch,
        });
        scopeCall = scope;
        await withTimeout(scope);
        ensureCurrent(generation);
        let storage: CredentialStorage | null = null;
        if (refreshToken) {
          const stored = await nativeAccountCall<CredentialStorage | null>("store_credential", { key: CREDENTIAL_KEY, value: refreshToken, transitionEpoch: epoch });
          ensureCurrent(generation);
          storage = stored && typeof stored === "object" ? stored : null;
        } else {
          await nativeAccountCall("delete_credential", { key: CREDENTIAL_KEY, transitionEpoch: epoch });
          ensureCurrent(generation);
        }
        const s = appStore.getState();
        s.setCredentialStorage(storage);
        s.setAccountId(userId);
        s.setToken(accessToken);
        s.setUserProfile({ email: isText(user.email) ? user.email : "", name: isText(user.name) ? user.name : "" });
        setSignIn({ isLoading: false, error: null });
      } catch (error) {
        if (error instanceof Superseded) throw error;
        await undoScope(epoch, scopeCall);
        throw error;
      }
    });
  } catch (error) {
    if (!(error instanceof Superseded) && isCurrentAuthGeneration(generation)) {
      setSignIn({ isLoading: false, error: TEXT_SIGN_IN_FAILED });
    }
  } finally {
    if (signInStore.getState().isLoading && pending === null) {
      setSignIn({ isLoading: false, error: appStore.getState().token ? null : TEXT_SIGN_IN_FAILED });
    }
  }
}

// When the listener is switched on: a pending record from before a reload keeps waiting for
// its remaining time, and a link that started the program is taken as a callback.
export async function restorePendingSignIn(): Promise<void> {
  if (pending === null) {
    let stored: PendingSignIn | null = null;
    try {
      stored = parsePendingSignIn(localStore()?.getItem(PENDING_STORAGE_KEY) ?? null);
    } catch {
      stored = null;
    }
    if (stored && stored.expiresAt > Date.now()) {
      setPendingSignIn(stored);
      setSignIn({ isLoading: true, error: null });
    } else {
      setPendingSignIn(null);
    }
  }
  try {
    const links = await invoke<unknown>("plugin:deep-link|get_current");
    if (Array.isArray(links) && typeof links[0] === "string") await handleSignInCallback(links[0]);
  } catch {
    // no starting link
  }
}

// Subscribes to returning links; the answer releases the subscription.
export function listenForSignInLinks(): Unlisten {
  let released = false;
  let release: Unlisten | null = null;
  void restorePendingSignIn();
  void listenEvent<unknown>("deep-link://new-url", ({ payload }) => {
    if (Array.isArray(payload) && typeof payload[0] === "string") void handleSignInCallback(payload[0]);
  }).then(
    (unlisten) => {
      if (released) unlisten();
      else release = unlisten;
    },
    () => {},
  );
  return () => {
    released = true;
    release?.();
  };
}

// ---- access key -------------------------------------------------------------------------------

export async function connectManualToken(key: string): Promise<void> {
  setSignIn({ isLoading: true, error: null });
  let generation = appStore.getState().authGeneration;
  try {
    await runAccountOperation(async () => {
      generation = appStore.getState().authGeneration;
      const answer = await getProfile(key);
      ensureCurrent(generation);
      if (!answer.ok || answer.body === undefined) throw new Error(TEXT_KEY_REFUSED);
      const profile = record(answer.body);
      if (!nonEmptyText(profile.id)) throw new Error(TEXT_KEY_NO_ACCOUNT);
      const accountId = profile.id;

      generation = await startAccountTransition();
      ensureCurrent(generation);
      const epoch = currentTransitionEpoch();
      await nativeAccountCall("invalidate_account_session", { transitionEpoch: epoch });
      ensureCurrent(generation);

      let scopeCall: Promise<unknown> | null = null;
      try {
        const scope = invoke("set_account_scope", {
          accountId,
          legacyAccountId: isText(profile.email) ? profile.email : null,
          adoptLegacy: false,
          transitionEpoch: epoch,
        });
        scopeCall = scope;
        await withTimeout(scope);
        ensureCurrent(generation);
        // The access key itself is never kept: no refresh token belongs to this session.
        await nativeAccountCall("delete_credential", { key: CREDENTIAL_KEY, transitionEpoch: epoch }).catch(() => {});
        ensureCurrent(generation);
        const s = appStore.getState();
        s.setAccountId(accountId);
        s.setUserProfile({ email: isText(profile.email) ? profile.email : "", name: profileName(profile) });
        s.setToken(key);
        setSignIn({ isLoading: false, error: null });
      } catch (error) {
        if (!(error instanceof Superseded) && isCurrentAuthGeneration(generation)) await undoScope(epoch, scopeCall);
        throw error;
      }
    });
  } catch (error) {
    if (!(error instanceof Superseded) && isCurrentAuthGeneration(generation)) {
      setSignIn({ isLoading: false, error: (error instanceof Error && error.message) || TEXT_KEY_REFUSED });
    }
  }
}

export function profileName(profile: Record<string, unknown>): string {
  if (nonEmptyText(profile.name)) return profile.name;
  if (nonEmptyText(profile.display_name)) return profile.display_name;
  return "";
}

// ---- sign-out ---------------------------------------------------------------------------------

export async function signOut(): Promise<void> {
  setPendingSignIn(null);
  await runAccountOperation(async () => {
    const before = appStore.getState();
    const accountId = before.accountId;
    // Without a keyring the refresh token lived in session memory only: nothing durable is left
    // to clear, so the native refusal to clear the keyring is no failure of this sign-out.
    const memoryOnly = before.credentialStorageBackend === "session_memory";
    let generation: number;
    try {
      generation = await startAccountTransition();
    } catch (error) {
      setSignIn({ isLoading: false, error: errorText(error) || TEXT_SIGN_OUT_FAILED });
      return;
    }
    if (!isCurrentAuthGeneration(generation)) return;
    const epoch = currentTransitionEpoch();

    let stored: unknown = null;
    try {
      stored = await nativeAccountCall("get_credential", { key: CREDENTIAL_KEY });
    } catch {
      stored = null;
    }
    if (!isCurrentAuthGeneration(generation)) return;
    if (nonEmptyText(stored)) {
      await revokeRefreshToken(stored, AUTH_LIMIT_MS);
      if (!isCurrentAuthGeneration(generation)) return;
    }

    let leftBehind = false;
    try {
      await nativeAccountCall("purge_account_data", { accountId, transitionEpoch: epoch });
    } catch {
      // The account's manuscripts and settings may still be on disk: say so, as for the token.
      leftBehind = true;
    }
    if (!isCurrentAuthGeneration(generation)) return;
    try {
      await nativeAccountCall("delete_credential", { key: CREDENTIAL_KEY, transitionEpoch: epoch });
    } catch {
      if (!memoryOnly) leftBehind = true;
    }
    if (!isCurrentAuthGeneration(generation)) return;
    appStore.getState().clearAuth();
    setSignIn({ isLoading: false, error: leftBehind ? TEXT_NOT_CLEARED : null });
  });
}

// For tests: a fresh page.
export function resetSignInForTest(): void {
  if (expiryTimer !== null) clearTimeout(expiryTimer);
  expiryTimer = null;
  pending = null;
  signInStore.setState({ isLoading: false, awaitingBrowser: false, error: null });
}
