// A muted block standing in for content that is still loading.
import type { HTMLAttributes } from "react";

export function Skeleton({ className, ...rest }: HTMLAttributes<HTMLDivElement>) {
  return <div data-slot="skeleton" aria-hidden="true" className={["qb-skeleton", className].filter(Boolean).join(" ")} {...rest} />;
}
