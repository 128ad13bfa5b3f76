// A bar that fills as work is done; with no known total it says so instead of guessing.
import { Progress as Parts } from "radix-ui";

import { cn } from "./cn";

export function Progress({ value, max = 100, label, className }: { value: number | null; max?: number; label: string; className?: string }) {
  const share = value === null || max <= 0 ? null : Math.min(1, Math.max(0, value / max));
  return (
    <Parts.Root value={value === null ? null : Math.min(value, max)} max={max} aria-label={label} className={cn("relative h-2 w-full overflow-hidden rounded-full bg-muted", className)}>
      <Parts.Indicator
        className={cn("h-full rounded-full bg-primary transition-[width] duration-(--qb-motion-duration)", share === null && "w-1/3 motion-safe:animate-pulse-calm")}
        style={share === null ? undefined : { width: `${share * 100}%` }}
      />
    </Parts.Root>
  );
}
