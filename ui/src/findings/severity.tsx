// The words, tones and icons of the three severities.
import { Badge, type BadgeVariant } from "../components/Badge";

export const SEVERITY_ORDER = ["error", "warning", "info"] as const;

const VOCABULARY: Record<string, { label: string; tone: BadgeVariant; icon: string }> = {
  error: { label: "Most serious", tone: "destructive", icon: "\u2757" },
  warning: { label: "Worth a look", tone: "warning", icon: "\u26A0" },
  info: { label: "For reference", tone: "info", icon: "\u24D8" },
};

export function severityInfo(severity: string): { label: string; tone: BadgeVariant; icon: string } | undefined {
  return Object.hasOwn(VOCABULARY, severity) ? VOCABULARY[severity] : undefined;
}

export function severityCountText(severity: string, n: number): string {
  const info = severityInfo(severity);
  return info ? `${n} ${info.label.toLowerCase()}` : "";
}

export function SeverityBadge({ severity, icon = true, tone }: { severity: string; icon?: boolean; tone?: BadgeVariant }) {
  const info = severityInfo(severity);
  if (!info) return null;
  return (
    <Badge variant={tone ?? info.tone} data-severity={severity}>
      {icon ? <span aria-hidden="true" className="qb-severity__icon">{info.icon} </span> : null}
      {info.label}
    </Badge>
  );
}
