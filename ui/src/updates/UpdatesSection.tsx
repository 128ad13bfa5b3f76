// The "Updates & startup" section: the running version, the update controller (it lives, and checks
// automatically, only while this section is shown), automatic updates, launching at sign-in and the
// release channel.
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { useStore } from "zustand";

import { Button } from "../components/Button";
import { AlertIcon, CheckIcon, DownloadIcon, ShieldIcon, Spinner } from "../components/icons";
import { invoke } from "../native/bridge";
import type { AppStore } from "../store/appStore";
import { UpdateController, updateErrorText, type UpdatePorts, type UpdateSnapshot } from "./controller";
import { CHECK_ROW, CHECKBOX } from "../components/Checkbox";
import { Card, CardTitle } from "../components/Card";
import { Select } from "../components/Select";
import { useAppStoreApi } from "../store/context";

export const RELEASE_CHANNELS = ["stable", "beta"] as const;

export const LAUNCH_LABEL = "Launch Quenbrix Companion when you sign in to your computer";
export const LAUNCH_READ_ERROR = "Couldn't check whether Quenbrix Companion launches at sign-in.";
export const LAUNCH_ON_ERROR = "Could not turn on launch at sign-in.";
export const LAUNCH_OFF_ERROR = "Could not turn off launch at sign-in.";
export const REQUIRED_TEXT = "This version is below the minimum supported version. Updating is required — automatic updates cannot be turned off until you do.";
export const WAVES_NOTE = "Updates are released in waves. Your install may not be offered a new version immediately even when one has been published.";

export interface UpdateView extends UpdateSnapshot {
  updateRequired: boolean;
  isChecking: boolean;
  isDownloading: boolean;
  error: string | null;
  checkForUpdate(): Promise<void>;
  downloadAndInstall(): Promise<void>;
}

// One controller per shown section: made on mount, started, and stopped on unmount.
export function useUpdateController(store: AppStore, ports?: Partial<UpdatePorts>): UpdateView {
  const [controller] = useState(() => new UpdateController(store, ports));
  useEffect(() => {
    controller.start();
    return () => controller.stop();
  }, [controller]);
  const state = useSyncExternalStore(controller.subscribe, controller.getSnapshot);
  return {
    ...state,
    updateRequired: state.updateAvailable?.forced ?? false,
    isChecking: state.status === "checking",
    isDownloading: state.status === "downloading",
    error: state.errorKind ? updateErrorText(state.errorKind) : null,
    checkForUpdate: () => controller.checkForUpdate(),
    downloadAndInstall: () => controller.downloadAndInstall(),
  };
}

function useLaunchAtSignIn() {
  const [enabled, setEnabled] = useState<boolean | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    invoke("plugin:autostart|is_enabled").then(
      (on) => live.current && setEnabled(on === true),
      () => live.current && setError(LAUNCH_READ_ERROR),
    );
    return () => {
      live.current = false;
    };
  }, []);
  const change = async (on: boolean) => {
    setError(null);
    const previous = enabled;
    setEnabled(on);
    setBusy(true);
    try {
      await invoke(on ? "plugin:autostart|enable" : "plugin:autostart|disable");
    } catch {
      if (live.current) {
        setEnabled(previous);
        setError(on ? LAUNCH_ON_ERROR : LAUNCH_OFF_ERROR);
      }
    } finally {
      if (live.current) setBusy(false);
    }
  };
  return { enabled, busy, error, change };
}

function useAppVersion(): string | null {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    invoke("plugin:app|version").then(
      (v) => live && typeof v === "string" && setVersion(v),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  return version;
}

function UpdateAction({ update }: { update: UpdateView }) {
  if (update.status === "restart-required") {
    return (
      <div className="flex items-center gap-2 rounded-lg border border-border p-3 text-sm" role="status">
        <CheckIcon />
        Update installed. Restart Quenbrix to finish updating.
      </div>
    );
  }
  const offer = update.updateAvailable;
  if (offer) {
    return (
      <div className="grid gap-2 rounded-lg border border-border p-3" data-update-offer={offer.version}>
        <p className="qb-update-box__title m-0 text-sm">
          v<span className="font-medium">{offer.version}</span> available
        </p>
        {offer.body ? <p className="m-0 line-clamp-3 text-sm text-muted-foreground">{offer.body}</p> : null}
        <Button className="w-full" onClick={() => void update.downloadAndInstall()} disabled={update.isDownloading}>
          {update.isDownloading ? (
            <>
              <Spinner />
              Downloading... {update.downloadProgress}%
            </>
          ) : (
            <>
              <DownloadIcon />
              Download and install
            </>
          )}
        </Button>
      </div>
    );
  }
  return (
    <Button variant="outline" size="sm" onClick={() => void update.checkForUpdate()} disabled={update.isChecking}>
      {update.isChecking ? (
        <>
          <Spinner />
          Checking...
        </>
      ) : (
        <>
          <CheckIcon />
          Check for updates
        </>
      )}
    </Button>
  );
}

export function UpdatesSection({ ports }: { ports?: Partial<UpdatePorts> }) {
  const store = useAppStoreApi();
  const update = useUpdateController(store, ports);
  const version = useAppVersion();
  const launch = useLaunchAtSignIn();
  const autoUpdate = useStore(store, (s) => s.autoUpdateEnabled);
  const channel = useStore(store, (s) => s.releaseChannel);
  return (
    <Card aria-labelledby="settings-updates" data-section="updates" className="grid gap-3">
      <CardTitle level={3} id="settings-updates">
        Updates &amp; startup
      </CardTitle>
      <p className="m-0 text-sm text-muted-foreground">
        Current version:{" "}
        <span className="font-mono" data-current-version>
          {version ?? "\u2014"}
        </span>
      </p>
      {update.updateRequired ? (
        <div className="flex items-start gap-2 rounded-lg border border-warning p-3 text-sm" role="alert">
          <ShieldIcon />
          {REQUIRED_TEXT}
        </div>
      ) : (
        <label className={CHECK_ROW}>
          <input type="checkbox" className={CHECKBOX} checked={autoUpdate} onChange={(e) => store.getState().setAutoUpdateEnabled(e.currentTarget.checked)} />
          Auto-update when new versions are available
        </label>
      )}
      <label className={CHECK_ROW}>
        <input
          type="checkbox"
          className={CHECKBOX}
          data-setting="launch-at-sign-in"
          checked={launch.enabled === true}
          disabled={launch.enabled === null || launch.busy}
          onChange={(e) => void launch.change(e.currentTarget.checked)}
        />
        {LAUNCH_LABEL}
      </label>
      {launch.error ? (
        <p role="alert" className="m-0 text-sm text-destructive">
          {launch.error}
        </p>
      ) : null}
      {update.error ? (
        <p role="alert" className="m-0 flex items-start gap-2 text-sm text-destructive" data-error-kind={update.errorKind ?? undefined}>
          <AlertIcon />
          {update.error}
        </p>
      ) : null}
      {update.status === "up-to-date" ? (
        <p role="status" className="m-0 flex items-center gap-2 text-sm text-success">
          <CheckIcon />
          Quenbrix is up to date.
        </p>
      ) : null}
      <UpdateAction update={update} />
      <h4 className="m-0 text-sm font-semibold">Release channel</h4>
      <Select id="release-channel" aria-label="Release channel" className="justify-self-start" value={channel} onChange={(e) => store.getState().setReleaseChannel(e.currentTarget.value)}>
        {RELEASE_CHANNELS.map((c) => (
          <option key={c} value={c}>
            {c}
          </option>
        ))}
      </Select>
      <p className="m-0 text-sm text-muted-foreground">{WAVES_NOTE}</p>
    </Card>
  );
}
