// A choice of one from a list: the platform's own list under the design system's field. The web
// view opens it as a desktop menu that keyboards and screen readers already know, and scripts
// that set its value (the end-to-end suites) keep working.
import type { Ref, SelectHTMLAttributes } from "react";

import { cn } from "./cn";
import { Icon } from "./icons";

export function Select({ className, ...rest }: SelectHTMLAttributes<HTMLSelectElement> & { ref?: Ref<HTMLSelectElement> }) {
  return (
    <span className={cn("relative inline-flex min-w-0", className)}>
      <select
        className="min-h-8 w-full min-w-0 cursor-pointer appearance-none truncate rounded-md border border-input bg-card py-1 ps-2.5 pe-8 text-sm text-foreground focus-visible:outline-none focus-visible:ring-3 focus-visible:ring-ring/50 disabled:cursor-not-allowed disabled:opacity-50 max-lg:min-h-11"
        {...rest}
      />
      <Icon name="chevron" size={14} className="pointer-events-none absolute end-2.5 top-1/2 -translate-y-1/2 rotate-90 text-muted-foreground" />
    </span>
  );
}
