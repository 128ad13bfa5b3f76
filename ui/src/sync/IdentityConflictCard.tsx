// The card that asks the writer whether a manuscript that looks like a copy of one already added
// is a separate manuscript or the same one moved. Nothing is sent to the service until then: the
// native side refuses to sync the path.
import { useCallback, useEffect, useRef, useState } from "react";
import { useStore } from "zustand";

import { CardError } from "../components/CardError";
import { invoke } from "../native/bridge";
import { syncStateOf } from "../store/appStore";
import { accountSource, watchLease } from "./accountSource";
import { Button } from "../components/Button";
import { useAppStoreApi } from "../store/context";

export interface IdentityConflict {
  stored_path: string;
  new_path: string;
}

export type IdentityChoice = "separate" | "replace";

const NOT_SAVED = "That could not be saved, so nothing changed.";

export function displayName(path: string): string {
  const parts = path.split(/[/\\]/).filter((p) => p !== "");
  return parts.length > 0 ? parts[parts.length - 1] : path;
}

export function folderOf(path: string): string {
  const name = displayName(path);
  if (name === path || !path.endsWith(name)) return path;
  const folder = path.slice(0, path.length - name.length);
  return folder === "" ? path : folder;
}

export function conflictDetail(conflict: IdentityConflict): string {
  return `‘${displayName(conflict.new_path)}’ in ${folderOf(conflict.new_path)} matches ‘${displayName(conflict.stored_path)}’ in ${folderOf(conflict.stored_path)}, which is still there. Nothing is sent until you choose.`;
}

async function quietly(step: () => Promise<unknown>): Promise<void> {
  try {
    await step();
  } catch {
    // watch calls after a recorded choice change nothing the writer can act on
  }
}

export function IdentityConflictCard({ path }: { path: string }) {
  const store = useAppStoreApi();
  const pending = useStore(store, (s) => syncStateOf(s, path).identityChoicePending === true);
  const [conflict, setConflict] = useState<IdentityConflict | null>(null);
  const [dismissed, setDismissed] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const notNow = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    let current = true;
    setDismissed(false);
    setConflict(null);
    invoke<unknown>("get_identity_conflict", { projectPath: path, transitionEpoch: accountSource().transitionEpoch() }).then(
      (answer) => {
        if (!current) return;
        const a = answer as Partial<IdentityConflict> | null;
        setConflict(a && typeof a === "object" && typeof a.stored_path === "string" ? { stored_path: a.stored_path, new_path: typeof a.new_path === "string" ? a.new_path : path } : null);
      },
      () => {
        if (current) setConflict(null);
      },
    );
    return () => {
      current = false;
    };
  }, [path, pending]);

  const shown = conflict !== null && !dismissed;
  useEffect(() => {
    if (shown) notNow.current?.focus();
  }, [shown]);

  const choose = useCallback(
    async (choice: IdentityChoice) => {
      if (!conflict) return;
      setBusy(true);
      setError(null);
      try {
        const epoch = accountSource().transitionEpoch();
        const recorded = await invoke<unknown>("resolve_identity_conflict", { projectPath: path, choice, transitionEpoch: epoch });
        if (recorded !== true) {
          setError(NOT_SAVED);
          return;
        }
        if (choice === "replace") {
          store.getState().removeWatchedPath(conflict.stored_path);
          await quietly(() => invoke("stop_watching", watchLease(conflict.stored_path)));
        }
        // Watched again under its settled identity.
        await quietly(() => invoke("stop_watching", watchLease(path)));
        await quietly(() => invoke("start_watching", watchLease(path)));
        setConflict(null);
        store.getState().setSyncStateFor(path, { identityChoicePending: false });
      } catch {
        setError(NOT_SAVED);
      } finally {
        setBusy(false);
      }
    },
    [conflict, path, store],
  );

  if (!shown) return null;
  return (
    <section className="grid gap-2 rounded-lg border border-warning/45 bg-warning/5 p-4 text-sm" role="group" aria-label="Possible copy">
      <h3 className="m-0 text-base font-semibold">This looks like a copy of a manuscript you already added</h3>
      <p className="m-0 break-words">{conflictDetail(conflict)}</p>
      <div className="flex flex-wrap gap-2">
        <Button size="sm" variant="ghost" ref={notNow} disabled={busy} onClick={() => setDismissed(true)}>
          Not now
        </Button>
        <Button size="sm" variant="outline" disabled={busy} onClick={() => void choose("separate")}>
          Keep both as separate manuscripts
        </Button>
        <Button size="sm" disabled={busy} onClick={() => void choose("replace")}>
          I moved it — use this one instead
        </Button>
      </div>
      <p className="m-0 text-xs text-muted-foreground">If you use this one instead, your old copy will stop syncing. Nothing in either file is changed.</p>
      <CardError text={error} />
    </section>
  );
}
