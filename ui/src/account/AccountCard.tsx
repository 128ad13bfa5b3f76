// The account card of the settings page, and the hooks the main window's root and shell use to
// restore the account once, listen for returning sign-in links once the restore has settled, and
// keep the profile in step with the token.
import { useEffect, useRef, useState } from "react";
import { useStore } from "zustand";

import { Button } from "../components/Button";
import { Card, CardTitle } from "../components/Card";
import { Input } from "../components/Input";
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
      <Card aria-labelledby="settings-account" className="grid gap-3">
        <CardTitle level={3} id="settings-account" ref={heading} tabIndex={-1}>
          Account
        </CardTitle>
        {known ? (
          // The name and the address on lines of their own, each cut where the card ends.
          <p className="m-0 grid min-w-0 gap-0.5" data-account-who="">
            {profile.name && <span className="truncate font-medium">{profile.name}</span>}
            {profile.email && <span className="truncate text-sm text-muted-foreground">{profile.email}</span>}
          </p>
        ) : (
          <p className="m-0 text-sm text-muted-foreground">Signed in with an access key</p>
        )}
        <div>
          <Button variant="outline" size="sm" onClick={() => void signOut()}>
            Sign out
          </Button>
        </div>
      </Card>
    );
  }

  const trimmed = key.trim();
  return (
    <Card aria-labelledby="settings-account" className="grid justify-items-start gap-3">
      <CardTitle level={3} id="settings-account" ref={heading} tabIndex={-1}>
        Account
      </CardTitle>
      {error && (
        <p className="m-0 text-sm text-destructive" role="alert">
          {error}
        </p>
      )}
      <Button disabled={isLoading} onClick={() => void startOAuthFlow()}>
        {isLoading ? (
          <>
            <span className="size-2 rounded-full bg-primary-foreground motion-safe:animate-pulse-calm" aria-hidden="true" /> Waiting for your browser
          </>
        ) : (
          "Sign in with Quenbrix"
        )}
      </Button>
      {isLoading && (
        <p className="m-0 text-sm text-muted-foreground" role="status">
          Finish signing in in your browser. Your account appears here when it's done.
        </p>
      )}
      {isLoading && awaitingBrowser && (
        <Button variant="outline" size="sm" onClick={() => cancelOAuthFlow()}>
          Cancel sign-in
        </Button>
      )}
      <Button variant="ghost" size="sm" aria-expanded={advanced} aria-controls="qb-account-advanced" onClick={() => setAdvanced((v) => !v)}>
        Advanced
      </Button>
      {advanced && (
        <form
          className="grid w-full gap-2"
          id="qb-account-advanced"
          onSubmit={(e) => {
            e.preventDefault();
            if (!trimmed) return;
            setKey("");
            void connectManualToken(trimmed);
          }}
        >
          <p className="m-0 text-sm text-muted-foreground">If Quenbrix gave you an access key, paste it here instead of signing in.</p>
          <div className="flex min-w-0 gap-2">
            <Input type="password" placeholder="Paste your access key" aria-label="Access key" autoComplete="off" value={key} onChange={(e) => setKey(e.target.value)} />
            <Button type="submit" variant="secondary" disabled={!trimmed}>
              Connect
            </Button>
          </div>
        </form>
      )}
    </Card>
  );
}
