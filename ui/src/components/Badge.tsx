// Small rounded labels: badges with a fixed set of variants, and tone labels.
import type { HTMLAttributes } from "react";

import { cn } from "./cn";

export type BadgeVariant =
  "default" | "secondary" | "destructive" | "warning" | "success" | "info" | "outline" | "ghost" | "link" | "processing" | "confirmed" | "needs-review" | "auto-detected" | "error";

const BADGES: Record<BadgeVariant, string> = {
  default: "bg-primary text-primary-foreground",
  secondary: "bg-secondary text-secondary-foreground",
  processing: "bg-secondary text-secondary-foreground",
  destructive: "bg-destructive text-destructive-foreground",
  error: "bg-destructive text-destructive-foreground",
  warning: "bg-warning/14 text-warning",
  "needs-review": "bg-warning/14 text-warning",
  success: "bg-success/14 text-success",
  confirmed: "bg-success/14 text-success",
  info: "bg-info/12 text-info",
  "auto-detected": "bg-info/12 text-info",
  outline: "border-border bg-transparent text-foreground",
  ghost: "bg-transparent text-muted-foreground",
  link: "bg-transparent text-primary underline",
};

export function Badge({ variant = "default", className, ...rest }: HTMLAttributes<HTMLSpanElement> & { variant?: BadgeVariant }) {
  return (
    <span
      data-slot="badge"
      data-variant={variant}
      // The outline's border colour is the variant's own: a transparent one beside it would win by
      // its place in the stylesheet, whatever the order here.
      className={cn("qb-badge inline-flex items-center gap-1 rounded-full border px-2 py-px text-xs font-medium", variant !== "outline" && "border-transparent", BADGES[variant], className)}
      {...rest}
    />
  );
}

export type Tone = "neutral" | "success" | "warning" | "destructive" | "info";

const TONES: Record<Tone, string> = {
  neutral: "bg-muted text-muted-foreground",
  success: "bg-success/14 text-success",
  warning: "bg-warning/14 text-warning",
  destructive: "bg-destructive/12 text-destructive",
  info: "bg-info/12 text-info",
};

export function ToneLabel({ tone = "neutral", className, ...rest }: HTMLAttributes<HTMLSpanElement> & { tone?: Tone }) {
  return <span data-tone={tone} className={cn("inline-block rounded-sm px-1.5 text-xs", TONES[tone], className)} {...rest} />;
}
