// Small rounded labels: badges with a fixed set of variants, and tone labels.
import type { HTMLAttributes } from "react";

export type BadgeVariant =
  | "default" | "secondary" | "destructive" | "warning" | "success" | "info" | "outline" | "ghost" | "link"
  | "processing" | "confirmed" | "needs-review" | "auto-detected" | "error";

export function Badge({ variant = "default", className, ...rest }: HTMLAttributes<HTMLSpanElement> & { variant?: BadgeVariant }) {
  return <span data-slot="badge" data-variant={variant} className={["qb-badge", `qb-badge--${variant}`, className].filter(Boolean).join(" ")} {...rest} />;
}

export type Tone = "neutral" | "success" | "warning" | "destructive" | "info";

export function ToneLabel({ tone = "neutral", className, ...rest }: HTMLAttributes<HTMLSpanElement> & { tone?: Tone }) {
  return <span data-tone={tone} className={["qb-tone", `qb-tone--${tone}`, className].filter(Boolean).join(" ")} {...rest} />;
}
