// The words, tones and icons of the three severities.
import { Badge, type BadgeVariant } from "../components/Badge";
import { Icon, type IconName } from "../components/icons";

export const SEVERITY_ORDER = ["error", "warning", "info"] as const;

interface SeverityInfo {
  label: string;
  tone: BadgeVariant;
  icon: IconName;
}

const VOCABULARY: Record<string, SeverityInfo> = {
  error: { label: "Most serious", tone: "destructive", icon: "error" },
  warning: { label: "Worth a look", tone: "warning", icon: "warning" },
  info: { label: "For reference", tone: "info", icon: "info" },
};

export function severityInfo(severity: string): SeverityInfo | undefined {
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
      {icon ? <Icon name={info.icon} size={12} /> : null}
      {info.label}
    </Badge>
  );
}
