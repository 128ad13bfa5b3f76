// A muted block standing in for content that is still loading.
import type { HTMLAttributes } from "react";

import { cn } from "./cn";

export function Skeleton({ className, ...rest }: HTMLAttributes<HTMLDivElement>) {
  return <div data-slot="skeleton" aria-hidden="true" className={cn("min-h-4 rounded-lg bg-muted motion-safe:animate-pulse-calm", className)} {...rest} />;
}
