// The watch management a view mounts: the recovery per account scope (one run per key while the
// view is mounted, answers only of the current key's run) and, once it completed without error,
// the rescans after sleep and regained connections.
import { useCallback, useEffect, useRef, useState } from "react";

import type { AppStore } from "../store/appStore";
import { recoverSources, type RecoveryOutcome } from "./recovery";
import { startWakeRescan } from "./wake";

export interface SourceRecoveryState {
  recovered: boolean;
  complete: boolean;
  hasIndexedSource: boolean;
  error: boolean;
  // The native list came back empty although the persisted text of the page's load lists indexed
  // manuscripts: the record of the links was lost. Only for the account the page loaded with.
  forgotten: boolean;
  retry: () => void;
}

export interface RecoveryOptions {
  enabled: boolean;
  scopeKey: string | null;
  store: AppStore;
  // The persisted text before the store wrote anything.
  snapshot: string | null;
  storage?: Storage | null;
}

function defaultStorage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function useSourceRecovery({ enabled, scopeKey, store, snapshot, storage }: RecoveryOptions): SourceRecoveryState {
  const [retries, setRetries] = useState(0);
  const [results, setResults] = useState<Record<string, RecoveryOutcome>>({});
  const key = enabled && scopeKey ? `${scopeKey}:${retries}` : null;
  const ran = useRef(new Set<string>());
  const snapshotRef = useRef(snapshot);
  const firstScope = useRef<string | null>(null);
  if (firstScope.current === null && enabled && scopeKey) firstScope.current = scopeKey;

  useEffect(() => {
    const started = ran.current;
    if (key === null || started.has(key)) return;
    started.add(key);
    let mounted = true;
    const cleanUps: (() => void)[] = [];
    void recoverSources({
      store,
      snapshot: snapshotRef.current,
      storage: storage === undefined ? defaultStorage() : storage,
      mounted: () => mounted,
      onUnmount: (f) => cleanUps.push(f),
    }).then((outcome) => {
      if (mounted && outcome) setResults((r) => ({ ...r, [key]: outcome }));
    });
    return () => {
      mounted = false;
      // The next mount may run this key again.
      started.delete(key);
      for (const f of cleanUps.splice(0)) f();
    };
  }, [key, store, storage]);

  const retry = useCallback(() => setRetries((n) => n + 1), []);
  const own = key !== null ? results[key] : undefined;
  return {
    recovered: own?.recovered ?? false,
    complete: own !== undefined,
    hasIndexedSource: own?.hasIndexedSource ?? false,
    error: own?.error ?? false,
    forgotten: own?.forgotten === true && scopeKey === firstScope.current,
    retry,
  };
}

export function useWakeRescan(active: boolean, store: AppStore): void {
  useEffect(() => (active ? startWakeRescan(store) : undefined), [active, store]);
}
