// The card of a manuscript whose project was moved: the writer points at its new place, and the
// native side relinks it only when it is the same project, so its checks are kept.
import { useState, type Ref } from "react";

import { currentTransitionEpoch, watchLease } from "../store/transitions";
import { CardError } from "../components/CardError";
import { errorText, invoke } from "../native/bridge";
import { sessionFailureOf, type AppStore } from "../store/appStore";
import { watchedPathOf } from "./attempt";
import { openNativeDialog, type DialogOptions } from "./kinds";
import { Button } from "../components/Button";
import { Icon } from "../components/icons";
import { useAppStoreApi } from "../store/context";

const isFdx = (path: string) => /\.fdx$/i.test(path.replace(/[/\\]+$/, ""));

export const RELINK_REFUSED_FDX =
  "That script is not the one this source was registered with, so it was not relinked. Final Draft files carry no project identifier, so a script edited since the move cannot be matched — re-add it as a new source.";
export const RELINK_REFUSED_SCRIVENER = "That project is not the one this source was registered with, so it was not relinked. Choose the moved copy of the original project.";

function relinkDialog(path: string): DialogOptions {
  return isFdx(path) ? { directory: false, multiple: false, filters: [{ name: "Final Draft script", extensions: ["fdx"] }] } : { directory: true, multiple: false };
}

export function RelinkCard({ path, onRelinked, actionRef }: { path: string; onRelinked(newPath: string): void; actionRef?: Ref<HTMLButtonElement> }) {
  const store = useAppStoreApi();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const fdx = isFdx(path);

  const locate = async () => {
    setError(null);
    setBusy(true);
    const epoch = currentTransitionEpoch();
    const generation = store.getState().authGeneration;
    const stillCurrent = () => currentTransitionEpoch() === epoch && store.getState().authGeneration === generation;
    try {
      const chosen = await openNativeDialog(relinkDialog(path));
      if (typeof chosen !== "string") return;
      const answer = await invoke<unknown>("relink_source", { originalPath: path, newPath: chosen, transitionEpoch: epoch });
      if (!stillCurrent()) return;
      if (answer === true) onRelinked(chosen);
      else setError(fdx ? RELINK_REFUSED_FDX : RELINK_REFUSED_SCRIVENER);
    } catch (failure) {
      if (!stillCurrent()) return;
      const message = failure === undefined || failure === null ? "" : errorText(failure);
      setError(`The chosen location could not be read, so nothing was relinked${message ? `: ${message}` : "."}`);
    } finally {
      setBusy(false);
    }
  };

  return (
    <section className="grid gap-2 rounded-lg border border-destructive/45 bg-destructive/5 p-4 text-sm" aria-labelledby="qb-relink-heading" data-relink-card={path}>
      {/* The red is the icon's alone: on the card's tinted ground the heading's text would not
          stand out enough from it. */}
      <h3 id="qb-relink-heading" className="m-0 flex items-center gap-2 text-base font-semibold">
        <Icon name="unlink" className="text-destructive" />
        Project not found
      </h3>
      <p className="m-0">
        {fdx
          ? "This script is no longer where it was registered. Point the Companion at its new location to keep its existing checks."
          : "This project is no longer where it was registered. Point the Companion at its new location to keep its existing checks."}
      </p>
      <Button ref={actionRef} className="justify-self-start" disabled={busy} onClick={() => void locate()}>
        {busy ? "Relinking…" : "Locate moved project…"}
      </Button>
      <CardError text={error} />
    </section>
  );
}

// What the host does once the native side relinked the manuscript: the store follows the move,
// the missing mark goes, and the watch moves with it (unless the new place was already watched,
// in which case the store refused the move and the watches stay as they are).
// The entries follow to the spelling the new watch runs under, the one the native side stored, and
// the start-up's finding that the project was gone goes with the move.
export async function relinkMovedSource(store: AppStore, oldPath: string, newPath: string, clearNeedsRelink: () => void): Promise<void> {
  if (newPath !== oldPath && store.getState().watchedPaths.includes(newPath)) {
    clearNeedsRelink();
    return;
  }
  await invoke("stop_watching", watchLease(oldPath)).catch(() => {});
  const started = await invoke<unknown>("start_watching", watchLease(newPath)).catch(() => null);
  const now = watchedPathOf(started) ?? newPath;
  store.getState().relinkWatchedPath(oldPath, now);
  if (sessionFailureOf(store.getState(), now) === "moved_project") store.getState().setSessionFailureFor(now, null);
  clearNeedsRelink();
}
