// A bordered surface holding one subject: a manuscript, a section of Settings, a notice.
import type { HTMLAttributes, Ref } from "react";

import { cn } from "./cn";

export function Card({ className, ...rest }: HTMLAttributes<HTMLElement>) {
  return <section data-slot="card" className={cn("min-w-0 rounded-lg border border-border bg-card p-4 text-card-foreground", className)} {...rest} />;
}

export function CardTitle({ className, level = 2, ...rest }: HTMLAttributes<HTMLHeadingElement> & { level?: 2 | 3; ref?: Ref<HTMLHeadingElement> }) {
  const Heading = `h${level}` as const;
  return <Heading className={cn("m-0 min-w-0 text-base font-semibold", className)} {...rest} />;
}

// The muted line under a title or beside a value.
export const MUTED = "text-sm text-muted-foreground";
// A list drawn as rows, without bullets.
export const PLAIN_LIST = "m-0 grid list-none gap-1 p-0";
