// The one-time offer on the dashboard to check a manual source automatically.
import { useEffect, useState } from "react";
import { useStore } from "zustand";

import { currentTransitionEpoch } from "../store/transitions";
import { platformOfPath } from "../model/ids";
import { invoke } from "../native/bridge";
import { captureEvent } from "../diagnostics/telemetry";
import { connectionOf, effectiveSourceSettings, sourceIdOf, type AppStore } from "../store/appStore";
import type { StoreFields } from "../store/fields";
import type { ValidationFrequency } from "../store/records";
import { VALIDATION_DELAYS } from "./autoChecks";
import { Button } from "../components/Button";
import { useAppStoreApi } from "../store/context";

export const OFFER_SAVE_FAILED = "Quenbrix couldn't save this setting. Try again.";

const seconds = (ms: number | null) => Math.round((ms ?? 0) / 1000);

export const OFFER_EXPLANATION =
  "Your manuscript is synced. Right now checks only run when you ask. " +
  `"After each save" checks about ${seconds(VALIDATION_DELAYS.on_save)} seconds after a save; ` +
  `"When I pause" waits ${seconds(VALIDATION_DELAYS.idle)} seconds after your last save. ` +
  "Companion only reads your files; you can change this any time in Settings.";

export function offerShown(state: StoreFields, path: string): boolean {
  const sourceId = sourceIdOf(state, path);
  return (
    state.indexedPaths.includes(path) &&
    connectionOf(state, path) === "connected" &&
    effectiveSourceSettings(state, path).frequency === "manual" &&
    !state.validationOfferDismissedPaths.includes(path) &&
    !(sourceId !== undefined && state.validationOfferDismissedSourceIds.includes(sourceId))
  );
}

// Writes the frequency at once and natively, so the choice outlives the next start; on a refusal
// the previous one comes back.
export async function writeFrequency(store: AppStore, path: string, frequency: ValidationFrequency): Promise<boolean> {
  const previous = effectiveSourceSettings(store.getState(), path).frequency;
  store.getState().updateSourceSettings(path, { frequency });
  const { projectId, ...settings } = effectiveSourceSettings(store.getState(), path);
  try {
    await invoke("update_source_settings", { path, projectId, settings, transitionEpoch: currentTransitionEpoch() });
  } catch {
    store.getState().updateSourceSettings(path, { frequency: previous });
    return false;
  }
  return true;
}

export async function chooseFrequency(store: AppStore, path: string, frequency: ValidationFrequency): Promise<boolean> {
  if (!(await writeFrequency(store, path, frequency))) return false;
  captureEvent("companion.validation_offer_accepted", { path, platform: platformOfPath(path), to: frequency });
  return true;
}

export function ValidationOffer({ path }: { path: string }) {
  const store = useAppStoreApi();
  const shown = useStore(store, (s) => offerShown(s, path));
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    if (shown) captureEvent("companion.validation_offer_shown", { path, platform: platformOfPath(path) });
  }, [shown, path]);
  if (!shown) {
    return failed ? (
      <p role="alert" className="m-0 text-sm text-destructive">
        {OFFER_SAVE_FAILED}
      </p>
    ) : null;
  }
  const choose = (frequency: ValidationFrequency) => {
    setFailed(false);
    void chooseFrequency(store, path, frequency).then((ok) => setFailed(!ok));
  };
  return (
    <section className="grid gap-2 rounded-lg border border-primary/40 bg-primary/5 p-4 text-sm" role="region" aria-label="Automatic validation">
      <h3 className="m-0 text-base font-semibold">Check your manuscript automatically?</h3>
      <p className="m-0 text-muted-foreground">{OFFER_EXPLANATION}</p>
      {failed && (
        <p role="alert" className="m-0 text-destructive">
          {OFFER_SAVE_FAILED}
        </p>
      )}
      <div className="flex flex-wrap gap-2">
        <Button size="sm" onClick={() => choose("on_save")}>
          After each save
        </Button>
        <Button size="sm" variant="outline" onClick={() => choose("idle")}>
          When I pause
        </Button>
        <Button
          size="sm"
          variant="ghost"
          onClick={() => {
            store.getState().dismissValidationOffer(path);
            captureEvent("companion.validation_offer_dismissed", { path, platform: platformOfPath(path) });
          }}
        >
          Keep manual
        </Button>
      </div>
    </section>
  );
}
