// The main shell is drawn anew when the account changes from one account to another, so nothing
// of the previous account's local view state survives; coming from offline or from no account
// keeps it.
import { useRef } from "react";

export const OFFLINE_SCOPE = "offline-cache";

export interface RemountState {
  kept: string | null;
  counter: number;
}

export function nextRemount(state: RemountState, scopeKey: string | null): RemountState {
  if (scopeKey === null || scopeKey === state.kept) return state;
  const wasAccount = state.kept !== null && state.kept !== OFFLINE_SCOPE;
  return { kept: scopeKey, counter: state.counter + (wasAccount ? 1 : 0) };
}

export function useRemountKey(scopeKey: string | null): number {
  const state = useRef<RemountState>({ kept: null, counter: 0 });
  state.current = nextRemount(state.current, scopeKey);
  return state.current.counter;
}
