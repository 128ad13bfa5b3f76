// The button that opens a finding's unit in the writing application, and the line under it that
// says what will happen or why it did not.
import { useEffect, useState } from "react";

import { errorText, invoke } from "../native/bridge";
import type { Platform } from "../model/ids";
import { Button } from "../components/Button";
import { Icon } from "../components/icons";

export type OpenFailure = "missing" | "unreachable" | "network" | "other";

export function classifyOpenFailure(error: unknown): OpenFailure {
  const text = errorText(error);
  if (text.includes("source not found")) return "missing";
  if (text.includes("source unreachable")) return "unreachable";
  if (text.includes("unsupported network path")) return "network";
  return "other";
}

const FAILURE_TEXTS: Record<OpenFailure, Record<Platform, string>> = {
  unreachable: {
    scrivener: "We can't reach this project right now. Check that its drive is connected, then try again.",
    final_draft: "We can't reach this project right now. Check that its drive is connected, then try again.",
  },
  network: {
    scrivener: "Scrivener can't open projects from a network location. Copy the project to this computer to use this link.",
    final_draft: "Scrivener can't open projects from a network location. Copy the project to this computer to use this link.",
  },
  missing: {
    scrivener: "We can't find this project at its saved location. Remove it and add it again from its new location.",
    final_draft: "We can't find this script at its saved location. Remove it and add it again from its new location.",
  },
  other: {
    scrivener: "We couldn't open Scrivener. Open your project and find the document there.",
    final_draft: "Couldn't open the script. Open it in your writing app and select the scene manually.",
  },
};

export function openDescription(platform: Platform, state: { resolving: boolean; failure: OpenFailure | null; uuid: string | null }): string {
  const scrivener = platform === "scrivener";
  if (scrivener && state.resolving) return "Finding this document…";
  if (state.failure) return FAILURE_TEXTS[state.failure][platform];
  if (scrivener && !state.uuid) return "We can't tell which document this is. Open your project in Scrivener and find it there.";
  return scrivener ? "Opens this document in Scrivener. Find the passage yourself once it opens." : "Opens the script in your default app. Select the scene manually.";
}

export interface OpenInAppProps {
  platform: Platform;
  projectPath: string | null | undefined;
  documentId: string | null | undefined;
}

export function OpenInAppButton({ platform, projectPath, documentId }: OpenInAppProps) {
  const triple = `${platform}\u0000${projectPath ?? ""}\u0000${documentId ?? ""}`;
  const needsUuid = platform === "scrivener";
  // Each answer carries the triple it was asked for, so an answer for an older triple is ignored.
  const [resolved, setResolved] = useState<{ triple: string; uuid: string | null } | null>(null);
  const [failure, setFailure] = useState<{ triple: string; kind: OpenFailure } | null>(null);
  const [opening, setOpening] = useState<string | null>(null);
  useEffect(() => {
    if (!needsUuid || !projectPath || !documentId) return;
    let live = true;
    invoke<string | null>("resolve_external_id", { projectPath, documentId }).then(
      (uuid) => live && setResolved({ triple, uuid: typeof uuid === "string" && uuid !== "" ? uuid : null }),
      () => live && setResolved({ triple, uuid: null }),
    );
    return () => {
      live = false;
    };
  }, [needsUuid, projectPath, documentId, triple]);
  const resolving = needsUuid && !!projectPath && !!documentId && resolved?.triple !== triple;
  const uuid = resolved?.triple === triple ? resolved.uuid : null;
  const lastFailure = failure?.triple === triple ? failure.kind : null;
  const disabled = resolving || (needsUuid && !uuid) || (!needsUuid && !projectPath) || opening === triple;
  const open = async () => {
    setOpening(triple);
    setFailure(null);
    try {
      await invoke("open_in_native_app", { bundlePath: projectPath, uuid: needsUuid ? uuid : "" });
    } catch (error) {
      setFailure({ triple, kind: classifyOpenFailure(error) });
    } finally {
      setOpening((t) => (t === triple ? null : t));
    }
  };
  return (
    <div className="grid gap-1">
      <Button variant="outline" size="sm" className="justify-self-start" disabled={disabled} onClick={() => void open()}>
        {needsUuid ? "Open document" : "Open script"} <Icon name="external-link" size={14} />
      </Button>
      <p className="m-0 text-xs text-muted-foreground">{openDescription(platform, { resolving, failure: lastFailure, uuid })}</p>
    </div>
  );
}
