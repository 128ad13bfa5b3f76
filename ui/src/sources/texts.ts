// The texts of a manuscript's settings card.
import { lastSegment } from "../linking/kinds";

export function displayName(path: string, title: string | null | undefined): string {
  const trimmed = (title ?? "").trim();
  return trimmed !== "" ? trimmed : lastSegment(path);
}

// The confirmation of a project change; names are null when the project is unknown.
export function projectChangeText(chosen: string, current: string | null): string {
  return `Send this manuscript to ${chosen}? Findings already mapped to ${current ?? "the current project"} will no longer apply to this manuscript.`;
}

export function defaultProjectLabel(defaultName: string | null): string {
  return defaultName !== null ? `the default (${defaultName})` : "the default project";
}

export function excludedLine(count: number): string {
  return `${count} binder ${count === 1 ? "document" : "documents"} excluded when this manuscript was linked.`;
}
