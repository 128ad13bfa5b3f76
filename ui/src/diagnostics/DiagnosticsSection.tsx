// The "Diagnostics" section: builds the redacted bundle on this machine, shows exactly what it
// holds, and sends that same document to support when the writer is signed in. The native side
// checks the bundle before it leaves and matches the acknowledgement to its export by digest, so
// nothing is added to or removed from the bundle on the way.
import { useEffect, useRef, useState } from "react";
import { useStore } from "zustand";

import { captureEvent } from "../analytics/capture";
import { Button } from "../components/Button";
import { LifeBuoyIcon, SendIcon, Spinner } from "../components/icons";
import { apiBase } from "../config/services";
import { invoke, recordDiagnosticEvent } from "../native/bridge";
import { DebugLogControls } from "./DebugLogControls";
import { DiagnosticsUploadClient } from "./uploadClient";
import { TimeLimitError } from "../model/timeLimit";
import { Card, CardTitle } from "../components/Card";
import { Textarea } from "../components/Input";
import { useAppStoreApi } from "../store/context";

export const DIAGNOSTICS_INTRO = "Builds a redacted support bundle: app version, platform, recent error codes and crash location. No manuscript text and no full file paths.";
export const BUILD_ERROR = "Could not build a diagnostics bundle on this machine.";
export const SEND_ERROR = "Could not send the diagnostics bundle. You can still copy it into your support message.";
export const SEND_TIMEOUT_ERROR = "Support did not answer within 30 seconds, so the diagnostics bundle was not sent. Try again later, or copy it into your support message.";
export const SEND_HINT = "Sends exactly what is shown above, and gives you a reference to quote in your support message.";
export const SIGNED_OUT_HINT = "Sign in to send this to support. You can still copy it above.";
export const BUNDLE_LABEL = "Diagnostics bundle (copy this into your support message)";

export interface DiagnosticsPorts {
  fetch(url: string, init: RequestInit): Promise<Pick<Response, "ok" | "status" | "json">>;
  capture(event: string, properties: Record<string, unknown>): void;
  apiBase: string;
}

const pagePorts = (): DiagnosticsPorts => ({ fetch: (url, init) => globalThis.fetch(url, init), capture: captureEvent, apiBase: apiBase() });

export function DiagnosticsSection({ ports }: { ports?: Partial<DiagnosticsPorts> }) {
  const store = useAppStoreApi();
  const token = useStore(store, (s) => s.token);
  const [bundle, setBundle] = useState<unknown>(null);
  const [exportId, setExportId] = useState<string | null>(null);
  const [building, setBuilding] = useState(false);
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [referenceId, setReferenceId] = useState<string | null>(null);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  const io = { ...pagePorts(), ...ports };
  const held = bundle !== null;

  const exportBundle = async () => {
    setBuilding(true);
    setError(null);
    setReferenceId(null);
    try {
      // The press of the button is the writer's confirmation.
      const answer = await invoke<{ bundle?: unknown; exportId?: unknown } | null>("create_diagnostic_bundle", { userConfirmed: true, includeFullPaths: false });
      if (!answer || answer.bundle === undefined || answer.bundle === null) throw new Error("no bundle");
      if (!live.current) return;
      setBundle(answer.bundle);
      setExportId(typeof answer.exportId === "string" ? answer.exportId : null);
      io.capture("companion.diagnostic_bundle_created", { size_bytes: new TextEncoder().encode(JSON.stringify(answer.bundle)).length });
    } catch {
      if (!live.current) return;
      setBundle(null);
      setExportId(null);
      setError(BUILD_ERROR);
    } finally {
      if (live.current) setBuilding(false);
    }
  };

  const send = async () => {
    if (!held || !token) return;
    setSending(true);
    setError(null);
    setReferenceId(null);
    try {
      const checked = await invoke("prepare_diagnostic_upload", { bundle, userConfirmed: true });
      const answer = await new DiagnosticsUploadClient(io.apiBase, token, io.fetch).uploadAccountDiagnostics({ bundle: checked, consent: true });
      if (exportId !== null) await invoke("acknowledge_diagnostic_export", { exportId, bundle: checked }).catch(() => {});
      if (live.current) setReferenceId(answer.reference_id);
    } catch (failure) {
      recordDiagnosticEvent("diagnostics", "diagnostics_upload_failed");
      if (live.current) setError(failure instanceof TimeLimitError ? SEND_TIMEOUT_ERROR : SEND_ERROR);
    } finally {
      if (live.current) setSending(false);
    }
  };

  const exportButton = (
    <Button variant="outline" size="sm" onClick={() => void exportBundle()} disabled={building}>
      {building ? <Spinner /> : <LifeBuoyIcon />}
      Export diagnostics
    </Button>
  );

  return (
    <Card aria-labelledby="settings-diagnostics" data-section="diagnostics" className="grid gap-3">
      <CardTitle level={3} id="settings-diagnostics">
        Diagnostics
      </CardTitle>
      <p className="m-0 text-sm text-muted-foreground">{DIAGNOSTICS_INTRO}</p>
      <DebugLogControls exportButton={exportButton} />
      {error ? (
        <p role="alert" className="m-0 text-sm text-destructive">
          {error}
        </p>
      ) : null}
      {held ? (
        <div className="grid gap-2">
          <label htmlFor="diagnostics-bundle" className="text-sm font-medium">
            {BUNDLE_LABEL}
          </label>
          <Textarea id="diagnostics-bundle" readOnly rows={8} value={JSON.stringify(bundle, null, 2)} />
          <Button variant="outline" size="sm" onClick={() => void send()} disabled={sending || !token}>
            {sending ? <Spinner /> : <SendIcon />}
            Send to support
          </Button>
          <p className="m-0 text-sm text-muted-foreground">{token ? SEND_HINT : SIGNED_OUT_HINT}</p>
        </div>
      ) : null}
      {referenceId !== null ? (
        <p role="status" className="qb-diagnostics-reference m-0 text-sm">
          Sent. Your support reference is <span className="font-mono">{referenceId}</span> — include it in your message.
        </p>
      ) : null}
    </Card>
  );
}
