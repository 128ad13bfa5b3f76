// The account card of the settings page, and the hooks the main window's root and shell use to
// restore the account once, listen for returning sign-in links once the restore has settled, and
// keep the profile in step with the token.
import { useEffect, useRef, useState } from "react";
import { useStore } from "zustand";

import { useAppStore } from "../store/context";
import { effectiveAccountState, restoreAccount, syncProfileWithToken, type AccountStateValue } from "./session";
import { cancelOAuthFlow, connectManualToken, listenForSignInLinks, signInStore, signOut, startOAuthFlow, type SignInState } from "./signIn";

export function useSignInState(): SignInState {
  return useStore(signInStore);
}

export interface AccountState extends AccountStateValue {
  retry(): void;
}

export function useAccountState(): AccountState {
  const [attempt, setAttempt] = useState(0);
  const [own, setOwn] = useState<AccountStateValue>({ status: "loading", scopeKey: null });
  const token = useAppStore((s) => s.token);
  const accountId = useAppStore((s) => s.accountId);
  useEffect(() => {
    let mounted = true;
    void restoreAccount(() => mounted).then((next) => {
      if (mounted && next) setOwn(next);
    });
    return () => {
      mounted = false;
    };
  }, [attempt]);
  const shown = effectiveAccountState(own, token, accountId);
  return {
    ...shown,
    retry: () => {
      setOwn({ status: "loading", scopeKey: null });
      setAttempt((n) => n + 1);
    },
  };
}

export function useSignInLinks(enabled: boolean): void {
  useEffect(() => (enabled ? listenForSignInLinks() : undefined), [enabled]);
}

export function useProfileSync(): void {
  useEffect(() => syncProfileWithToken(), []);
}

export function AccountCard() {
  const token = useAppStore((s) => s.token);
  const profile = useAppStore((s) => s.userProfile);
  const { isLoading, awaitingBrowser, error } = useSignInState();
  const [advanced, setAdvanced] = useState(false);
  const [key, setKey] = useState("");
  const heading = useRef<HTMLHeadingElement>(null);
  const hadToken = useRef(token !== null);

  useEffect(() => {
    if (token && !hadToken.current) heading.current?.focus();
    hadToken.current = token !== null;
  }, [token]);

  if (token) {
    const known = profile && (profile.name || profile.email);
    return (
      <section className="qb-account" aria-labelledby="settings-account">
        <h3 id="settings-account" ref={heading} tabIndex={-1}>
          Account
        </h3>
        {known ? (
          <p className="qb-account__who">
            {profile.name && <span className="qb-account__name">{profile.name}</span>}
            {profile.email && <span className="qb-account__email">{profile.email}</span>}
          </p>
        ) : (
          <p className="qb-account__who">Signed in with an access key</p>
        )}
        <button type="button" onClick={() => void signOut()}>
          Sign out
        </button>
      </section>
    );
  }

  const trimmed = key.trim();
  return (
    <section className="qb-account" aria-labelledby="settings-account">
      <h3 id="settings-account" ref={heading} tabIndex={-1}>
        Account
      </h3>
      {error && (
        <p className="qb-account__error" role="alert">
          {error}
        </p>
      )}
      <button type="button" className="qb-account__main" disabled={isLoading} onClick={() => void startOAuthFlow()}>
        {isLoading ? (
          <>
            <span className="qb-pulse" aria-hidden="true" /> Waiting for your browser
          </>
        ) : (
          "Sign in with Quenbrix"
        )}
      </button>
      {isLoading && (
        <p className="qb-account__status" role="status">
          Finish signing in in your browser. Your account appears here when it's done.
        </p>
      )}
      {isLoading && awaitingBrowser && (
        <button type="button" onClick={() => cancelOAuthFlow()}>
          Cancel sign-in
        </button>
      )}
      <button type="button" aria-expanded={advanced} aria-controls="qb-account-advanced" onClick={() => setAdvanced((v) => !v)}>
        Advanced
      </button>
      {advanced && (
        <form
          id="qb-account-advanced"
          onSubmit={(e) => {
            e.preventDefault();
            if (!trimmed) return;
            setKey("");
            void connectManualToken(trimmed);
          }}
        >
          <p>If Quenbrix gave you an access key, paste it here instead of signing in.</p>
          <input type="password" placeholder="Paste your access key" aria-label="Access key" autoComplete="off" value={key} onChange={(e) => setKey(e.target.value)} />
          <button type="submit" disabled={!trimmed}>
            Connect
          </button>
        </form>
      )}
    </section>
  );
}
