// What the sync flows take from the account: one type and one settable provider, so the account
// flows can be plugged in without the sync flows knowing how sign-in works.

export type RefreshOutcome = { kind: "refreshed"; accessToken: string; userId: string | null } | { kind: "identity_mismatch" | "rejected" | "absent" | "unavailable" };

export interface AccountSource {
  // The interface transition epoch that native calls of this account carry.
  transitionEpoch(): number;
  // One shared refresh of the access token; expectedAccountId is the account the caller holds.
  refreshSession(expectedAccountId: string | null): Promise<RefreshOutcome>;
  // Ends the account session after a refused refresh.
  invalidateSession(): Promise<void>;
  // The service's API base.
  apiBase(): string;
  // Called when the epoch changes, so sessions set up under the old one are made again.
  subscribe?(listener: () => void): () => void;
}

const unavailable: AccountSource = {
  transitionEpoch: () => 0,
  refreshSession: async () => ({ kind: "unavailable" }),
  invalidateSession: async () => {},
  apiBase: () => "",
};

let current: AccountSource = unavailable;

export function setAccountSource(next: AccountSource | null): void {
  current = next ?? unavailable;
}

export function accountSource(): AccountSource {
  return current;
}

// A watch is started and stopped under the epoch of the account that owns it.
export function watchLease(path: string): { path: string; ownerEpoch: number } {
  return { path, ownerEpoch: current.transitionEpoch() };
}
