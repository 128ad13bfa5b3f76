// Fixed texts and labels shown by many views: coverage states, skip reasons, the check-busy
// sentence, relation labels and the save-picked-up line.

export const unitStatusLabels = {
  unknown: "Unknown",
  included: "Read",
  skipped: "Skipped",
  unreadable: "Unreadable",
} as const;

const SKIP_REASONS: Record<string, string> = {
  research: "In the Research folder, so it was not sent.",
  not_in_compile: "Include in Compile is off, so it was not sent.",
  source_too_large: "Too large to read.",
  permission_denied: "The file could not be opened (permission denied).",
  source_unreadable: "The file could not be read.",
  tracked_change_pending: "Pending tracked changes were not ingested.",
  processing_word_limit: "Too large to process, so it was not read.",
  timeout: "Processing timed out before it could be read.",
};

export function skipReasonText(reason: string | null | undefined): string | undefined {
  return reason && Object.hasOwn(SKIP_REASONS, reason) ? SKIP_REASONS[reason] : undefined;
}

export const CHECK_BUSY_TEXT = "The check could not start because another check of this manuscript is still running. Please try again.";
export const CHANGE_DETECTED_TITLE = "Change detected";
export const SCENE_IDENTITY_HELP_ANCHOR = "fdx.scene_identity";

export function relationLabel(relation: { relation_type?: string; target_name?: string }): { typeLabel: string; targetName: string } {
  return {
    typeLabel: String(relation.relation_type ?? "")
      .replace(/_/g, " ")
      .trim(),
    targetName: String(relation.target_name ?? "").trim(),
  };
}

export function savePickedUpText(delayMs: number): string {
  const seconds = Math.round(delayMs / 1000);
  if (seconds < 1) return "Your save was picked up. Quenbrix starts checking in a moment.";
  return `Your save was picked up. Quenbrix starts checking about ${seconds} ${seconds === 1 ? "second" : "seconds"} after you stop saving.`;
}
