// The debug-log part of the Diagnostics section: the switch kept across launches, the note that it
// takes a restart, the file's path while the log is on, and the restart button.
import { useEffect, useState, type ReactNode } from "react";

import { Button } from "../components/Button";
import { Spinner } from "../components/icons";
import { invoke } from "../native/bridge";
import { CHECK_ROW, CHECKBOX } from "../components/Checkbox";

export const SAVE_ERROR = "Could not save the debug log setting.";
export const RESTART_ERROR = "Could not restart Quenbrix. Try again.";
export const RESTART_NOTE = "Takes effect after you restart Quenbrix.";

type Relaunch = () => Promise<unknown>;
const defaultRelaunch: Relaunch = () => import("../native/process").then((m) => m.relaunch());

export function DebugLogControls({ exportButton, relaunch = defaultRelaunch }: { exportButton?: ReactNode; relaunch?: Relaunch }) {
  const [active, setActive] = useState<boolean | null>(null);
  const [path, setPath] = useState<string | null>(null);
  const [kept, setKept] = useState<boolean | null>(null);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [restarting, setRestarting] = useState(false);
  const [restartError, setRestartError] = useState<string | null>(null);

  useEffect(() => {
    let open = true;
    void (async () => {
      const on = await invoke("debug_log_enabled");
      if (!open) return;
      if (typeof on === "boolean") setActive(on);
      if (on === true) {
        const file = await invoke("debug_log_path");
        if (!open) return;
        if (typeof file === "string") setPath(file);
      }
      const persisted = await invoke("debug_log_persisted_enabled");
      if (open && typeof persisted === "boolean") setKept(persisted);
    })().catch(() => {});
    return () => {
      open = false;
    };
  }, []);

  const change = (value: boolean) => {
    setSaveError(null);
    setKept(value);
    invoke("set_debug_log_enabled", { enabled: value }).catch(() => {
      setKept(!value);
      setSaveError(SAVE_ERROR);
    });
  };

  const restart = () => {
    setRestarting(true);
    setRestartError(null);
    let call: Promise<unknown>;
    try {
      call = relaunch();
    } catch (error) {
      call = Promise.reject(error);
    }
    call.catch(() => setRestartError(RESTART_ERROR)).finally(() => setRestarting(false));
  };

  return (
    <div className="grid gap-2 text-sm">
      <label className={CHECK_ROW}>
        <input type="checkbox" className={CHECKBOX} checked={kept === true} disabled={kept === null} onChange={(e) => change(e.currentTarget.checked)} />
        Local debug log
      </label>
      {kept !== null && active !== null && kept !== active ? <p className="m-0 text-muted-foreground">{RESTART_NOTE}</p> : null}
      {saveError ? (
        <p role="alert" className="m-0 text-destructive">
          {saveError}
        </p>
      ) : null}
      {path !== null ? (
        <p className="m-0 min-w-0">
          Log file: <code className="font-mono text-xs break-all">{path}</code>
        </p>
      ) : null}
      <div className="flex flex-wrap gap-2">
        {exportButton}
        <Button variant="outline" size="sm" onClick={restart} disabled={restarting}>
          {restarting ? <Spinner /> : null}
          Restart Companion
        </Button>
      </div>
      {restartError ? (
        <p role="alert" className="m-0 text-destructive">
          {restartError}
        </p>
      ) : null}
    </div>
  );
}
