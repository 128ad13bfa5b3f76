// The two kinds of manuscript a writer can link, the native dialog each one opens, the check of
// the chosen path and the texts shown when a manuscript cannot be linked.
import { invoke } from "../native/bridge";

export type ManuscriptKind = "scrivener" | "final_draft";
export type LinkProblem = "wrong_type" | "unreadable" | "empty";

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface DialogOptions {
  title?: string;
  directory: boolean;
  multiple: false;
  filters?: DialogFilter[];
}

export interface ManuscriptKindInfo {
  kind: ManuscriptKind;
  label: string;
  hint: string;
  displayName: string;
  dialog: DialogOptions;
}

export const manuscriptKinds: readonly ManuscriptKindInfo[] = [
  {
    kind: "scrivener",
    label: "Add Scrivener manuscript",
    hint: "Point Quenbrix at a .scriv manuscript folder.",
    displayName: "Scrivener",
    // A .scriv project is a folder: a file picker would only let the writer pick a file inside it.
    dialog: { title: "Select a Scrivener manuscript", directory: true, multiple: false },
  },
  {
    kind: "final_draft",
    label: "Add Final Draft manuscript",
    hint: "Point Quenbrix at a .fdx manuscript.",
    displayName: "Final Draft",
    dialog: { title: "Select a Final Draft manuscript", directory: false, multiple: false, filters: [{ name: "Final Draft manuscript", extensions: ["fdx"] }] },
  },
];

export function kindInfo(kind: ManuscriptKind): ManuscriptKindInfo {
  return manuscriptKinds.find((k) => k.kind === kind) as ManuscriptKindInfo;
}

export function describeLinkProblem(kind: ManuscriptKind, reason: LinkProblem): string {
  const name = kindInfo(kind).displayName;
  const scrivener = kind === "scrivener";
  switch (reason) {
    case "wrong_type":
      return `That doesn't look like a ${name} manuscript. ${scrivener ? "Choose the folder ending in .scriv." : "Choose a file ending in .fdx."}`;
    case "unreadable":
      return `Quenbrix couldn't open that ${name} manuscript. ${scrivener ? "Make sure the .scriv folder is complete and try again." : "Make sure it's a valid .fdx file and try again."}`;
    case "empty":
      return scrivener
        ? "This manuscript doesn't have any text yet. Add some writing to your Draft folder, then try again."
        : "This manuscript doesn't have any scenes yet. Add a scene heading, then try again.";
  }
}

export const INSIDE_SCRIV_TEXT = "Choose the Scrivener manuscript folder itself (the one ending in .scriv), not a file or folder inside it.";
export const ALREADY_LINKED_TEXT = "That manuscript is already linked to Quenbrix. Its card is selected; pick a different manuscript to add another.";

export function stripTrailingSeparators(path: string): string {
  return path.replace(/[/\\]+$/, "");
}

// The file or folder name of a path, trailing separators and empty segments ignored.
export function lastSegment(path: string): string {
  const parts = path.split(/[/\\]/).filter((p) => p !== "");
  return parts[parts.length - 1] ?? "";
}

export function checkManuscriptPath(path: string, kind: ManuscriptKind): { ok: true } | { ok: false; message: string } {
  const whole = stripTrailingSeparators(path).toLowerCase();
  const segments = whole.split(/[/\\]/);
  const last = segments[segments.length - 1] ?? "";
  if (kind === "scrivener") {
    if (last.endsWith(".scriv")) return { ok: true };
    if (last.endsWith(".scrivx") || whole.includes(".scriv/") || whole.includes(".scriv\\")) return { ok: false, message: INSIDE_SCRIV_TEXT };
    return { ok: false, message: describeLinkProblem("scrivener", "wrong_type") };
  }
  if (last.endsWith(".fdx")) return { ok: true };
  return { ok: false, message: describeLinkProblem("final_draft", "wrong_type") };
}

// Whether the chosen path names a manuscript that is already in the list (a trailing separator
// or a different spelling of the same end does not make it another manuscript).
export function alreadyLinkedPath(path: string, watched: readonly string[]): string | null {
  const wanted = stripTrailingSeparators(path);
  return watched.find((p) => stripTrailingSeparators(p) === wanted) ?? null;
}

interface DialogTestHook {
  __QC_E2E_DIALOG__?: unknown[];
}

// The desktop's own file or folder chooser. The end-to-end build alone may be answered from a
// queue the test fills, for the flows that are not about the dialog itself; a build for users has
// no such queue.
export async function openNativeDialog(options: DialogOptions): Promise<unknown> {
  if (__QC_E2E_SERVICE_BASE__ !== "" && typeof window !== "undefined") {
    const queue = (window as unknown as DialogTestHook).__QC_E2E_DIALOG__;
    if (Array.isArray(queue) && queue.length > 0) return queue.shift();
  }
  return invoke("plugin:dialog|open", { options });
}
